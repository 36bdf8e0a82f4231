#include "FpctlConsole.h"

#include <windows.h>

#include <wil/resource.h>

#include <cwctype>
#include <vector>

namespace fpctl {
namespace {

// The whole text to a console, or as UTF-8 to a file or a pipe.
bool WriteTo(HANDLE handle, const std::wstring& text) {
    if (text.empty()) {
        return true;
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;  // the stream was closed, or never given
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            return false;
        }
        if (written != text.size()) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) {
        return false;
    }
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    // A pipe may take less than everything at once: the rest follows, and a
    // write that takes nothing ends it.
    for (size_t done = 0; done < utf8.size(); done += written) {
        if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
    return true;
}

// Set by the console's control handler thread, read after the read returns.
volatile LONG s_interrupted = 0;

BOOL WINAPI TakeInterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&s_interrupted, 1);
        return TRUE;  // the prompt ends, fpctl says so and exits by itself
    }
    return FALSE;
}

// Fails for a file or pipe, so a piped yes cannot stand in for a person's answer.
bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

// The console's own screen buffer: with standard output sent to a file, the
// question still reaches the person who has to answer it.
bool WriteConsolePrompt(const std::wstring& question) {
    wil::unique_hfile console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD written = 0;
    return console &&
           WriteConsoleW(console.get(), question.data(), static_cast<DWORD>(question.size()), &written, nullptr) &&
           written == question.size();
}

bool ReadConsoleLine(std::wstring* line) {
    line->clear();
    SetConsoleCtrlHandler(TakeInterrupt, TRUE);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t c = 0;
    DWORD read = 0;
    bool ended = false;
    // Reads one character at a time up to the line feed: yes and Enter arrive as y, e, s, CR, LF
    // and leave yes in line.
    while (ReadConsoleW(input, &c, 1, &read, nullptr) && read == 1 && InterlockedCompareExchange(&s_interrupted, 0, 0) == 0) {
        if (c == L'\n') {
            ended = true;
            break;
        }
        if (c != L'\r') {
            *line += c;
        }
    }
    // Ctrl+C can end the read before the handler's thread has run; let it.
    if (!ended) {
        Sleep(100);
    }
    // Outside the prompt, Ctrl+C goes back to its usual effect.
    SetConsoleCtrlHandler(TakeInterrupt, FALSE);
    // The flag is read again so that an interrupt arriving just after the line feed still voids
    // the answer.
    return ended && InterlockedCompareExchange(&s_interrupted, 0, 0) == 0;
}

}  // namespace

const ConsoleCalls& SystemConsoleCalls() {
    static const ConsoleCalls calls = {InputIsConsole, WriteConsolePrompt, ReadConsoleLine};
    return calls;
}

bool WriteOutput(const std::wstring& text) { return WriteTo(GetStdHandle(STD_OUTPUT_HANDLE), text); }

bool WriteError(const std::wstring& text) { return WriteTo(GetStdHandle(STD_ERROR_HANDLE), text); }

Confirmation AskConfirmation(const wchar_t* question) {
    const ConsoleCalls& input = ConsoleSeam::Get();
    if (!input.isConsole()) {
        return Confirmation::NoConsole;
    }
    if (!input.writePrompt(question)) {
        return Confirmation::PromptLost;
    }
    std::wstring answer;
    if (!input.readLine(&answer)) {
        return Confirmation::Interrupted;
    }
    return IsConfirmation(answer) ? Confirmation::Confirmed : Confirmation::Refused;
}

// Takes the whole word yes in any letter case, with blanks around it ignored: " YES " confirms,
// while y or an empty line does not. The ordinal comparison does not depend on the user's locale.
bool IsConfirmation(const std::wstring& answer) {
    size_t first = 0;
    size_t last = answer.size();
    while (first < last && iswspace(answer[first])) {
        ++first;
    }
    while (last > first && iswspace(answer[last - 1])) {
        --last;
    }
    return CompareStringOrdinal(answer.c_str() + first, static_cast<int>(last - first), L"yes", 3, TRUE) == CSTR_EQUAL;
}

}  // namespace fpctl
