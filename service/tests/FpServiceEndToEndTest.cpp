// fpservice.exe itself, under the prefix's real SCM (services.exe, sc.exe)
// and in console mode, with fpctl.exe calling through the endpoint and
// through the endpoint mapper, and a client program that leaves with its
// session open (fpservice_abandoning_client.exe). Every test leaves no service registration
// and no server behind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include <wil/resource.h>

#include "ChildProcess.h"
#include "ExpectedOutput.h"
#include "FpctlHarness.h"
#include "ScmHelpers.h"
#include "ServiceMessages.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"
#include "UserTexts.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::Narrow;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;

std::wstring FpServicePath() { return BinDirectory() + L"fpservice.exe"; }

ProcessResult RunFpService(const std::wstring& arguments) {
    return RunToEnd(Quoted(FpServicePath()) + L" " + arguments);
}

// Every reading procedure in one session; the server may still be on its
// way up, so the first attempts may find no endpoint.
ProcessResult RunStatusWhenServerIsUp(const std::wstring& prefix) {
    return fptest::RunFpctlWhenServiceAnswers(prefix + L"status --json");
}

void ExpectServedSession(const ProcessResult& result) {
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    EXPECT_TRUE(std::regex_match(result.output,
                                 std::regex("\\{\"option257\":[0-9]+,\"option256\":[0-9]+,\"predesktopAuthentication\":[01],"
                                            "\"singleTouchAuthentication\":[01],\"unitDataLength\":([0-9]+),\"unitDataDeclaredLength\":\\1,"
                                            "\"unitReached\":true,\"verdict\":\"reached\"\\}\n")))
        << result.output;
}

// Every procedure once against the default simulated unit (options 256 = 0
// and 257 = 3, a 16-byte data block, templates of two accounts), with the
// driver's Sso setting at 0 beforehand: one fpctl command after another.
struct MaintenanceStep {
    const wchar_t* arguments;
    const char* output;
};

const MaintenanceStep kMaintenanceSteps[] = {
    {L"option get 257", "option 257: 3\n"},
    {L"option set 257 9 --verify", "option 257: sent 9, read back 9: confirmed.\n"},
    {L"option get 256 --json", "{\"option\":256,\"value\":0,\"unitReached\":true,\"verdict\":\"reached\"}\n"},
    {L"option set 256 1 --verify",
     "option 256: sent 1, read back 1: confirmed. The driver's Sso setting changed\n"
     "from 0 to 1, which the service writes only after the unit took the byte;\n"
     "option 256 reads back as on or off from it.\n"},
    {L"unit-data --json", "{\"length\":16,\"declaredLength\":16,\"data\":\"4650554401001000deadbeef01234567\",\"verdict\":\"data\"}\n"},
    // The simulated unit's enrolled account resolves to no account here.
    {L"templates delete S-1-5-21-3623811015-3361044348-30300820-1001 --unchecked",
     "Asked the service to delete the templates of S-1-5-21-3623811015-3361044348-30300820-1001. It reports no "
     "status:\nfpctl cannot tell how many templates were deleted, or whether there were any.\n"
     "fpctl did not check that S-1-5-21-3623811015-3361044348-30300820-1001 is a user account: no account here "
     "resolves to it\n(LookupAccountSidW failed w/err 0x00000534); sent as --unchecked asked.\n"
     "The reads before it came from the unit; no read-back can tell what the\n"
     "deletion did.\n"},
    {L"templates delete-all --yes",
     "Asked the service to delete every template on the fingerprint unit. It reports no status:\n"
     "fpctl cannot tell how many templates were deleted, or whether there were any.\n"
     "The reads before it came from the unit; no read-back can tell what the\n"
     "deletion did.\n"},
    {L"status --json",
     "{\"option257\":9,\"option256\":1,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
     "\"unitDataLength\":16,\"unitDataDeclaredLength\":16,\"unitReached\":true,\"verdict\":\"reached\"}\n"},
};

// Sets Sso to 0 with reg.exe, runs the maintenance steps on a server that
// follows framework's default script, and checks the result with reg.exe
// and the framework's journal.
void ExpectMaintenanceSessionServed(const winbiosim::ScriptedFramework& framework) {
    ASSERT_TRUE(ssotest::AddSsoWithRegExe(0));
    ASSERT_EQ(ssotest::QuerySsoWithRegExe(), "REG_DWORD 0x0");
    ASSERT_NE(RunStatusWhenServerIsUp(L"").exitCode, fptest::UnreachableExitCode());
    framework.ClearJournal();

    for (const MaintenanceStep& step : kMaintenanceSteps) {
        SCOPED_TRACE(Narrow(step.arguments));
        const ProcessResult result = fptest::RunFpctl(step.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
        EXPECT_EQ(result.output, step.output);
    }
    EXPECT_EQ(ssotest::QuerySsoWithRegExe(), "REG_DWORD 0x1");
    EXPECT_EQ(framework.Count({"WinBioDeleteTemplate", "identity=sid",
                               "sid=S-1-5-21-3623811015-3361044348-30300820-1001", "sidsize=28", "deleted=2"}),
              1u);
    EXPECT_EQ(framework.Count({"WinBioDeleteTemplate", "identity=wildcard", "deleted=3", "remaining=0"}), 1u);
}

// Waits (bounded) for the process behind the service to be gone, so that
// the next server of the prefix never meets this one on the endpoint.
class ServiceProcessWatch {
public:
    void Capture() {
        wil::unique_schandle service = OpenKorHsaService();
        if (service) {
            m_process = OpenServiceProcess(service.get());
        }
    }
    bool WaitForExit() {
        return !m_process || WaitForSingleObject(m_process.get(), kServiceProcessExitBound) == WAIT_OBJECT_0;
    }

private:
    wil::unique_handle m_process;
};

TEST(FpServiceByHand, WithoutArgumentsReportsDispatcherFailureThenUsage) {
    const ProcessResult result = RunFpService(L"");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output,
              Printed(UserText::DispatcherFailed, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + UsageText());
}

TEST(FpServiceByHand, OtherOptionsPrintUsage) {
    for (const wchar_t* option : {L"-", L"/", L"-Installer", L"/help", L"-remov"}) {
        SCOPED_TRACE(Narrow(option));
        const ProcessResult result = RunFpService(option);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.output, UsageText());
    }
}

TEST(FpServiceUnderScm, InstallStartServeStopRemove) {
    KorHsaServiceCleanup cleanup;
    ServiceProcessWatch firstProcess, secondProcess;

    ProcessResult result = RunFpService(L"-install");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, Printed(UserText::Installed, UserText::ServiceName));
    result = RunFpService(L"/INSTALL");
    EXPECT_EQ(result.output, Printed(UserText::CreateServiceFailed, ERROR_SERVICE_EXISTS));
    EXPECT_EQ(result.exitCode, 0u);
    {
        std::vector<BYTE> buffer = QueryKorHsaServiceConfig();
        ASSERT_FALSE(buffer.empty());
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), Quoted(FpServicePath()));
    }

    result = RunToEnd(L"sc.exe start KorHsaService");
    ASSERT_TRUE(result.finished);
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status)) << result.output;
    EXPECT_EQ(status.dwControlsAccepted, kServiceControlsAccepted);
    firstProcess.Capture();

    ExpectServedSession(RunStatusWhenServerIsUp(L""));
    ExpectServedSession(RunStatusWhenServerIsUp(L"--epmapper "));

    result = RunToEnd(L"sc.exe stop KorHsaService");
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, &status)) << result.output;
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    ASSERT_TRUE(firstProcess.WaitForExit());

    // Removal of a running service: the stop line, dots while it stops,
    // then the removal.
    result = RunToEnd(L"sc.exe start KorHsaService");
    ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status)) << result.output;
    secondProcess.Capture();
    ExpectServedSession(RunStatusWhenServerIsUp(L""));
    result = RunFpService(L"-remove");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(std::regex_match(
        result.output, std::regex("Stopping KorHsaService\\.\\.*\nKorHsaService is stopped\\.\nKorHsaService is removed\\.\n")))
        << result.output;
    EXPECT_FALSE(OpenKorHsaService());
    ASSERT_TRUE(secondProcess.WaitForExit());
}

TEST(FpServiceUnderScm, ServesWholeMaintenanceSession) {
    ssotest::SsoRegistryGuard sso;
    ASSERT_TRUE(sso.Ready());
    KorHsaServiceCleanup cleanup;
    // A service started by the SCM learns the script through the registry.
    winbiosim::ScriptedFramework framework(winbiosim::Channel::Registry);
    ASSERT_TRUE(framework.Ready());
    ServiceProcessWatch process;
    ASSERT_EQ(RunFpService(L"-install").output, Printed(UserText::Installed, UserText::ServiceName));
    const ProcessResult start = RunToEnd(L"sc.exe start KorHsaService");
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status)) << start.output;
    process.Capture();

    ExpectMaintenanceSessionServed(framework);

    RunToEnd(L"sc.exe stop KorHsaService");
    EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, &status));
    EXPECT_TRUE(process.WaitForExit());
}

TEST(FpServiceUnderScm, RemoveOfStoppedServicePrintsNoStoppingLine) {
    KorHsaServiceCleanup cleanup;
    ASSERT_EQ(RunFpService(L"-install").output, Printed(UserText::Installed, UserText::ServiceName));
    const ProcessResult result = RunFpService(L"-remove");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(UserText::Removed, UserText::ServiceName));
}

TEST(FpServiceConsole, EchoesStartAndServesClients) {
    ChildProcess server;
    ASSERT_TRUE(server.Start(Quoted(FpServicePath()) + L" -console"));
    ASSERT_TRUE(server.WaitForOutput("4: Starting Rpc Server..\n")) << server.Output();
    ExpectServedSession(RunStatusWhenServerIsUp(L""));
    ExpectServedSession(RunStatusWhenServerIsUp(L"--epmapper "));
    // A client that leaves without closing: the rundown ends its session,
    // and the server goes on serving.
    const ProcessResult abandoned = RunToEnd(Quoted(BinDirectory() + L"fpservice_abandoning_client.exe"));
    EXPECT_EQ(abandoned.exitCode, 0u) << abandoned.output;
    ExpectServedSession(RunStatusWhenServerIsUp(L""));
    EXPECT_FALSE(server.WaitForExit(0)) << "the console server ended by itself";
    EXPECT_EQ(server.Output(), "4: Starting Rpc Server..\n");
    server.Terminate();
}

TEST(FpServiceConsole, ServesWholeMaintenanceSession) {
    ssotest::SsoRegistryGuard sso;
    ASSERT_TRUE(sso.Ready());
    // The console server inherits the script through the environment.
    winbiosim::ScriptedFramework framework;
    ASSERT_TRUE(framework.Ready());
    ChildProcess server;
    ASSERT_TRUE(server.Start(Quoted(FpServicePath()) + L" -console"));
    ASSERT_TRUE(server.WaitForOutput("4: Starting Rpc Server..\n")) << server.Output();

    ExpectMaintenanceSessionServed(framework);

    EXPECT_EQ(server.Output(), "4: Starting Rpc Server..\n");
    server.Terminate();
}

}  // namespace
