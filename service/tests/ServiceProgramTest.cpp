// The entry function's modes, run in child processes of this program (it
// re-runs itself in a role) and, for install, remove and service mode,
// against the prefix's real SCM. The RPC server is the fake one: Wine lets a
// second server take a taken endpoint, so "endpoint in use" is simulated.
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wil/resource.h>

#include "ChildProcess.h"
#include "ExpectedOutput.h"
#include "FakeRpcServer.h"
#include "HostApiRecorder.h"
#include "ScmHelpers.h"
#include "ServiceMessages.h"
#include "ServiceProgram.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;
using fptest::ThisProgramPath;

constexpr wchar_t kRoleConsoleConnectFails[] = L"console-connect-fails";
constexpr wchar_t kRoleServiceConnectFails[] = L"service-connect-fails";
constexpr wchar_t kRoleRunProgram[] = L"run-program";
constexpr wchar_t kRoleInstallFromPath[] = L"install-from-path";
constexpr wchar_t kRoleSlowStopService[] = L"slow-stop-service";

// What a taken endpoint makes RpcServerConnect return on Windows.
constexpr DWORD kEndpointTaken = RPC_S_DUPLICATE_ENDPOINT;

std::wstring RoleCommand(const wchar_t* role, const std::vector<std::wstring>& arguments = {}) {
    std::wstring command = Quoted(ThisProgramPath()) + L" " + role;
    for (const std::wstring& argument : arguments) {
        command += L" " + argument;
    }
    return command;
}

// A file for a child's records, removed when the test ends.
class MirrorFile {
public:
    MirrorFile() {
        wchar_t path[MAX_PATH];
        GetTempFileNameW(BinDirectory().c_str(), L"svc", 0, path);
        m_path = path;
    }
    ~MirrorFile() { DeleteFileW(m_path.c_str()); }
    const std::wstring& Path() const { return m_path; }
    std::vector<std::string> Lines() const {
        std::ifstream in(Narrow(m_path));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::wstring m_path;
};

std::string StatusLine(DWORD state, DWORD exitCode, DWORD checkPoint) {
    return "status " + std::to_string(state) + " " + std::to_string(exitCode) + " " + std::to_string(checkPoint) + " 0";
}

std::string EventLine(UCHAR level, const wchar_t* text) {
    return "event " + std::to_string(level) + " 0 " + Narrow(text);
}

struct ModeCase {
    std::vector<const wchar_t*> arguments;
    ProgramMode mode;
};

TEST(ProgramOptions, FirstArgumentChoosesTheMode) {
    const ModeCase cases[] = {
        {{}, ProgramMode::Service},
        {{L"install"}, ProgramMode::Service},
        {{L"console"}, ProgramMode::Service},
        {{L""}, ProgramMode::Service},
        {{L"-install"}, ProgramMode::Install},
        {{L"/install"}, ProgramMode::Install},
        {{L"-INSTALL"}, ProgramMode::Install},
        {{L"/InStAlL"}, ProgramMode::Install},
        {{L"-remove"}, ProgramMode::Remove},
        {{L"/REMOVE"}, ProgramMode::Remove},
        {{L"-console"}, ProgramMode::Console},
        {{L"/Console"}, ProgramMode::Console},
        {{L"-installx"}, ProgramMode::Usage},
        {{L"-instal"}, ProgramMode::Usage},
        {{L"-"}, ProgramMode::Usage},
        {{L"/"}, ProgramMode::Usage},
        {{L"--install"}, ProgramMode::Usage},
        {{L"-help"}, ProgramMode::Usage},
        {{L"-install", L"-remove"}, ProgramMode::Install},
        {{L"-console", L"extra", L"arguments"}, ProgramMode::Console},
        {{L"-bogus", L"-install"}, ProgramMode::Usage},
        {{L"service", L"-install"}, ProgramMode::Service},
    };
    for (const ModeCase& c : cases) {
        std::vector<const wchar_t*> argv = {L"fpservice.exe"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::wstring shown;
        for (const wchar_t* a : c.arguments) {
            shown += std::wstring(L"[") + a + L"]";
        }
        SCOPED_TRACE(Narrow(shown));
        EXPECT_EQ(ChooseProgramMode(static_cast<int>(argv.size()), argv.data()), c.mode);
    }
}

TEST(ProgramOutput, UnknownOptionsPrintUsageAndExitZero) {
    for (const wchar_t* option : {L"-", L"/", L"-installx", L"/consol", L"-help"}) {
        SCOPED_TRACE(Narrow(option));
        const ProcessResult result = RunToEnd(RoleCommand(kRoleRunProgram, {option}));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.output, UsageText());
    }
}

TEST(ProgramOutput, ServiceModeByHandReportsDispatcherFailureThenUsage) {
    // Wine's dispatcher takes about ten seconds to give up on a process
    // that the SCM did not start: keep the list short.
    const std::vector<std::vector<std::wstring>> argumentLists = {{}, {L"install", L"-console"}};
    for (const auto& arguments : argumentLists) {
        const ProcessResult result = RunToEnd(RoleCommand(kRoleRunProgram, arguments));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.output,
                  Printed(ConsoleText::DispatcherFailed, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + UsageText());
    }
}

TEST(ConsoleMode, ConnectFailurePrintsStatusEchoesAgainAndExitsWithIt) {
    MirrorFile mirror;
    const ProcessResult result = RunToEnd(RoleCommand(kRoleConsoleConnectFails, {Quoted(mirror.Path())}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kEndpointTaken);
    EXPECT_EQ(result.output,
              "4: Starting Rpc Server..\n"
              "RpcServerConnect returned: 0x6cc\n"
              "4: Starting Rpc Server..\n");
    const std::vector<std::string> expectedEvents = {EventLine(kLevelInformation, EventText::StartingRpcServer),
                                                     EventLine(kLevelInformation, EventText::StartingRpcServer)};
    EXPECT_EQ(mirror.Lines(), expectedEvents);
}

TEST(ServiceInstall, CutModulePathIsNeverRegistered) {
    KorHsaServiceCleanup cleanup;
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'p') + L"\\fpservice.exe";
    const ProcessResult result = RunToEnd(RoleCommand(kRoleInstallFromPath, {longPath}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::GetModuleFileNameFailed, ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(OpenKorHsaService());
}

// Install, a second install, and removal of a service that is not running,
// with a module path that just fits the buffer (259 units).
TEST(ServiceInstall, RegistersQuotedPathRefusesDuplicateAndRemoves) {
    KorHsaServiceCleanup cleanup;
    const std::wstring prefix = L"C:\\fp\\";
    const std::wstring suffix = L"\\fpservice.exe";
    const std::wstring path = prefix + std::wstring(kModulePathUnits - 1 - prefix.size() - suffix.size(), L'd') + suffix;
    ASSERT_EQ(path.size(), kModulePathUnits - 1);

    ProcessResult result = RunToEnd(RoleCommand(kRoleInstallFromPath, {path}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::Installed, kServiceName));

    auto checkConfiguration = [&] {
        std::vector<BYTE> buffer = QueryKorHsaServiceConfig();
        ASSERT_FALSE(buffer.empty());
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), Quoted(path));
        EXPECT_EQ(std::wstring(config->lpDisplayName), kServiceName);
        EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
        EXPECT_TRUE(config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0');
    };
    checkConfiguration();

    result = RunToEnd(RoleCommand(kRoleInstallFromPath, {L"C:\\other\\fpservice.exe"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::CreateServiceFailed, ERROR_SERVICE_EXISTS));
    checkConfiguration();  // untouched

    result = RunToEnd(RoleCommand(kRoleRunProgram, {L"-remove"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::Removed, kServiceName));
    EXPECT_FALSE(OpenKorHsaService());

    result = RunToEnd(RoleCommand(kRoleRunProgram, {L"/REMOVE"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(ConsoleText::OpenServiceFailed, ERROR_SERVICE_DOES_NOT_EXIST));
}

// Under the real SCM: the worker's RpcServerConnect fails, the service stops
// with exit code 0 and logs only "HostedService in OnStop".
TEST(ServiceMode, WorkerConnectFailureStopsWithExitCodeZero) {
    KorHsaServiceCleanup cleanup;
    MirrorFile mirror;
    ASSERT_TRUE(CreateKorHsaService(RoleCommand(kRoleServiceConnectFails, {Quoted(mirror.Path())})))
        << GetLastError();
    const ProcessResult started = RunToEnd(L"sc.exe start KorHsaService");
    ASSERT_TRUE(started.finished);
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, &status)) << started.output;
    EXPECT_EQ(status.dwWin32ExitCode, 0u);

    // The reports of a fresh process start at check point 1.
    const std::vector<std::string> expected = {
        EventLine(kLevelError, EventText::TryingToStart),
        StatusLine(SERVICE_START_PENDING, 0, 1),
        EventLine(kLevelInformation, EventText::InOnStart),
        StatusLine(SERVICE_RUNNING, 0, 0),
        StatusLine(SERVICE_STOP_PENDING, 0, 2),
        EventLine(kLevelInformation, EventText::InOnStop),
        StatusLine(SERVICE_STOPPED, 0, 0),
    };
    EXPECT_EQ(mirror.Lines(), expected);
}

// A service of another make, under the name KorHsaService, that stays in
// STOP_PENDING after its handler has returned, until the test sets a named
// event; then it reports the state it was given (STOPPED, or RUNNING for a
// stop that fails). A later stop request stops it at once. fpservice's own
// stop reports STOPPED before its handler returns, so -remove never meets
// STOP_PENDING with it.
namespace SlowStopService {
constexpr DWORD kFinishBound = 60000;

SERVICE_STATUS_HANDLE s_handle = nullptr;
SERVICE_STATUS s_status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
wil::unique_event s_finish;
DWORD s_stateAfterStop = SERVICE_STOPPED;
bool s_stopRequested = false;

void Report(DWORD state) {
    s_status.dwCurrentState = state;
    SetServiceStatus(s_handle, &s_status);
}

void CALLBACK FinishStop(PTP_CALLBACK_INSTANCE, PVOID) {
    WaitForSingleObject(s_finish.get(), kFinishBound);
    Report(s_stateAfterStop);
}

void WINAPI Handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP) {
        return;
    }
    if (s_stopRequested) {
        Report(SERVICE_STOPPED);
        return;
    }
    s_stopRequested = true;
    Report(SERVICE_STOP_PENDING);
    if (!TrySubmitThreadpoolCallback(FinishStop, nullptr, nullptr)) {
        Report(SERVICE_STOPPED);
    }
}

void WINAPI Main(DWORD, LPWSTR*) {
    s_handle = RegisterServiceCtrlHandlerW(kServiceName, Handler);
    if (s_handle != nullptr) {
        Report(SERVICE_RUNNING);
    }
}

int Run(const wchar_t* finishEventName, DWORD stateAfterStop) {
    s_finish.reset(OpenEventW(SYNCHRONIZE, FALSE, finishEventName));
    s_stateAfterStop = stateAfterStop;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), Main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
}  // namespace SlowStopService

struct SlowStopCase {
    const char* name;
    DWORD stateAfterStop;
    const wchar_t* outcome;
};

// -remove of a service that takes its time: the "Stopping" line, a dot for
// every look that still finds STOP_PENDING, then the outcome on a line of
// its own, and the removal either way.
TEST(ServiceRemove, PrintsDotsWhileTheServiceStopsThenTheOutcome) {
    const SlowStopCase cases[] = {
        {"stops", SERVICE_STOPPED, ConsoleText::Stopped},
        {"goes back to running", SERVICE_RUNNING, ConsoleText::FailedToStop},
    };
    for (const SlowStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        KorHsaServiceCleanup cleanup;
        const std::wstring eventName = L"Global\\FpServiceSlowStop" + std::to_wstring(GetCurrentProcessId());
        wil::unique_event finish(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        ASSERT_TRUE(finish);
        wil::unique_schandle service =
            CreateKorHsaService(RoleCommand(kRoleSlowStopService, {eventName, std::to_wstring(c.stateAfterStop)}));
        ASSERT_TRUE(service) << GetLastError();
        ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
        SERVICE_STATUS status{};
        ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status));
        wil::unique_handle process = OpenServiceProcess(service.get());
        ASSERT_TRUE(process);

        ChildProcess remover;
        ASSERT_TRUE(remover.Start(RoleCommand(kRoleRunProgram, {L"-remove"})));
        const std::string stopping = Printed(ConsoleText::Stopping, kServiceName);
        const std::string dot = Narrow(ConsoleText::StoppingDot);
        // Two dots: two looks have found the service still stopping.
        EXPECT_TRUE(remover.WaitForOutput(stopping + dot + dot)) << remover.Output();
        SetEvent(finish.get());
        ASSERT_TRUE(remover.WaitForExit());
        EXPECT_EQ(remover.ExitCode(), 0u);

        const std::string output = remover.Output();
        ASSERT_EQ(output.compare(0, stopping.size(), stopping), 0) << output;
        const size_t afterDots = output.find_first_not_of(dot, stopping.size());
        ASSERT_NE(afterDots, std::string::npos) << output;
        EXPECT_GE(afterDots - stopping.size(), 2u) << output;
        EXPECT_EQ(output.substr(afterDots),
                  Printed(c.outcome, kServiceName) + Printed(ConsoleText::Removed, kServiceName));

        if (c.stateAfterStop != SERVICE_STOPPED) {
            // Marked for deletion but running. Windows takes a stop through
            // the handle opened before the removal; Wine's SCM refuses it
            // (0x425) and ends the service's process itself. Either way the
            // process must be gone below.
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        }
        EXPECT_EQ(WaitForSingleObject(process.get(), kServiceProcessExitBound), static_cast<DWORD>(WAIT_OBJECT_0));
        service.reset();
        EXPECT_FALSE(OpenKorHsaService());
    }
}

int RunRole(int argc, wchar_t** argv) {
    const std::wstring role = argv[1];
    if (role == kRoleConsoleConnectFails && argc >= 3) {
        HostApiOptions options;
        options.mirrorPath = argv[2];
        HostApiRecorder recorder(options);
        FakeRpcServer::Reset(kEndpointTaken);
        wchar_t console[] = L"-console";
        wchar_t* programArgs[] = {argv[0], console};
        return RunServiceProgram(2, programArgs);
    }
    if (role == kRoleServiceConnectFails && argc >= 3) {
        HostApiOptions options;
        options.forwardToPlatform = true;
        options.mirrorPath = argv[2];
        HostApiRecorder recorder(options);
        FakeRpcServer::Reset(kEndpointTaken);
        // The role word has no option prefix: the entry function takes it
        // for the service mode.
        return RunServiceProgram(argc, argv);
    }
    if (role == kRoleRunProgram) {
        std::vector<wchar_t*> programArgs = {argv[0]};
        programArgs.insert(programArgs.end(), argv + 2, argv + argc);
        return RunServiceProgram(static_cast<int>(programArgs.size()), programArgs.data());
    }
    if (role == kRoleSlowStopService && argc >= 4) {
        return SlowStopService::Run(argv[2], wcstoul(argv[3], nullptr, 10));
    }
    if (role == kRoleInstallFromPath && argc >= 3) {
        HostApiOptions options;
        options.modulePath = argv[2];
        HostApiRecorder recorder(options);
        wchar_t install[] = L"-install";
        wchar_t* programArgs[] = {argv[0], install};
        return RunServiceProgram(2, programArgs);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int wideCount = 0;
    LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    wil::unique_hlocal wideArgsOwner(wideArgs);
    if (wideCount >= 2 && wideArgs[1][0] != L'-') {
        return RunRole(wideCount, wideArgs);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
