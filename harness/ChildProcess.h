// Child processes for the end-to-end tests and the benchmarks: a command
// line started with its standard output and error captured through a pipe,
// every wait bounded, and a child still running when its owner goes
// terminated.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <wil/resource.h>

namespace fptest {

// The running test program, and its folder (with a trailing backslash),
// where the build puts every program and DLL.
std::wstring ThisProgramPath();
std::wstring BinDirectory();

std::wstring Quoted(const std::wstring& text);

// UTF-16 text as UTF-8, for messages and file names in narrow APIs.
std::string Narrow(const std::wstring& text);

// The command line that runs "<BinDirectory()><program>" with arguments.
std::wstring ProgramCommandLine(const std::wstring& program, const std::wstring& arguments);

class ChildProcess {
public:
    static constexpr DWORD kDefaultBound = 30000;

    ChildProcess() = default;
    // A child still running is terminated.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Before Start: where the child's standard error goes instead of the
    // output pipe (an inheritable handle, which the caller keeps), and the
    // folder it starts in.
    void SetErrorOutput(HANDLE errors) { m_errorOutput = errors; }
    void SetWorkingDirectory(const std::wstring& folder) { m_workingDirectory = folder; }
    // Before Start: the child's standard input (an inheritable handle, which
    // the caller keeps) instead of this process's.
    void SetInput(HANDLE input) { m_input = input; }
    // Before Start: the child's standard output (an inheritable handle, which
    // the caller keeps; null: none, as a closed stream) instead of the pipe,
    // which then carries standard error alone.
    void SetOutput(HANDLE output) {
        m_output = output;
        m_outputGiven = true;
    }

    // Starts the child. A failure is loud: StartFailure() names the command
    // line, the call that failed and its error, and the same line goes to
    // standard error, so that a test that only asserts the result shows why.
    // A process creation that fails for want of resources (seen under Wine
    // on a loaded machine) is tried again, a bounded number of times, each
    // failed attempt reported on standard error.
    bool Start(const std::wstring& commandLine);
    const std::string& StartFailure() const { return m_startFailure; }

    // How Start creates the process; tests replace it to inject failures.
    using CreateProcessFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                                DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    static CreateProcessFunction s_createProcess;
    static constexpr int kStartAttempts = 3;

    // Everything the child has written so far, with CR LF turned into LF and
    // the zeros of UTF-16 text dropped (children write ANSI or UTF-16).
    std::string Output() const;
    // Waits until the output contains text; false once the bound passes or
    // the output ends without it.
    bool WaitForOutput(const std::string& text, DWORD timeoutMs = kDefaultBound) const;
    // Waits, within one bound, for the child's end and for the end of its
    // output (every holder of the pipe gone, grandchildren included).
    bool WaitForExit(DWORD timeoutMs = kDefaultBound);
    // STILL_ACTIVE while the child runs.
    DWORD ExitCode() const;
    bool IsRunning() const;
    // The child's process handle, owned by this object; null before Start.
    HANDLE Process() const { return m_process.get(); }
    void Terminate();

private:
    void ReadUntilEndOrStop();

    HANDLE m_errorOutput = nullptr;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    bool m_outputGiven = false;
    std::wstring m_workingDirectory;
    wil::unique_handle m_process;
    wil::unique_handle m_outputRead;
    wil::unique_event m_readDone;
    wil::unique_event m_stopReading;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_rawOutput;
    bool m_outputEnded = false;
    std::string m_startFailure;
};

// A command line run to its end. exitCode is STILL_ACTIVE when the child
// could not be started or did not finish within the bound (it is then
// terminated); output then ends with a line that says which.
struct ProcessResult {
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    std::string output;
    // Standard error, when RunOptions::separateErrors asked for it apart.
    std::string errors;
};
ProcessResult RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = ChildProcess::kDefaultBound);

struct RunOptions {
    // Standard error into ProcessResult::errors instead of the output.
    bool separateErrors = false;
    std::wstring workingDirectory;
    // Standard input from the null device instead of this process's.
    bool nullInput = false;
    // Not empty: the run is done once the output holds this and the child
    // has ended, whoever else still holds the output open (Wine's WMI may
    // start the prefix's desktop process, explorer.exe, which inherits the
    // child's output and keeps it open long after the child has ended).
    std::string lastText;
};
ProcessResult RunToEnd(const std::wstring& commandLine, const RunOptions& options,
                       DWORD timeoutMs = ChildProcess::kDefaultBound);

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
