// The entry function's modes, run in child processes of this program (it
// re-runs itself in a role) and, for install, remove and service mode,
// against the prefix's real SCM. The RPC server is the fake one: Wine lets a
// second server take a taken endpoint, so "endpoint in use" is simulated.
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <wil/resource.h>

#include "ChildProcess.h"
#include "ExpectedOutput.h"
#include "FakeRpcServer.h"
#include "HostApiRecorder.h"
#include "ScopedPlatformCalls.h"
#include "ScmHelpers.h"
#include "ServiceLock.h"
#include "ServiceMessages.h"
#include "ServiceProgram.h"
#include "UserTexts.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::Narrow;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;
using fptest::ThisProgramPath;

constexpr wchar_t kRoleConsole[] = L"console";
constexpr wchar_t kRoleServiceConnectFails[] = L"service-connect-fails";
constexpr wchar_t kRoleServiceHoldsLock[] = L"service-holds-lock";
constexpr wchar_t kRoleRunProgram[] = L"run-program";
constexpr wchar_t kRoleInstallFromPath[] = L"install-from-path";
constexpr wchar_t kRoleSlowStopService[] = L"slow-stop-service";

// What a taken endpoint makes RpcServerConnect return on Windows.
constexpr DWORD kEndpointTaken = RPC_S_DUPLICATE_ENDPOINT;
// How long a call held in the service goes on holding ServiceLock: far
// longer than a test waits for the service's process to end.
constexpr DWORD kHeldCallBound = 120000;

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

// The line of the provider's unregistration, which only the service
// object's destruction writes.
std::string UnregisterLine() { return "unregister " + std::to_string(HostApiRecorder::kFakeEventHandle); }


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
    // that the SCM did not start: keep the list short, and let the
    // processes wait out those seconds side by side.
    const std::vector<std::vector<std::wstring>> argumentLists = {{}, {L"install", L"-console"}};
    std::vector<std::unique_ptr<fptest::ChildProcess>> children;
    for (const auto& arguments : argumentLists) {
        children.push_back(std::make_unique<fptest::ChildProcess>());
        ASSERT_TRUE(children.back()->Start(RoleCommand(kRoleRunProgram, arguments)))
            << children.back()->StartFailure();
    }
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "no arguments" : "install -console");
        ASSERT_TRUE(children[i]->WaitForExit());
        EXPECT_EQ(children[i]->ExitCode(), 0u);
        EXPECT_EQ(children[i]->Output(),
                  Printed(UserText::DispatcherFailed, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + UsageText());
    }
}

struct ConsoleCase {
    const char* name;
    DWORD connectStatus;
    std::string output;
    DWORD exitCode;
    std::vector<std::string> records;
};

// Console mode: a failing RpcServerConnect prints its status, echoes the
// start line again and ends the process with the status, leaving the
// service object undestroyed (no unregistration); one that returns 0
// destroys the object and returns 0, with no usage text.
TEST(ConsoleMode, EndsAsRpcServerConnectReturns) {
    const std::string starting = "4: Starting Rpc Server..\n";
    const std::string startingEvent = EventLine(kLevelInformation, UserText::StartingRpcServer);
    const ConsoleCase cases[] = {
        {"connect fails", kEndpointTaken, starting + "RpcServerConnect returned: 0x6cc\n" + starting, kEndpointTaken,
         {startingEvent, startingEvent}},
        {"connect returns 0", 0, starting, 0, {startingEvent, UnregisterLine()}},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorFile mirror;
        const ProcessResult result =
            RunToEnd(RoleCommand(kRoleConsole, {std::to_wstring(c.connectStatus), Quoted(mirror.Path())}));
        ASSERT_TRUE(result.finished) << result.output;
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(mirror.Lines(), c.records);
    }
}

TEST(ServiceInstall, CutModulePathIsNeverRegistered) {
    KorHsaServiceCleanup cleanup;
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'p') + L"\\fpservice.exe";
    const ProcessResult result = RunToEnd(RoleCommand(kRoleInstallFromPath, {longPath}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(UserText::GetModuleFileNameFailed, ERROR_INSUFFICIENT_BUFFER));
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
    EXPECT_EQ(result.output, Printed(UserText::Installed, UserText::ServiceName));

    auto checkConfiguration = [&] {
        std::vector<BYTE> buffer = QueryKorHsaServiceConfig();
        ASSERT_FALSE(buffer.empty());
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), Quoted(path));
        EXPECT_EQ(std::wstring(config->lpDisplayName), UserText::ServiceName);
        EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
        EXPECT_TRUE(config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0');
    };
    checkConfiguration();

    result = RunToEnd(RoleCommand(kRoleInstallFromPath, {L"C:\\other\\fpservice.exe"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(UserText::CreateServiceFailed, ERROR_SERVICE_EXISTS));
    checkConfiguration();  // untouched

    result = RunToEnd(RoleCommand(kRoleRunProgram, {L"-remove"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(UserText::Removed, UserText::ServiceName));
    EXPECT_FALSE(OpenKorHsaService());

    result = RunToEnd(RoleCommand(kRoleRunProgram, {L"/REMOVE"}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, Printed(UserText::OpenServiceFailed, ERROR_SERVICE_DOES_NOT_EXIST));
}

// Under the real SCM: the worker's RpcServerConnect fails, the service stops
// with exit code 0 and logs only "HostedService in OnStop"; once the
// dispatcher has returned, the entry function destroys the object.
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
        EventLine(kLevelError, UserText::TryingToStart),
        StatusLine(SERVICE_START_PENDING, 0, 1),
        EventLine(kLevelInformation, UserText::InOnStart),
        StatusLine(SERVICE_RUNNING, 0, 0),
        StatusLine(SERVICE_STOP_PENDING, 0, 2),
        EventLine(kLevelInformation, UserText::InOnStop),
        StatusLine(SERVICE_STOPPED, 0, 0),
        UnregisterLine(),
    };
    // The process may still be on its way out.
    EXPECT_TRUE(fptest::WaitUntil([&] { return mirror.Lines() == expected; }, kServiceProcessExitBound));
    EXPECT_EQ(mirror.Lines(), expected);
}

// A call that holds ServiceLock and never returns (here the worker, which
// takes the lock as it starts to listen) must not keep a service that has
// reported SERVICE_STOPPED alive: its process ends, with exit code 0. The
// retirement of the lock finds its bound passed as soon as it waits, if it
// waits no longer than kServiceLockRetireBoundMs (ServiceLockTest holds a
// retirement to a real bound).
TEST(ServiceMode, StoppedServiceEndsWhileACallHoldsServiceLock) {
    KorHsaServiceCleanup cleanup;
    const std::wstring heldName = L"Global\\FpServiceHeldCall" + std::to_wstring(GetCurrentProcessId());
    wil::unique_event held(CreateEventW(nullptr, TRUE, FALSE, heldName.c_str()));
    ASSERT_TRUE(held);
    wil::unique_schandle service =
        CreateKorHsaService(RoleCommand(kRoleServiceHoldsLock, {heldName}));
    ASSERT_TRUE(service) << GetLastError();
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status));
    wil::unique_handle process = OpenServiceProcess(service.get());
    ASSERT_TRUE(process);
    ASSERT_EQ(WaitForSingleObject(held.get(), kServiceProcessExitBound), static_cast<DWORD>(WAIT_OBJECT_0));

    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, &status));
    ASSERT_EQ(WaitForSingleObject(process.get(), kServiceProcessExitBound), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the stopped service's process is still running";
    DWORD exitCode = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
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
        {"stops", SERVICE_STOPPED, UserText::Stopped},
        {"goes back to running", SERVICE_RUNNING, UserText::FailedToStop},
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
        const std::string stopping = Printed(UserText::Stopping, UserText::ServiceName);
        const std::string dot = Narrow(UserText::StoppingDot);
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
                  Printed(c.outcome, UserText::ServiceName) + Printed(UserText::Removed, UserText::ServiceName));

        if (c.stateAfterStop != SERVICE_STOPPED) {
            // Marked for deletion but running. Windows takes a stop through
            // the handle opened before the removal; Wine's SCM refuses it
            // (0x425) and ends the service's process itself. Either way the
            // process must be gone below.
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        }
        EXPECT_EQ(WaitForSingleObject(process.get(), kServiceProcessExitBound), static_cast<DWORD>(WAIT_OBJECT_0));
        service.reset();
        // The SCM deletes a service marked for deletion once it has seen its
        // process end, which under load comes a moment after the process is
        // gone: wait for it, bounded.
        EXPECT_TRUE(fptest::WaitUntil([] { return !OpenKorHsaService(); }, kServiceProcessExitBound));
    }
}

// -install and -remove run in this process, with the SCM calls journalled;
// the SCM is the prefix's own unless a case makes a call fail.
std::string RunProgramHere(const wchar_t* option, std::vector<std::string>* scmCalls, HostApiOptions options = {}) {
    HostApiRecorder recorder(std::move(options));
    wchar_t program[] = L"fpservice.exe";
    std::wstring optionText = option;
    wchar_t* programArgs[] = {program, optionText.data()};
    ::testing::internal::CaptureStdout();
    const int exitCode = RunServiceProgram(2, programArgs);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 0);
    *scmCalls = recorder.ScmCalls();
    return output;
}

struct DispatcherCase {
    const char* name;
    HostApiOptions options;
    std::string beforeUsage;
    std::vector<DWORD> states;
};

// Service mode: whether the dispatcher fails or returns after the service
// has stopped, the entry function destroys the service object and then
// prints its usage text.
TEST(ServiceModeHere, UsageTextFollowsEveryReturnOfTheDispatcher) {
    HostApiOptions runs;
    runs.dispatchStartThenStop = true;
    HostApiOptions fails;
    fails.dispatcherError = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    const DispatcherCase cases[] = {
        {"returns after the stop", runs, "",
         {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}},
        {"fails", fails, Printed(UserText::DispatcherFailed, 0x427), {}},
    };
    for (const DispatcherCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRpcServer::Reset(0);
        auto releaseServer = wil::scope_exit([] { FakeRpcServer::Release(); });
        HostApiRecorder recorder(c.options);
        wchar_t program[] = L"fpservice.exe";
        wchar_t* programArgs[] = {program};
        ::testing::internal::CaptureStdout();
        const int exitCode = RunServiceProgram(1, programArgs);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.beforeUsage + UsageText());
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(recorder.Unregistered(), std::vector<REGHANDLE>{HostApiRecorder::kFakeEventHandle});
        std::vector<DWORD> states;
        for (const StatusReport& report : recorder.Reports()) {
            states.push_back(report.status.dwCurrentState);
        }
        EXPECT_EQ(states, c.states);
        if (!c.states.empty()) {
            // The worker is in Connect before the next case resets the fake.
            EXPECT_TRUE(FakeRpcServer::WaitForConnect());
        }
    }
}

struct ManagerCase {
    const char* name;
    const wchar_t* option;
    DWORD openManagerError;
    std::string output;
    std::vector<std::string> scmCalls;
};

// The rights that -install and -remove ask of the SCM, and what a refused
// manager gives (an account without administrator rights on Windows).
TEST(ScmAccess, InstallAndRemoveAskTheirRightsAndReportARefusedManager) {
    const ManagerCase cases[] = {
        {"install", L"-install", 0, Printed(UserText::Installed, UserText::ServiceName),
         {"OpenSCManagerW 0x3", "CreateServiceW 0x4"}},
        {"install refused", L"-install", ERROR_ACCESS_DENIED, "OpenSCManager failed w/err 0x00000005\n",
         {"OpenSCManagerW 0x3"}},
        {"remove refused", L"-remove", ERROR_ACCESS_DENIED, "OpenSCManager failed w/err 0x00000005\n",
         {"OpenSCManagerW 0x1"}},
    };
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.name);
        KorHsaServiceCleanup cleanup;
        HostApiOptions options;
        options.openManagerError = c.openManagerError;
        std::vector<std::string> scmCalls;
        EXPECT_EQ(RunProgramHere(c.option, &scmCalls, options), c.output);
        EXPECT_EQ(scmCalls, c.scmCalls);
        EXPECT_EQ(static_cast<bool>(OpenKorHsaService()), c.openManagerError == 0);
    }
}

struct RemoveCase {
    const char* name;
    ScmAnswer stop;
    std::vector<ScmAnswer> queries;
    // What a refused deletion prints; null: the deletion succeeds.
    const char* deleteFailure;
    // The outcome line after "Stopping" and its dots; null: no stop line.
    const wchar_t* outcome;
    size_t dots;
    // The calls after OpenSCManagerW and OpenServiceW.
    std::vector<std::string> scmCalls;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveTable : public ::testing::TestWithParam<RemoveCase> {};

// -remove against a registered KorHsaService whose stop is scripted: a
// second's pause before every look, a dot for every look that finds it still
// stopping, and the outcome from the last look that succeeded (or from the
// stop request itself when none did).
TEST_P(RemoveTable, StopsLooksAndRemoves) {
    const RemoveCase& c = GetParam();
    KorHsaServiceCleanup cleanup;
    ASSERT_TRUE(CreateKorHsaService(L"\"C:\\fp\\never-started.exe\"")) << GetLastError();
    HostApiOptions options;
    options.scriptStop = true;
    options.stopAnswer = c.stop;
    options.queryAnswers = c.queries;
    options.deleteServiceError = c.deleteFailure != nullptr ? ERROR_SERVICE_MARKED_FOR_DELETE : 0;
    std::vector<std::string> scmCalls;
    const std::string output = RunProgramHere(L"-remove", &scmCalls, options);

    std::string expected;
    if (c.outcome != nullptr) {
        expected = Printed(UserText::Stopping, UserText::ServiceName) + std::string(c.dots, '.') +
                   Printed(c.outcome, UserText::ServiceName);
    }
    expected += c.deleteFailure != nullptr ? c.deleteFailure : Printed(UserText::Removed, UserText::ServiceName);
    EXPECT_EQ(output, expected);
    std::vector<std::string> expectedCalls = {"OpenSCManagerW 0x1", "OpenServiceW 0x10024"};
    expectedCalls.insert(expectedCalls.end(), c.scmCalls.begin(), c.scmCalls.end());
    EXPECT_EQ(scmCalls, expectedCalls);
    EXPECT_EQ(static_cast<bool>(OpenKorHsaService()), c.deleteFailure != nullptr);
}

constexpr DWORD kPending = SERVICE_STOP_PENDING, kStoppedState = SERVICE_STOPPED, kRunningState = SERVICE_RUNNING;
constexpr ScmAnswer kNotActive = {ERROR_SERVICE_NOT_ACTIVE, kStoppedState};
constexpr ScmAnswer kQueryFails = {ERROR_ACCESS_DENIED, 0};
constexpr ScmAnswer Succeeds(DWORD state) { return {0, state}; }

const RemoveCase kRemoveCases[] = {
    {"NotRunning", kNotActive, {}, nullptr, nullptr, 0, {"ControlService 0x1", "DeleteService"}},
    {"StoppedAtTheFirstLook", Succeeds(kPending), {Succeeds(kStoppedState)}, nullptr, UserText::Stopped, 0,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "DeleteService"}},
    {"StoppedAtTheThirdLook", Succeeds(kPending), {Succeeds(kPending), Succeeds(kPending), Succeeds(kStoppedState)},
     nullptr, UserText::Stopped, 2,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "Sleep 0x3e8", "QueryServiceStatus", "Sleep 0x3e8",
      "QueryServiceStatus", "DeleteService"}},
    {"BackToRunning", Succeeds(kPending), {Succeeds(kPending), Succeeds(kRunningState)}, nullptr,
     UserText::FailedToStop, 1,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "Sleep 0x3e8", "QueryServiceStatus",
      "DeleteService"}},
    // The last look that succeeded saw STOP_PENDING: neither the stop
    // request's STOPPED nor the failed look's record counts.
    {"LookFailsAfterAPendingLook", Succeeds(kStoppedState), {Succeeds(kPending), kQueryFails}, nullptr,
     UserText::FailedToStop, 1,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "Sleep 0x3e8", "QueryServiceStatus",
      "DeleteService"}},
    // No look succeeded: the stop request's state stands.
    {"FirstLookFailsAfterAPendingStop", Succeeds(kPending), {kQueryFails}, nullptr, UserText::FailedToStop, 0,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "DeleteService"}},
    {"FirstLookFailsAfterAStoppedStop", Succeeds(kStoppedState), {kQueryFails}, nullptr, UserText::Stopped, 0,
     {"ControlService 0x1", "Sleep 0x3e8", "QueryServiceStatus", "DeleteService"}},
    {"DeleteFails", kNotActive, {}, "DeleteService failed w/err 0x00000430\n", nullptr, 0,
     {"ControlService 0x1", "DeleteService"}},
};

INSTANTIATE_TEST_SUITE_P(ServiceRemove, RemoveTable, ::testing::ValuesIn(kRemoveCases),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// The RPC server of the service-holds-lock role: it takes ServiceLock as a
// call would, says so through a named event, and never lets go while the
// process lives. The role's retirement of the lock does not wait out its
// bound (HostApiOptions::retirementBoundPassesAtOnce).
namespace HeldCall {
const wchar_t* s_heldEventName = nullptr;

DWORD ConnectAndHoldServiceLock() {
    CServiceLockScope call;
    wil::unique_event held(OpenEventW(EVENT_MODIFY_STATE, FALSE, s_heldEventName));
    if (!call.Entered() || !held) {
        return ERROR_INVALID_STATE;
    }
    SetEvent(held.get());
    Sleep(kHeldCallBound);
    return 0;
}
}  // namespace HeldCall

int RunRole(int argc, wchar_t** argv) {
    const std::wstring role = argv[1];
    if (role == kRoleConsole && argc >= 4) {
        const DWORD connectStatus = wcstoul(argv[2], nullptr, 10);
        HostApiOptions options;
        options.mirrorPath = argv[3];
        HostApiRecorder recorder(options);
        FakeRpcServer::Reset(connectStatus);
        if (connectStatus == 0) {
            FakeRpcServer::Release();  // Connect returns 0 at once
        }
        wchar_t console[] = L"-console";
        wchar_t* programArgs[] = {argv[0], console};
        return RunServiceProgram(2, programArgs);
    }
    // The role word has no option prefix: the entry function takes it for
    // the service mode.
    if (role == kRoleServiceConnectFails && argc >= 3) {
        HostApiOptions options;
        options.forwardToPlatform = true;
        options.mirrorPath = argv[2];
        HostApiRecorder recorder(options);
        FakeRpcServer::Reset(kEndpointTaken);
        return RunServiceProgram(argc, argv);
    }
    if (role == kRoleServiceHoldsLock && argc >= 3) {
        HostApiOptions options;
        options.forwardToPlatform = true;
        options.retirementBoundPassesAtOnce = true;
        HostApiRecorder recorder(options);
        HeldCall::s_heldEventName = argv[2];
        RpcServerCalls holdingServer = FakeRpcServer::Calls();
        holdingServer.Connect = HeldCall::ConnectAndHoldServiceLock;
        ScopedPlatformCalls<RpcServerSeam, RpcServerCalls> installed(holdingServer);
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
