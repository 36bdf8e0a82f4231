// What the reliability tests share: the summary line of each area, a
// console server (and a suite fixture around one), and the checks on the
// simulated framework's journal.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "WinBioSimTesting.h"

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

// One console server for every test of a suite, on a simulated unit that the
// suite scripts, and the suite's summary line, written when the suite ends
// (with "the service process" lost when the server no longer runs by then).
// Suite is the fixture derived from this, so that each suite has a server
// and a summary of its own; Base is its GoogleTest base.
template <typename Suite, typename Base = ::testing::Test>
class ConsoleServerSuite : public Base {
protected:
    // Called from the suite's SetUpTestSuite.
    static void StartServer(const char* area, const std::string& script,
                            winbiosim::Channel channel = winbiosim::Channel::Environment) {
        s_framework = std::make_unique<winbiosim::ScriptedFramework>(channel);
        s_server = std::make_unique<ConsoleServer>();
        s_summary = AreaSummary{area};
        s_started = s_framework->Ready() && s_framework->SetScript(script) && s_server->Start();
    }
    static void TearDownTestSuite() {
        if (s_server && !s_server->IsRunning()) {
            s_summary.lost = "the service process";
        }
        WriteSummary(s_summary);
        s_server.reset();
        s_framework.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_server->Output(); }

    inline static std::unique_ptr<winbiosim::ScriptedFramework> s_framework;
    inline static std::unique_ptr<ConsoleServer> s_server;
    inline static AreaSummary s_summary{""};
    inline static bool s_started = false;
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
