#include "FpctlConsole.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace fpctl {
namespace {

void WriteTo(DWORD stream, const std::wstring& text) {
    const HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) {
        return;
    }
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void WriteOutput(const std::wstring& text) { WriteTo(STD_OUTPUT_HANDLE, text); }

void WriteError(const std::wstring& text) { WriteTo(STD_ERROR_HANDLE, text); }

bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

bool ReadConsoleLine(std::wstring* line) {
    line->clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t c = 0;
    DWORD read = 0;
    while (ReadConsoleW(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == L'\n') {
            return true;
        }
        if (c != L'\r') {
            *line += c;
        }
    }
    return false;
}

bool IsConfirmation(const std::wstring& answer) {
    size_t first = 0;
    size_t last = answer.size();
    while (first < last && iswspace(answer[first])) {
        ++first;
    }
    while (last > first && iswspace(answer[last - 1])) {
        --last;
    }
    std::wstring word;
    for (size_t i = first; i < last; ++i) {
        word += static_cast<wchar_t>(towlower(answer[i]));
    }
    return word == L"yes" || word == L"y";
}

}  // namespace fpctl
