// fpservice.exe itself, under the prefix's real SCM (services.exe, sc.exe)
// and in console mode, with fpclient.exe calling through the endpoint and
// through the endpoint mapper. Every test leaves no service registration
// and no server behind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <wil/resource.h>

#include "ChildProcess.h"
#include "ExpectedOutput.h"
#include "ScmHelpers.h"
#include "ServiceMessages.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;

constexpr DWORD kServerReadyBound = 20000;

std::wstring FpServicePath() { return BinDirectory() + L"fpservice.exe"; }
std::wstring FpClientPath() { return BinDirectory() + L"fpclient.exe"; }

ProcessResult RunFpService(const std::wstring& arguments) {
    return RunToEnd(Quoted(FpServicePath()) + L" " + arguments);
}

ProcessResult RunFpClient(const std::wstring& arguments) {
    return RunToEnd(Quoted(FpClientPath()) + L" " + arguments);
}

// fpclient with commands; the server may still be on its way up, so the
// first attempts may find no endpoint.
ProcessResult RunClientWhenServerIsUp(const std::wstring& commands) {
    const ULONGLONG deadline = GetTickCount64() + kServerReadyBound;
    ProcessResult result;
    do {
        result = RunFpClient(commands);
        if (result.finished && result.exitCode == 0) {
            break;
        }
        Sleep(100);
    } while (GetTickCount64() < deadline);
    return result;
}

// A session of reading calls.
ProcessResult RunSessionWhenServerIsUp(const std::wstring& prefix) {
    return RunClientWhenServerIsUp(prefix + L"open get257 0 get256 0 data predesktop 0 singletouch 0 close");
}

// Every procedure once against the default simulated unit (options 256 = 0
// and 257 = 3, a 16-byte data block, templates of two accounts), with the
// driver's Sso setting at 0 beforehand.
constexpr wchar_t kMaintenanceSession[] =
    L"open get257 0 set257 9 get257 0 get256 7 set256 1 get256 0 data "
    L"delsid S-1-5-21-3623811015-3361044348-30300820-1001 7 delall predesktop 0 singletouch 0 close";
constexpr char kMaintenanceOutput[] =
    "open handle=set\n"
    "get257 value=3\n"
    "set257 done\n"
    "get257 value=9\n"
    "get256 value=0\n"
    "set256 done\n"
    "get256 value=1\n"
    "data size=16 ptr=set bytes=4650554401001000deadbeef01234567\n"
    "delsid done\n"
    "delall done\n"
    "predesktop value=1\n"
    "singletouch value=1\n"
    "close handle=null\n";

// Sets Sso to 0 with reg.exe, runs the maintenance session on a server that
// follows framework's default script, and checks the result with reg.exe
// and the framework's journal.
void ExpectMaintenanceSessionServed(const winbiosim::ScriptedFramework& framework) {
    ASSERT_TRUE(ssotest::AddSsoWithRegExe(0));
    ASSERT_EQ(ssotest::QuerySsoWithRegExe(), "REG_DWORD 0x0");
    ASSERT_EQ(RunClientWhenServerIsUp(L"open close").exitCode, 0u);
    framework.ClearJournal();

    const ProcessResult result = RunFpClient(kMaintenanceSession);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, kMaintenanceOutput);
    EXPECT_EQ(ssotest::QuerySsoWithRegExe(), "REG_DWORD 0x1");
    EXPECT_EQ(framework.Count({"WinBioDeleteTemplate", "identity=sid",
                               "sid=S-1-5-21-3623811015-3361044348-30300820-1001", "sidsize=28", "deleted=2"}),
              1u);
    EXPECT_EQ(framework.Count({"WinBioDeleteTemplate", "identity=wildcard", "deleted=3", "remaining=0"}), 1u);
}

void ExpectServedSession(const ProcessResult& result) {
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex("^open handle=set\n"))) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex("\nget257 value=-?[0-9]+\n"))) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex("\nclose handle=null\n$"))) << result.output;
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
              Printed(ConsoleText::DispatcherFailed, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + UsageText());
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
    EXPECT_EQ(result.output, Printed(ConsoleText::Installed, kServiceName));
    result = RunFpService(L"/INSTALL");
    EXPECT_EQ(result.output, Printed(ConsoleText::CreateServiceFailed, ERROR_SERVICE_EXISTS));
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

    ExpectServedSession(RunSessionWhenServerIsUp(L""));
    ExpectServedSession(RunSessionWhenServerIsUp(L"-epmapper "));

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
    ExpectServedSession(RunSessionWhenServerIsUp(L""));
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
    ASSERT_EQ(RunFpService(L"-install").output, Printed(ConsoleText::Installed, kServiceName));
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
    ASSERT_EQ(RunFpService(L"-install").output, Printed(ConsoleText::Installed, kServiceName));
    const ProcessResult result = RunFpService(L"-remove");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::Removed, kServiceName));
}

TEST(FpServiceConsole, EchoesStartAndServesClients) {
    ChildProcess server;
    ASSERT_TRUE(server.Start(Quoted(FpServicePath()) + L" -console"));
    ASSERT_TRUE(server.WaitForOutput("4: Starting Rpc Server..\n")) << server.Output();
    ExpectServedSession(RunSessionWhenServerIsUp(L""));
    ExpectServedSession(RunSessionWhenServerIsUp(L"-epmapper "));
    // A client that leaves without closing: the rundown ends its session,
    // and the server goes on serving.
    const ProcessResult abandoned = RunFpClient(L"open stayopen");
    EXPECT_EQ(abandoned.exitCode, 0u) << abandoned.output;
    ExpectServedSession(RunSessionWhenServerIsUp(L""));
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
