// KorHsaService under the prefix's real service control manager: a soak of
// several client processes that open, use, close and abandon sessions at
// random, and a stop while calls are in progress and clients hold
// sessions. The service runs as a service, so the simulated framework
// learns its script through the registry.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include <wil/resource.h>

#include "ChildProcess.h"
#include "ProcessFigures.h"
#include "ReliabilityClient.h"
#include "ReliabilitySupport.h"
#include "ScmHelpers.h"
#include "WinBioSimTesting.h"

namespace reliability {
namespace {

using fptest::ChildProcess;
using winbiosim::BlockPoint;
using winbiosim::Channel;
using winbiosim::ScriptedFramework;

constexpr char kUnit[] =
    "unit 3 manufacturer=\"Quelvarin\"\n"
    "option 257 42\n"
    "option 256 1\n"
    "unitdata 01 02 03 04 05 06 07 08\n";
constexpr char kServed[] = "get257=42 get256=1 data=8:0102030405060708 get257-after-set=5\n";
// After a soak that wrote option 257 at random.
constexpr char kServedAfterSoak[] = "get257=[0-9]+ get256=1 data=8:0102030405060708 get257-after-set=5\n";

constexpr int kSoakGenerations = 3;
constexpr int kSoakClients = 4;
constexpr long kSoakClientMs = 3000;
constexpr long kSoakClientMaxCalls = 4000;
// Fixed bounds on what the service may gain over a soak.
constexpr DWORD kHandleGrowthBound = 16;
constexpr SIZE_T kPrivateGrowthBound = 16u << 20;

// Starts KorHsaService (fpservice.exe of this build) and waits until it
// serves; false on failure.
bool StartService() {
    wil::unique_schandle service = CreateKorHsaService(fptest::Quoted(fptest::BinDirectory() + L"fpservice.exe"));
    SERVICE_STATUS status{};
    return service && StartServiceW(service.get(), 0, nullptr) && WaitForServiceState(SERVICE_RUNNING, &status) &&
           WaitUntilServing(30000);
}

// The service's process, opened for its figures and for waiting on it.
struct ServiceProcess {
    DWORD id = 0;
    wil::unique_handle handle;
};

ServiceProcess OpenRunningService() {
    ServiceProcess process;
    wil::unique_schandle service = OpenKorHsaService();
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                        sizeof(status), &needed)) {
        process.id = status.dwProcessId;
        process.handle.reset(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, status.dwProcessId));
    }
    return process;
}

// Every close is answered S_FALSE, which the session takes as a failed
// close: each session keeps its biometric handle until its next operation
// or its destruction closes it once more. Every handle an operation opened
// is thus closed twice, and the last handle of a session only by the
// session's destruction, by close or by rundown. So the journal counts the
// sessions destroyed that had used the unit: the repeated closes less those
// made by a session's later operations (one for each open past a session's
// first).
constexpr char kCountingCloses[] = "result CloseSession S_FALSE\n";

struct CloseCount {
    long long opens = 0;   // the operations' opens
    long long first = 0;   // the operations' own closes
    long long repeat = 0;  // closes of a handle already closed
};

CloseCount CountCloses(const std::vector<std::string>& journal) {
    CloseCount count;
    std::set<std::string> closed;
    for (const std::string& line : journal) {
        const std::string session = Token(line, "session");
        if (line.rfind("WinBioOpenSession ", 0) == 0) {
            ++count.opens;
            closed.erase(session);  // a handle value used again is a new session
        } else if (line.rfind("WinBioCloseSession ", 0) == 0) {
            if (closed.count(session) != 0) {
                ++count.repeat;
            } else {
                ++count.first;
                closed.insert(session);
            }
        }
    }
    return count;
}

TEST(ServiceUnderScm, SoakOfClientsThatOpenUseCloseAndAbandonSessions) {
    KorHsaServiceCleanup cleanup;
    ScriptedFramework framework(Channel::Registry);
    ASSERT_TRUE(framework.Ready());
    ASSERT_TRUE(framework.SetScript(std::string(kUnit) + kCountingCloses));
    ASSERT_TRUE(StartService());
    ServiceProcess process = OpenRunningService();
    ASSERT_TRUE(process.handle);

    AreaSummary summary{"soak"};
    ASSERT_EQ(RunRole(L"sequence").output, kServed);
    long long destroyedAfterUse = 1;  // the sequence's session
    const fptest::ProcessFigures before = fptest::MeasureProcess(process.handle.get(), process.id);

    for (int generation = 0; generation < kSoakGenerations; ++generation) {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < kSoakClients; ++i) {
            clients.push_back(std::make_unique<ChildProcess>());
            const int seed = generation * kSoakClients + i + 1;
            ASSERT_TRUE(clients.back()->Start(RoleCommandLine(
                L"soak", L"--seed " + std::to_wstring(seed) + L" --ms " + std::to_wstring(kSoakClientMs) +
                             L" --max-calls " + std::to_wstring(kSoakClientMaxCalls))));
        }
        for (auto& client : clients) {
            ASSERT_TRUE(client->WaitForExit(60000)) << client->Output();
            const std::string output = " " + client->Output();
            EXPECT_EQ(client->ExitCode(), 0u) << output;
            summary.calls += Number(output, "calls");
            summary.sessionsRunDown += Number(output, "abandoned");
            destroyedAfterUse += Number(output, "closed-used") + Number(output, "abandoned-used");
        }
    }
    EXPECT_GT(summary.sessionsRunDown, 0);

    // Every session that used the unit, closed or abandoned, was destroyed;
    // the rundowns finish on their own time.
    CloseCount closes;
    long long destroyed = 0;
    const bool allDestroyed = fptest::WaitUntil(
        [&] {
            closes = CountCloses(framework.Journal());
            destroyed = closes.repeat - (closes.opens - destroyedAfterUse);
            return destroyed >= destroyedAfterUse;
        },
        30000);
    EXPECT_TRUE(allDestroyed) << destroyed << " of " << destroyedAfterUse << " sessions destroyed";
    EXPECT_EQ(destroyed, destroyedAfterUse);
    if (destroyed != destroyedAfterUse) {
        // What the simulated framework loaded meanwhile, to tell a reload
        // (which starts the unit over) from a session never run down.
        for (const std::string& line : framework.Find({"WinBioSimScript"})) {
            std::printf("%s\n", line.c_str());
        }
    }
    summary.faultsInjected = closes.first;
    const std::vector<std::string> journal = framework.Journal();
    EXPECT_EQ(LeftBehind(journal), "");

    // Still serving, and no bigger than a fixed bound above where it began.
    const std::string served = RunRole(L"sequence").output;
    EXPECT_TRUE(std::regex_match(served, std::regex(kServedAfterSoak))) << served;
    const fptest::ProcessFigures after = fptest::MeasureProcess(process.handle.get(), process.id);
    EXPECT_LE(after.handles, before.handles + kHandleGrowthBound);
    EXPECT_LE(after.privateBytes, before.privateBytes + kPrivateGrowthBound);
    std::printf("soak: handles %lu -> %lu, private %zu KiB -> %zu KiB, threads %ld -> %ld\n", before.handles,
                after.handles, before.privateBytes / 1024, after.privateBytes / 1024, before.threads, after.threads);
    if (destroyed != destroyedAfterUse) {
        summary.lost = std::to_string(destroyedAfterUse - destroyed) + " sessions never destroyed";
    }
    WriteSummary(summary);
}

TEST(ServiceUnderScm, StopWhileCallsAreInProgressAndClientsHoldSessions) {
    KorHsaServiceCleanup cleanup;
    ScriptedFramework framework(Channel::Registry);
    ASSERT_TRUE(framework.Ready());
    ASSERT_TRUE(framework.SetScript(kUnit));
    ASSERT_TRUE(StartService());
    ServiceProcess process = OpenRunningService();
    ASSERT_TRUE(process.handle);
    AreaSummary summary{"stop-during-work"};

    ChildProcess holder;
    ASSERT_TRUE(holder.Start(RoleCommandLine(L"hold", L"--sessions 3 --ms 60000")));
    ASSERT_TRUE(holder.WaitForOutput("held\n")) << holder.Output();

    // A call that stays in the unit until released.
    BlockPoint gate("reliability-stop");
    ASSERT_TRUE(gate.Ready());
    ASSERT_TRUE(framework.SetScript(std::string(kUnit) + "block ControlUnitPrivileged " + gate.Name() +
                                    " call=1 timeout=30000\n"));
    ChildProcess inProgress;
    ASSERT_TRUE(inProgress.Start(RoleCommandLine(L"single-call")));
    ASSERT_TRUE(gate.WaitEntered(20000));
    // And clients that keep calling through the stop.
    std::vector<std::unique_ptr<ChildProcess>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(busy.back()->Start(RoleCommandLine(L"soak", L"--seed " + std::to_wstring(100 + i) +
                                                                     L" --ms 4000 --max-calls 4000")));
    }

    wil::unique_schandle service = OpenKorHsaService();
    ASSERT_TRUE(service);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, &status, 30000));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);

    // The call in progress finishes; only then may the process end, and it
    // ends cleanly: nothing touched the lock or a session after it went.
    gate.Release();
    ASSERT_EQ(WaitForSingleObject(process.handle.get(), 30000), WAIT_OBJECT_0);
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(process.handle.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    ASSERT_TRUE(inProgress.WaitForExit());
    for (auto& client : busy) {
        ASSERT_TRUE(client->WaitForExit(30000));
        summary.calls += std::max(0LL, Number(" " + client->Output(), "calls"));
    }
    summary.calls += 3 * 2 + 3;

    // STOPPED stays the last report.
    ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(LeftBehind(framework.Journal()), "");
    holder.Terminate();
    if (exitCode != 0) {
        summary.lost = "the service process ended with " + std::to_string(exitCode);
    }
    WriteSummary(summary);
}

}  // namespace
}  // namespace reliability
