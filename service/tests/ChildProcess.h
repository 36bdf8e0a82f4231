// A child process of a test with its standard output captured through a
// pipe; every wait is bounded.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <wil/resource.h>

class ChildProcess {
public:
    static constexpr DWORD kDefaultBound = 30000;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::wstring& commandLine);
    // Output so far, with the CRT's CR LF turned back into LF.
    std::string Output() const;
    // Waits until the output contains `text`.
    bool WaitForOutput(const std::string& text, DWORD timeoutMs = kDefaultBound) const;
    // Waits for the exit and for the end of the output; false on timeout.
    bool WaitForExit(DWORD* exitCode, DWORD timeoutMs = kDefaultBound);
    void Terminate();

private:
    void ReadAll();

    wil::unique_handle m_process;
    wil::unique_handle m_outputRead;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_output;
    bool m_outputEnded = false;
};

// Runs a command line to its end: its exit code and output.
struct ProcessResult {
    bool finished = false;
    DWORD exitCode = 0;
    std::string output;
};
ProcessResult RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = ChildProcess::kDefaultBound);

// The directory of this test program, which holds the build's programs.
std::wstring ProgramDirectory();
std::wstring ThisProgramPath();
std::wstring Quoted(const std::wstring& text);
