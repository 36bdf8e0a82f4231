// The service framework driven in-process: ServiceMain and ControlHandler
// called as the SCM's dispatcher would, status reports and ETW events
// captured through the platform-call table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include <wil/resource.h>

#include "FakeRpcServer.h"
#include "HostApiRecorder.h"
#include "LockWaiters.h"
#include "RpcServerCalls.h"
#include "SampleService.h"
#include "ScopedPlatformCalls.h"
#include "ServiceBase.h"
#include "ServiceBaseProbe.h"
#include "ServiceLock.h"
#include "ServiceMessages.h"
#include "UserTexts.h"

namespace {

constexpr DWORD kTestControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;
constexpr DWORD kThrownError = ERROR_ACCESS_DENIED;
constexpr DWORD kBound = 10000;

enum class Raise { Nothing, Dword, Other };

// A service that accepts pause and continue and whose hooks throw on demand.
class CTestService : public CServiceBase {
public:
    struct Hooks {
        Raise onStart = Raise::Nothing;
        Raise onStop = Raise::Nothing;
        Raise onPause = Raise::Nothing;
        Raise onContinue = Raise::Nothing;
        Raise onShutdown = Raise::Nothing;
    };

    explicit CTestService(Hooks hooks) : CServiceBase(L"TestService", kTestControlsAccepted), m_hooks(hooks) {}

    int stopCalls = 0;
    // Runs inside OnStop, with the number of this OnStop call.
    std::function<void(int)> whileStopping;

protected:
    void OnStart(DWORD, LPWSTR*) override { RaiseAs(m_hooks.onStart); }
    void OnStop() override {
        const int call = ++stopCalls;
        if (whileStopping) {
            whileStopping(call);
        }
        RaiseAs(m_hooks.onStop);
    }
    void OnPause() override { RaiseAs(m_hooks.onPause); }
    void OnContinue() override { RaiseAs(m_hooks.onContinue); }
    void OnShutdown() override { RaiseAs(m_hooks.onShutdown); }

private:
    static void RaiseAs(Raise raise) {
        if (raise == Raise::Dword) {
            throw DWORD{kThrownError};
        }
        if (raise == Raise::Other) {
            // The same number, but not a DWORD: only the catch-all takes it.
            throw static_cast<int>(kThrownError);
        }
    }

    Hooks m_hooks;
};

// Makes `service` the instance that the dispatcher entry points act on.
class InstanceScope {
public:
    explicit InstanceScope(CServiceBase* service) { CServiceBase::s_instance = service; }
    ~InstanceScope() { CServiceBase::s_instance = nullptr; }
};

void StartThroughDispatcher() {
    wchar_t name[] = L"KorHsaService";
    LPWSTR argv[] = {name};
    CServiceBase::ServiceMain(1, argv);
}

// A stop request from the SCM's dispatcher, on a thread of its own.
wil::unique_handle StopOnAnotherThread() {
    return wil::unique_handle(CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
            return 0;
        },
        nullptr, 0, nullptr));
}

wil::unique_event NewEvent() { return wil::unique_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Expected check point: exactly 0, or the k-th number taken from the
// process-wide counter since the test began.
constexpr int kZero = -1;

struct ExpectedReport {
    DWORD state;
    DWORD exitCode;
    int checkPoint;
};

struct ExpectedEvent {
    UCHAR level;
    std::wstring text;
};

void ExpectReports(const std::vector<StatusReport>& reports, const std::vector<ExpectedReport>& expected,
                   DWORD controlsAccepted) {
    ASSERT_EQ(reports.size(), expected.size());
    DWORD firstCheckPoint = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        const SERVICE_STATUS& status = reports[i].status;
        EXPECT_EQ(reports[i].handle, HostApiRecorder::kFakeStatusHandle);
        EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(status.dwControlsAccepted, controlsAccepted);
        EXPECT_EQ(status.dwCurrentState, expected[i].state);
        EXPECT_EQ(status.dwWin32ExitCode, expected[i].exitCode);
        EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
        EXPECT_EQ(status.dwWaitHint, 0u);
        if (expected[i].checkPoint == kZero) {
            EXPECT_EQ(status.dwCheckPoint, 0u);
        } else {
            if (firstCheckPoint == 0) {
                firstCheckPoint = status.dwCheckPoint - expected[i].checkPoint;
                EXPECT_GE(firstCheckPoint, 1u);
            }
            EXPECT_EQ(status.dwCheckPoint, firstCheckPoint + expected[i].checkPoint);
        }
    }
}

void ExpectEvents(const std::vector<EventRecord>& events, const std::vector<ExpectedEvent>& expected) {
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].handle, HostApiRecorder::kFakeEventHandle);
        EXPECT_EQ(events[i].keyword, 0u);
        EXPECT_EQ(events[i].level, expected[i].level);
        EXPECT_EQ(events[i].text, expected[i].text);
    }
}

std::wstring ErrorLine(PCWSTR operation, DWORD error) {
    wchar_t text[kLogErrorBufferUnits];
    _snwprintf_s(text, _countof(text), _TRUNCATE, L"%s failed w/err 0x%08lx", operation, error);
    return text;
}

const ExpectedEvent kTryingToStart = {kLevelError, UserText::TryingToStart};

struct StateCase {
    const char* name;
    CTestService::Hooks hooks;
    std::vector<DWORD> controls;
    std::vector<ExpectedReport> reports;
    std::vector<ExpectedEvent> events;
    int stopCalls;
};

std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }

class ServiceStateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(ServiceStateTable, ReportsAndEvents) {
    const StateCase& c = GetParam();
    HostApiRecorder recorder;
    {
        CTestService service(c.hooks);
        InstanceScope instance(&service);
        StartThroughDispatcher();
        for (DWORD control : c.controls) {
            CServiceBase::ControlHandler(control);
        }
        EXPECT_EQ(service.stopCalls, c.stopCalls);
    }
    ExpectReports(recorder.Reports(), c.reports, kTestControlsAccepted);
    ExpectEvents(recorder.Events(), c.events);
    EXPECT_EQ(recorder.Unregistered(), std::vector<REGHANDLE>{HostApiRecorder::kFakeEventHandle});
}

constexpr DWORD kStopped = SERVICE_STOPPED, kStartPending = SERVICE_START_PENDING, kRunning = SERVICE_RUNNING,
                kStopPending = SERVICE_STOP_PENDING, kPausePending = SERVICE_PAUSE_PENDING, kPaused = SERVICE_PAUSED,
                kContinuePending = SERVICE_CONTINUE_PENDING;

// A normal start followed by a stop, as the service control manager sees it.
const std::vector<ExpectedReport> kStartThenStopReports = {
    {kStartPending, 0, 0}, {kRunning, 0, kZero}, {kStopPending, 0, 1}, {kStopped, 0, kZero}};

const StateCase kStateCases[] = {
    {"StartThenStop", {}, {SERVICE_CONTROL_STOP},
     kStartThenStopReports,
     {kTryingToStart}, 1},
    {"OnStartThrowsDword", {Raise::Dword}, {},
     {{kStartPending, 0, 0}, {kStopped, kThrownError, kZero}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationStart, kThrownError)}}, 0},
    {"OnStartThrowsOther", {Raise::Other}, {},
     {{kStartPending, 0, 0}, {kStopped, 0, kZero}},
     {kTryingToStart, {kLevelError, UserText::FailedToStart}}, 0},
    {"OnStopThrowsDwordWhileRunning", {Raise::Nothing, Raise::Dword}, {SERVICE_CONTROL_STOP},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kStopPending, 0, 1}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationStop, kThrownError)}}, 1},
    {"OnStopThrowsOtherWhileRunning", {Raise::Nothing, Raise::Other}, {SERVICE_CONTROL_STOP},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kStopPending, 0, 1}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, UserText::FailedToStopEvent}}, 1},
    // A stop that fails while paused goes back to PAUSED, which takes a
    // check point like a pending state.
    {"OnStopThrowsDwordWhilePaused", {Raise::Nothing, Raise::Dword}, {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kPaused, 0, 2},
      {kStopPending, 0, 3}, {kPaused, 0, 4}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationStop, kThrownError)}}, 1},
    {"OnStopThrowsOtherWhilePaused", {Raise::Nothing, Raise::Other}, {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kPaused, 0, 2},
      {kStopPending, 0, 3}, {kPaused, 0, 4}},
     {kTryingToStart, {kLevelError, UserText::FailedToStopEvent}}, 1},
    {"PauseThenContinue", {}, {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kPaused, 0, 2},
      {kContinuePending, 0, 3}, {kRunning, 0, kZero}},
     {kTryingToStart}, 0},
    {"OnPauseThrowsDword", {Raise::Nothing, Raise::Nothing, Raise::Dword}, {SERVICE_CONTROL_PAUSE},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationPause, kThrownError)}}, 0},
    {"OnPauseThrowsOther", {Raise::Nothing, Raise::Nothing, Raise::Other}, {SERVICE_CONTROL_PAUSE},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, UserText::FailedToPause}}, 0},
    {"OnContinueThrowsDword", {Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Dword},
     {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kPaused, 0, 2},
      {kContinuePending, 0, 3}, {kPaused, 0, 4}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationContinue, kThrownError)}}, 0},
    {"OnContinueThrowsOther", {Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Other},
     {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kPausePending, 0, 1}, {kPaused, 0, 2},
      {kContinuePending, 0, 3}, {kPaused, 0, 4}},
     {kTryingToStart, {kLevelError, UserText::FailedToResume}}, 0},
    {"InterrogateAndUnknownControlsReportNothing", {},
     {SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PARAMCHANGE, 0x80, 0xFFFFFFFF},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}},
     {kTryingToStart}, 0},
    {"ShutdownStopsAtOnce", {}, {SERVICE_CONTROL_SHUTDOWN},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kStopped, 0, kZero}},
     {kTryingToStart}, 0},
    {"OnShutdownThrowsDword", {Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Dword},
     {SERVICE_CONTROL_SHUTDOWN},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationShutdown, kThrownError)}}, 0},
    {"OnShutdownThrowsOther", {Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Nothing, Raise::Other},
     {SERVICE_CONTROL_SHUTDOWN},
     {{kStartPending, 0, 0}, {kRunning, 0, kZero}},
     {kTryingToStart, {kLevelError, UserText::FailedToShutDown}}, 0},
    // Once STOPPED is out, nothing more is done or reported.
    {"RequestsAfterStoppedAreDropped", {},
     {SERVICE_CONTROL_STOP, SERVICE_CONTROL_STOP, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE,
      SERVICE_CONTROL_SHUTDOWN},
     kStartThenStopReports,
     {kTryingToStart}, 1},
    {"StopAfterFailedStartIsDropped", {Raise::Dword}, {SERVICE_CONTROL_STOP},
     {{kStartPending, 0, 0}, {kStopped, kThrownError, kZero}},
     {kTryingToStart, {kLevelError, ErrorLine(UserText::OperationStart, kThrownError)}}, 0},
};

INSTANTIATE_TEST_SUITE_P(Framework, ServiceStateTable, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(ServiceFramework, CheckPointsRunOnAcrossOperations) {
    HostApiRecorder recorder;
    CTestService service({});
    InstanceScope instance(&service);
    StartThroughDispatcher();
    CServiceBase::ControlHandler(SERVICE_CONTROL_PAUSE);
    CServiceBase::ControlHandler(SERVICE_CONTROL_CONTINUE);
    CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    std::vector<DWORD> pendingCheckPoints;
    for (const StatusReport& report : recorder.Reports()) {
        if (report.status.dwCheckPoint != 0) {
            pendingCheckPoints.push_back(report.status.dwCheckPoint);
        }
    }
    ASSERT_EQ(pendingCheckPoints.size(), 5u);  // start, pause, paused, continue, stop
    for (size_t i = 1; i < pendingCheckPoints.size(); ++i) {
        EXPECT_EQ(pendingCheckPoints[i], pendingCheckPoints[i - 1] + 1);
    }
}

TEST(ServiceFramework, ControlsWithoutInstanceDoNothing) {
    HostApiRecorder recorder;
    CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    StartThroughDispatcher();
    EXPECT_TRUE(recorder.Reports().empty());
    EXPECT_TRUE(recorder.Events().empty());
}

TEST(ServiceFramework, LogErrorCutsLongTextTo259Characters) {
    HostApiRecorder recorder;
    CTestService service({});
    const std::wstring operation(300, L'x');
    service.LogError(operation.c_str(), kThrownError);
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, kLevelError);
    EXPECT_EQ(events[0].text, operation.substr(0, kLogErrorBufferUnits - 1));
}

TEST(ServiceFramework, LogErrorFormatsOperationAndError) {
    HostApiRecorder recorder;
    CTestService service({});
    service.LogError(UserText::OperationStart, 5);
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, L"Service Start failed w/err 0x00000005");
}

// Two stops at once: the second waits for the first and then finds the
// service stopped. The first is held inside OnStop until the second has
// either had to wait for the operation lock or, with nothing to order the
// two, run through a stop of its own.
TEST(ServiceFramework, StopRacingAStopWaitsForItAndIsDropped) {
    HostApiRecorder recorder;
    CTestService service({});
    InstanceScope instance(&service);
    StartThroughDispatcher();
    wil::unique_handle secondStop;
    bool secondWaited = false;
    service.whileStopping = [&](int call) {
        if (call != 1) {
            return;
        }
        secondStop = StopOnAnotherThread();
        if (secondStop) {
            secondWaited = fptest::WaitForCriticalSectionWaiters(ServiceBaseProbe::OperationLockOf(service), 1,
                                                                 kBound, secondStop.get());
        }
    };
    CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    ASSERT_TRUE(secondStop);
    ASSERT_EQ(WaitForSingleObject(secondStop.get(), kBound), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(secondWaited) << "the second stop did not wait for the first";
    EXPECT_EQ(service.stopCalls, 1);
    ExpectReports(recorder.Reports(), kStartThenStopReports, kTestControlsAccepted);
}

TEST(ServiceFramework, RegisterHandlerFailureDoesNotStartAndLogs) {
    HostApiOptions options;
    options.registerHandlerError = ERROR_SERVICE_DOES_NOT_EXIST;
    HostApiRecorder recorder(options);
    FakeRpcServer::Reset(0);
    {
        CSampleService service;
        InstanceScope instance(&service);
        StartThroughDispatcher();
    }
    EXPECT_TRUE(recorder.Reports().empty());
    ExpectEvents(recorder.Events(), {{kLevelError, ErrorLine(OperationName::RegisterHandler, ERROR_SERVICE_DOES_NOT_EXIST)}});
    EXPECT_EQ(FakeRpcServer::ConnectCalls(), 0);
}

class SampleServiceTest : public ::testing::Test {
protected:
    void SetUp() override { FakeRpcServer::Reset(0); }
    void TearDown() override { FakeRpcServer::Release(); }
};

TEST_F(SampleServiceTest, RegistersProviderAndUnregistersIt) {
    HostApiRecorder recorder;
    {
        CSampleService service;
        const GUID provider = recorder.RegisteredProvider();
        EXPECT_TRUE(IsEqualGUID(provider, kEventProviderGuid));
        EXPECT_FALSE(recorder.RegisteredWithCallback());
        EXPECT_TRUE(recorder.Unregistered().empty());
    }
    EXPECT_EQ(recorder.Unregistered(), std::vector<REGHANDLE>{HostApiRecorder::kFakeEventHandle});
}

TEST_F(SampleServiceTest, StartRunsServerOnWorkerAndStopWithdrawsIt) {
    HostApiRecorder recorder;
    {
        CSampleService service;
        InstanceScope instance(&service);
        StartThroughDispatcher();
        ASSERT_TRUE(FakeRpcServer::WaitForConnect());
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
        EXPECT_EQ(FakeRpcServer::DisconnectCalls(), 1);
    }
    ExpectReports(recorder.Reports(),
                  kStartThenStopReports,
                  kServiceControlsAccepted);
    ExpectEvents(recorder.Events(), {kTryingToStart,
                                     {kLevelInformation, UserText::InOnStart},
                                     {kLevelInformation, UserText::InOnStop}});
    EXPECT_EQ(FakeRpcServer::ConnectCalls(), 1);
}

TEST_F(SampleServiceTest, ShutdownReportsStoppedWithoutWithdrawingServer) {
    HostApiRecorder recorder;
    {
        CSampleService service;
        InstanceScope instance(&service);
        StartThroughDispatcher();
        // The worker is in Connect before the shutdown, so that it cannot
        // count into a later test of the same process.
        ASSERT_TRUE(FakeRpcServer::WaitForConnect());
        CServiceBase::ControlHandler(SERVICE_CONTROL_SHUTDOWN);
    }
    ExpectReports(recorder.Reports(), {{kStartPending, 0, 0}, {kRunning, 0, kZero}, {kStopped, 0, kZero}},
                  kServiceControlsAccepted);
    ExpectEvents(recorder.Events(), {kTryingToStart, {kLevelInformation, UserText::InOnStart}});
    EXPECT_EQ(FakeRpcServer::DisconnectCalls(), 0);
}

TEST_F(SampleServiceTest, CreateThreadpoolWorkFailureStillRunsAndStops) {
    HostApiOptions options;
    options.failCreateThreadpoolWork = true;
    HostApiRecorder recorder(options);
    {
        CSampleService service;
        InstanceScope instance(&service);
        StartThroughDispatcher();
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    }
    ExpectReports(recorder.Reports(),
                  kStartThenStopReports,
                  kServiceControlsAccepted);
    ExpectEvents(recorder.Events(), {kTryingToStart,
                                     {kLevelInformation, UserText::InOnStart},
                                     {kLevelError, UserText::CreateWorkFailed},
                                     {kLevelInformation, UserText::InOnStop}});
    EXPECT_EQ(FakeRpcServer::ConnectCalls(), 0);
    EXPECT_EQ(FakeRpcServer::DisconnectCalls(), 1);
}

// The worker's failed RpcServerConnect stops the service while Start still
// has RUNNING to report. Start is held right after it has submitted the work
// item, until the worker's Stop has either had to wait for the operation
// lock or, with nothing to order the two, reported STOP_PENDING: no
// STOP_PENDING may come before RUNNING.
TEST_F(SampleServiceTest, WorkerConnectFailureStopsAfterStartHasReported) {
    FakeRpcServer::Reset(RPC_S_DUPLICATE_ENDPOINT);
    HostApiRecorder recorder;
    wil::unique_event stopPending = NewEvent();
    recorder.OnReport([&](const SERVICE_STATUS& status) {
        if (status.dwCurrentState == SERVICE_STOP_PENDING) {
            SetEvent(stopPending.get());
        }
    });
    bool workerWaited = false;
    CSampleService* started = nullptr;
    recorder.OnWorkSubmitted([&] {
        workerWaited = fptest::WaitForCriticalSectionWaiters(ServiceBaseProbe::OperationLockOf(*started), 1, kBound,
                                                             stopPending.get());
    });
    {
        CSampleService service;
        started = &service;
        InstanceScope instance(&service);
        StartThroughDispatcher();
        ASSERT_TRUE(recorder.WaitForState(SERVICE_STOPPED));
        // A stop from the SCM after that is dropped: OnStop ran once.
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    }
    EXPECT_TRUE(workerWaited) << "the worker's stop did not wait for Start";
    ExpectReports(recorder.Reports(),
                  kStartThenStopReports,
                  kServiceControlsAccepted);
    // The failing status itself is neither logged nor reported.
    ExpectEvents(recorder.Events(), {kTryingToStart,
                                     {kLevelInformation, UserText::InOnStart},
                                     {kLevelInformation, UserText::InOnStop}});
    EXPECT_EQ(FakeRpcServer::DisconnectCalls(), 1);
}

// A server whose start gives up late: Connect waits until released, then
// fails as a taken endpoint does.
wil::unique_event s_lateConnectEntered;
wil::unique_event s_lateConnectReleased;
DWORD LateFailingConnect() {
    SetEvent(s_lateConnectEntered.get());
    WaitForSingleObject(s_lateConnectReleased.get(), kBound);
    return RPC_S_DUPLICATE_ENDPOINT;
}
void NothingToDisconnect() {}

// A stop withdraws the server, the dispatcher returns and the service object
// is destroyed; only then does the worker's RpcServerConnect fail. The
// worker must leave the object that is gone alone: another service object
// stands at its address by then, one that counts its stops.
TEST_F(SampleServiceTest, ConnectFailingAfterTheServiceIsGoneStopsNothing) {
    s_lateConnectEntered = NewEvent();
    s_lateConnectReleased = NewEvent();
    const RpcServerCalls lateFailing = {LateFailingConnect, NothingToDisconnect};
    const ScopedPlatformCalls<RpcServerSeam, RpcServerCalls> installed(lateFailing);
    auto releaseConnect = wil::scope_exit([] { SetEvent(s_lateConnectReleased.get()); });
    HostApiRecorder recorder;
    alignas(CSampleService) alignas(CTestService) unsigned char storage[std::max(sizeof(CSampleService),
                                                                                 sizeof(CTestService))];
    auto* service = new (storage) CSampleService;
    {
        InstanceScope instance(service);
        StartThroughDispatcher();
        ASSERT_EQ(WaitForSingleObject(s_lateConnectEntered.get(), kBound), static_cast<DWORD>(WAIT_OBJECT_0));
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    }
    const PTP_WORK work = recorder.SubmittedWork();
    service->~CSampleService();
    auto* successor = new (storage) CTestService({});
    releaseConnect.release();
    SetEvent(s_lateConnectReleased.get());
    ASSERT_NE(work, nullptr);
    WaitForThreadpoolWorkCallbacks(work, FALSE);
    EXPECT_EQ(successor->stopCalls, 0) << "the worker stopped an object at the address of the service that is gone";
    successor->~CTestService();
}

TEST_F(SampleServiceTest, ConsoleEchoPrintsLevelAndText) {
    HostApiRecorder recorder;
    CSampleService service;
    service.EnableConsoleEcho();
    ::testing::internal::CaptureStdout();
    service.LogEvent(UserText::InOnStart, kLevelInformation);
    service.LogEvent(UserText::CreateWorkFailed, kLevelError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "4: HostedService in OnStart\n2: CreateThreadpoolWork failed\n");
    ExpectEvents(recorder.Events(), {{kLevelInformation, UserText::InOnStart}, {kLevelError, UserText::CreateWorkFailed}});
}

TEST_F(SampleServiceTest, NoEchoOutsideConsoleMode) {
    HostApiRecorder recorder;
    CSampleService service;
    ::testing::internal::CaptureStdout();
    service.LogEvent(UserText::InOnStart, kLevelInformation);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(recorder.Events().size(), 1u);
}

TEST_F(SampleServiceTest, EventRegisterFailureWritesNoEventsButStillEchoes) {
    HostApiOptions options;
    options.eventRegisterStatus = ERROR_ACCESS_DENIED;
    HostApiRecorder recorder(options);
    ::testing::internal::CaptureStdout();
    {
        CSampleService service;
        service.EnableConsoleEcho();
        service.LogEvent(UserText::StartingRpcServer, kLevelInformation);
        InstanceScope instance(&service);
        StartThroughDispatcher();
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Provider not registered. EventRegister failed with 5\n"
              "4: Starting Rpc Server..\n"
              "2: Service trying to start.\n"
              "4: HostedService in OnStart\n"
              "4: HostedService in OnStop\n");
    EXPECT_TRUE(recorder.Events().empty());
    EXPECT_TRUE(recorder.Unregistered().empty());
}

TEST_F(SampleServiceTest, InitialisesServiceLockWithSpinCount1024) {
    HostApiRecorder recorder;
    CSampleService service;
    EXPECT_EQ(recorder.LockSpinCounts(), std::vector<DWORD>{1024});
}

// Without ServiceLock the service still starts and stops; RPC calls then
// find no lock and act as on a null handle.
TEST_F(SampleServiceTest, LockInitialisationFailureIsLoggedAndConstructionGoesOn) {
    HostApiOptions options;
    options.lockInitializeError = ERROR_NOT_ENOUGH_MEMORY;
    HostApiRecorder recorder(options);
    {
        CSampleService service;
        ExpectEvents(recorder.Events(), {{kLevelError, UserText::LockInitFailed}});
        CServiceLockScope scope;
        EXPECT_FALSE(scope.Entered());
        InstanceScope instance(&service);
        StartThroughDispatcher();
        ASSERT_TRUE(FakeRpcServer::WaitForConnect());
        CServiceBase::ControlHandler(SERVICE_CONTROL_STOP);
    }
    ExpectReports(recorder.Reports(), kStartThenStopReports, kServiceControlsAccepted);
    EXPECT_EQ(recorder.Unregistered(), std::vector<REGHANDLE>{HostApiRecorder::kFakeEventHandle});
}

TEST_F(SampleServiceTest, ServiceLockLivesExactlyAsLongAsTheService) {
    HostApiRecorder recorder;
    {
        CSampleService service;
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
    }
    CServiceLockScope afterDestruction;
    EXPECT_FALSE(afterDestruction.Entered());
}

}  // namespace
