// Child processes for end-to-end tests: programs of this build started
// with a command line, their standard output collected, their end awaited
// with a bound and forced when a test leaves early.
#pragma once

#include <wil/resource.h>

#include <string>

namespace fptest {

// The folder of the running test program, where the build puts every
// program and DLL, with a trailing backslash.
std::wstring BinDirectory();

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;
    // A child still running is terminated.
    ~ChildProcess();

    // Starts "<BinDirectory()><program>" with the arguments; its standard
    // output and error go to a file that Output() reads.
    bool Start(const std::wstring& program, const std::wstring& arguments);

    // Waits up to timeoutMs for the child to end; false on time-out.
    bool Wait(DWORD timeoutMs);
    DWORD ExitCode() const;
    bool IsRunning() const;
    void Terminate();

    // Everything the child has written so far (it writes UTF-16 or ANSI;
    // both come back as a narrow string with UTF-16 zeros dropped).
    std::string Output() const;

private:
    wil::unique_handle m_process;
    std::wstring m_outputPath;
};

// Runs a program to its end (bounded) and returns its output; exitCode
// receives its exit code, or STILL_ACTIVE when it had to be terminated.
std::string RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD* exitCode,
                       DWORD timeoutMs = 60000);

// Polls predicate every 50 ms for up to timeoutMs.
template <typename Predicate>
bool WaitUntil(Predicate predicate, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (predicate()) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(50);
    }
}

}  // namespace fptest
