// What the reliability tests share: the summary line of each area, a
// console server, and the checks on the simulated framework's journal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace reliability {

// What one area did, printed and appended to the file named by
// FP_RELIABILITY_SUMMARY (scripts/test.sh prints that file at the end).
struct AreaSummary {
    const char* area;
    long long calls = 0;
    long long faultsInjected = 0;
    long long badInputs = 0;
    long long sessionsRunDown = 0;
    // "nothing", or what went missing.
    std::string lost = "nothing";
};
void WriteSummary(const AreaSummary& summary);

// fpservice.exe -console as a child process, inheriting this process's
// environment (and with it the simulated framework's script channel).
class ConsoleServer {
public:
    // Starts it and waits until a client gets a session.
    bool Start();
    bool IsRunning() const { return m_process.IsRunning(); }
    DWORD ExitCode() const { return m_process.ExitCode(); }
    std::string Output() const { return m_process.Output(); }
    void Stop() { m_process.Terminate(); }

private:
    fptest::ChildProcess m_process;
};

// Waits (bounded) until a client of the running service gets a session and
// an answer.
bool WaitUntilServing(DWORD timeoutMs);

// Runs this program in a role to its end.
fptest::ProcessResult RunRole(const std::wstring& role, const std::wstring& arguments = L"",
                              DWORD timeoutMs = fptest::ChildProcess::kDefaultBound);

// "key=value" of a line, or empty.
std::string Token(const std::string& line, const std::string& key);
// The number of "key=N" in a line, or -1.
long long Number(const std::string& line, const std::string& key);

// What the journal shows left behind: biometric sessions opened and never
// closed (when requireClosed), and units locked and never unlocked by the
// session that locked them. Empty when nothing is left.
std::string LeftBehind(const std::vector<std::string>& journal, bool requireClosed = true);

}  // namespace reliability
