#include "ChildProcess.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace fptest {

std::wstring ThisProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            return std::wstring(path.data(), length);
        }
        path.resize(path.size() * 2);
    }
}

std::wstring BinDirectory() {
    const std::wstring path = ThisProgramPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring ProgramCommandLine(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring command = Quoted(BinDirectory() + program);
    return arguments.empty() ? command : command + L" " + arguments;
}

std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                        nullptr);
    return narrow;
}

namespace {

HANDLE NullIfInvalid(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

// Unique across processes too: Wine soon gives a new process the id of one
// that has ended, whose pipe may live on in a grandchild still holding it.
std::wstring NewPipeName() {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return L"\\\\.\\pipe\\fptest-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(counter++);
}

// One line on standard error, at once: a test program's own output may
// never be flushed if the test goes on to crash or hang.
void Complain(const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

std::string NormalizedText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        if (c == '\0') {
            continue;
        }
        if (c == '\n' && !text.empty() && text.back() == '\r') {
            text.back() = '\n';
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// Failures of the system's resources rather than of the command line.
bool IsTransientStartFailure(DWORD error) {
    return error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT;
}

}  // namespace

ChildProcess::CreateProcessFunction ChildProcess::s_createProcess = CreateProcessW;

ChildProcess::~ChildProcess() {
    Terminate();
    if (m_reader.joinable()) {
        // A grandchild may still hold the pipe; the reader must not wait for it.
        SetEvent(m_stopReading.get());
        m_reader.join();
    }
}

bool ChildProcess::Start(const std::wstring& commandLine) {
    if (m_process) {
        return false;
    }
    m_startFailure.clear();
    auto fail = [&](const char* call) {
        char error[48];
        snprintf(error, sizeof(error), " failed w/err 0x%08lx", GetLastError());
        m_startFailure = "cannot start [" + Narrow(commandLine) + "]: " + call + error;
        Complain(m_startFailure);
        return false;
    };
    // The read end is overlapped so that the reader can be stopped while a
    // read is pending; the child gets an ordinary synchronous write end.
    const std::wstring pipeName = NewPipeName();
    m_outputRead.reset(NullIfInvalid(CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr)));
    if (!m_outputRead) {
        return fail("CreateNamedPipeW");
    }
    m_readDone.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_stopReading.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_readDone || !m_stopReading) {
        return fail("CreateEventW");
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    wil::unique_handle outputWrite(NullIfInvalid(CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inheritable,
                                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!outputWrite) {
        return fail("CreateFileW");
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = m_input != nullptr ? m_input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = m_outputGiven ? m_output : outputWrite.get();
    startup.hStdError = m_errorOutput != nullptr ? m_errorOutput : outputWrite.get();
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const wchar_t* folder = m_workingDirectory.empty() ? nullptr : m_workingDirectory.c_str();
    for (int attempt = 1;; ++attempt) {
        if (s_createProcess(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder, &startup,
                            &info)) {
            break;
        }
        if (attempt == kStartAttempts || !IsTransientStartFailure(GetLastError())) {
            return fail("CreateProcessW");
        }
        // Nothing was started, so trying again has no effect of its own.
        char error[96];
        snprintf(error, sizeof(error), " failed w/err 0x%08lx (attempt %d of %d, trying again)", GetLastError(),
                 attempt, kStartAttempts);
        Complain("starting [" + Narrow(commandLine) + "]: CreateProcessW" + error);
        Sleep(100 * attempt);
    }
    wil::unique_handle thread(info.hThread);
    m_process.reset(info.hProcess);
    outputWrite.reset();  // the output ends when the child's copies are gone
    m_reader = std::thread([this] { ReadUntilEndOrStop(); });
    return true;
}

void ChildProcess::ReadUntilEndOrStop() {
    char buffer[4096];
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readDone.get();
        if (!ReadFile(m_outputRead.get(), buffer, sizeof(buffer), nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            break;  // ERROR_BROKEN_PIPE: every writer is gone
        }
        const HANDLE events[] = {m_readDone.get(), m_stopReading.get()};
        DWORD read = 0;
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIo(m_outputRead.get());
            GetOverlappedResult(m_outputRead.get(), &overlapped, &read, TRUE);  // buffer stays in use until then
            break;
        }
        if (!GetOverlappedResult(m_outputRead.get(), &overlapped, &read, FALSE)) {
            break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rawOutput.append(buffer, read);
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputEnded = true;
    m_changed.notify_all();
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return NormalizedText(m_rawOutput);
}

bool ChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool found = false;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        found = NormalizedText(m_rawOutput).find(text) != std::string::npos;
        return found || m_outputEnded;
    });
    return found;
}

bool ChildProcess::WaitForExit(DWORD timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_process || WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_outputEnded; });
}

DWORD ChildProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (m_process) {
        GetExitCodeProcess(m_process.get(), &code);
    }
    return code;
}

bool ChildProcess::IsRunning() const { return m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }

void ChildProcess::Terminate() {
    if (IsRunning()) {
        TerminateProcess(m_process.get(), ERROR_PROCESS_ABORTED);
        WaitForSingleObject(m_process.get(), kDefaultBound);
    }
}

ProcessResult RunToEnd(const std::wstring& commandLine, DWORD timeoutMs) {
    return RunToEnd(commandLine, RunOptions{}, timeoutMs);
}

namespace {

// A file for a child's standard error, deleted when the last handle goes.
wil::unique_handle NewErrorFile(std::wstring* path) {
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"err", 0, name) == 0) {
        return {};
    }
    *path = name;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    return wil::unique_handle(NullIfInvalid(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                        &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE,
                                                        nullptr)));
}

std::string ReadWholeFile(HANDLE file) {
    std::string raw;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        raw.append(buffer, read);
    }
    return NormalizedText(raw);
}

}  // namespace

ProcessResult RunToEnd(const std::wstring& commandLine, const RunOptions& options, DWORD timeoutMs) {
    ProcessResult result;
    ChildProcess child;
    wil::unique_handle errorFile;
    if (options.separateErrors) {
        std::wstring errorPath;
        errorFile = NewErrorFile(&errorPath);
        if (!errorFile) {
            result.output = "cannot create a file for standard error: error " + std::to_string(GetLastError());
            return result;
        }
        child.SetErrorOutput(errorFile.get());
    }
    child.SetWorkingDirectory(options.workingDirectory);
    wil::unique_handle nullInput;
    if (options.nullInput) {
        SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
        nullInput.reset(NullIfInvalid(
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr)));
        child.SetInput(nullInput.get());
    }
    if (!child.Start(commandLine)) {
        result.output = child.StartFailure();
        return result;
    }
    if (options.lastText.empty()) {
        result.finished = child.WaitForExit(timeoutMs);
    } else {
        result.finished = child.WaitForOutput(options.lastText, timeoutMs) &&
                          WaitForSingleObject(child.Process(), timeoutMs) == WAIT_OBJECT_0;
    }
    if (result.finished) {
        result.exitCode = child.ExitCode();
    }
    result.output = child.Output();
    if (errorFile) {
        result.errors = ReadWholeFile(errorFile.get());
    }
    if (!result.finished) {
        const std::string unfinished =
            "[" + Narrow(commandLine) + "] did not end within " + std::to_string(timeoutMs) + " ms";
        Complain(unfinished);
        result.output += "\n" + unfinished;
    }
    return result;
}

}  // namespace fptest
