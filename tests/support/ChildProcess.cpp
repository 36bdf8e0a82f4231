#include "ChildProcess.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace fptest {

std::wstring BinDirectory() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            std::wstring full(path.data(), length);
            return full.substr(0, full.find_last_of(L"\\/") + 1);
        }
        path.resize(path.size() * 2);
    }
}

namespace {

std::wstring NewOutputPath() {
    wchar_t directory[MAX_PATH];
    wchar_t file[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"fpo", 0, file);
    return file;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Terminate();
    if (!m_outputPath.empty()) {
        DeleteFileW(m_outputPath.c_str());
    }
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments) {
    m_outputPath = NewOutputPath();
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    wil::unique_handle output(CreateFileW(m_outputPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (output.get() == INVALID_HANDLE_VALUE) {
        output.release();
        return false;
    }
    const std::wstring path = BinDirectory() + program;
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    m_process.reset(info.hProcess);
    return true;
}

bool ChildProcess::Wait(DWORD timeoutMs) {
    return m_process && WaitForSingleObject(m_process.get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (m_process) {
        GetExitCodeProcess(m_process.get(), &code);
    }
    return code;
}

bool ChildProcess::IsRunning() const {
    return m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

void ChildProcess::Terminate() {
    if (IsRunning()) {
        TerminateProcess(m_process.get(), STILL_ACTIVE);
        WaitForSingleObject(m_process.get(), 10000);
    }
}

std::string ChildProcess::Output() const {
    std::ifstream file(m_outputPath.c_str(), std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        if (c != '\0' && c != '\r') {
            text.push_back(c);
        }
    }
    return text;
}

std::string RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD* exitCode,
                       DWORD timeoutMs) {
    ChildProcess child;
    if (!child.Start(program, arguments)) {
        *exitCode = GetLastError();
        return "cannot start program";
    }
    if (!child.Wait(timeoutMs)) {
        child.Terminate();
    }
    *exitCode = child.ExitCode();
    return child.Output();
}

}  // namespace fptest
