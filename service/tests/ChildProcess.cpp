#include "ChildProcess.h"

#include <chrono>
#include <vector>

ChildProcess::~ChildProcess() {
    Terminate();
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

bool ChildProcess::Start(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        return false;
    }
    m_outputRead.reset(readEnd);
    wil::unique_handle outputWrite(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    m_process.reset(info.hProcess);
    outputWrite.reset();  // the child holds the only write end now
    m_reader = std::thread([this] { ReadAll(); });
    return true;
}

void ChildProcess::ReadAll() {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(m_outputRead.get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (DWORD i = 0; i < read; ++i) {
            if (buffer[i] != '\r') {
                m_output.push_back(buffer[i]);
            }
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputEnded = true;
    m_changed.notify_all();
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool ChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_output.find(text) != std::string::npos || m_outputEnded; }) &&
           m_output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForExit(DWORD* exitCode, DWORD timeoutMs) {
    if (!m_process || WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    GetExitCodeProcess(m_process.get(), exitCode);
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_outputEnded; });
}

void ChildProcess::Terminate() {
    if (m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.get(), ERROR_PROCESS_ABORTED);
        WaitForSingleObject(m_process.get(), kDefaultBound);
    }
}

ProcessResult RunToEnd(const std::wstring& commandLine, DWORD timeoutMs) {
    ProcessResult result;
    ChildProcess child;
    if (!child.Start(commandLine)) {
        result.output = "CreateProcess failed: " + std::to_string(GetLastError());
        return result;
    }
    result.finished = child.WaitForExit(&result.exitCode, timeoutMs);
    result.output = child.Output();
    return result;
}

std::wstring ThisProgramPath() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

std::wstring ProgramDirectory() {
    const std::wstring path = ThisProgramPath();
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
