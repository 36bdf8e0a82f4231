// Device add: what the driver asks the framework for, field by field, and
// what a failure at each step leaves behind.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using umdfhost::FrameworkCall;

namespace {

struct FieldCheck {
    const char* Field;
    ULONG64 Actual;
    ULONG64 Expected;
};

void ExpectFields(const std::vector<FieldCheck>& checks) {
    for (const auto& check : checks) {
        EXPECT_EQ(check.Actual, check.Expected) << check.Field;
    }
}

ULONG64 Set(const void* pointer) {
    return pointer != nullptr ? 1 : 0;
}

ULONG64 Value(ULONG64 value) {
    return value;
}

TEST_F(DriverHostTest, IdleSettingsAreExactlyTheSystemManagedOnes) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& s = m_host.IdleSettings();
    ExpectFields({
        {"Size", s.Size, sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS)},
        {"IdleCaps (IdleCannotWakeFromS0)", Value(s.IdleCaps), 1},
        {"DxState (PowerDeviceD3)", Value(s.DxState), 4},
        {"IdleTimeout (IdleTimeoutDefaultValue)", s.IdleTimeout, 0},
        {"UserControlOfIdleSettings (IdleAllowUserControl)", Value(s.UserControlOfIdleSettings), 2},
        {"Enabled (WdfUseDefault)", Value(s.Enabled), 2},
        {"PowerUpIdleDeviceOnSystemWake (WdfUseDefault)", Value(s.PowerUpIdleDeviceOnSystemWake), 2},
        {"IdleTimeoutType (SystemManagedIdleTimeout)", Value(s.IdleTimeoutType), 1},
        {"ExcludeD3Cold (WdfUseDefault)", Value(s.ExcludeD3Cold), 2},
    });
}

TEST_F(DriverHostTest, QueueIsOneParallelPowerManagedDeviceControlQueue) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const WDF_IO_QUEUE_CONFIG& q = m_host.QueueConfig();
    ExpectFields({
        {"Size", q.Size, sizeof(WDF_IO_QUEUE_CONFIG)},
        {"DispatchType (WdfIoQueueDispatchParallel)", Value(q.DispatchType), WdfIoQueueDispatchParallel},
        {"PowerManaged (WdfUseDefault)", Value(q.PowerManaged), WdfUseDefault},
        {"AllowZeroLengthRequests", q.AllowZeroLengthRequests, FALSE},
        {"DefaultQueue", q.DefaultQueue, FALSE},
        {"NumberOfPresentedRequests (unlimited)", q.Settings.Parallel.NumberOfPresentedRequests, 0xFFFFFFFF},
        {"EvtIoDefault", Set(reinterpret_cast<void*>(q.EvtIoDefault)), 0},
        {"EvtIoRead", Set(reinterpret_cast<void*>(q.EvtIoRead)), 0},
        {"EvtIoWrite", Set(reinterpret_cast<void*>(q.EvtIoWrite)), 0},
        {"EvtIoDeviceControl", Set(reinterpret_cast<void*>(q.EvtIoDeviceControl)), 1},
        {"EvtIoInternalDeviceControl", Set(reinterpret_cast<void*>(q.EvtIoInternalDeviceControl)), 0},
        {"EvtIoStop", Set(reinterpret_cast<void*>(q.EvtIoStop)), 0},
        {"EvtIoResume", Set(reinterpret_cast<void*>(q.EvtIoResume)), 0},
        {"EvtIoCanceledOnQueue", Set(reinterpret_cast<void*>(q.EvtIoCanceledOnQueue)), 0},
        {"Driver", Set(q.Driver), 0},
        {"queue attributes given", m_host.QueueAttributesGiven(), 0},
        {"power-managed as the host resolves it", m_host.QueuePowerManaged(), 1},
    });
    EXPECT_NE(m_host.QueueHandle(), nullptr) << "device control requests are routed to the queue";
}

TEST_F(DriverHostTest, DeviceInitGetsOnlyTheD0Callbacks) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const WDF_PNPPOWER_EVENT_CALLBACKS& c = m_host.PnpPowerCallbacks();
    auto set = [](auto callback) { return Set(reinterpret_cast<void*>(callback)); };
    ExpectFields({
        {"Size", c.Size, sizeof(WDF_PNPPOWER_EVENT_CALLBACKS)},
        {"EvtDeviceD0Entry", set(c.EvtDeviceD0Entry), 1},
        {"EvtDeviceD0EntryPostInterruptsEnabled", set(c.EvtDeviceD0EntryPostInterruptsEnabled), 0},
        {"EvtDeviceD0Exit", set(c.EvtDeviceD0Exit), 1},
        {"EvtDeviceD0ExitPreInterruptsDisabled", set(c.EvtDeviceD0ExitPreInterruptsDisabled), 0},
        {"EvtDevicePrepareHardware", set(c.EvtDevicePrepareHardware), 0},
        {"EvtDeviceReleaseHardware", set(c.EvtDeviceReleaseHardware), 0},
        {"EvtDeviceSelfManagedIoCleanup", set(c.EvtDeviceSelfManagedIoCleanup), 0},
        {"EvtDeviceSelfManagedIoFlush", set(c.EvtDeviceSelfManagedIoFlush), 0},
        {"EvtDeviceSelfManagedIoInit", set(c.EvtDeviceSelfManagedIoInit), 0},
        {"EvtDeviceSelfManagedIoSuspend", set(c.EvtDeviceSelfManagedIoSuspend), 0},
        {"EvtDeviceSelfManagedIoRestart", set(c.EvtDeviceSelfManagedIoRestart), 0},
        {"EvtDeviceSurpriseRemoval", set(c.EvtDeviceSurpriseRemoval), 0},
        {"EvtDeviceQueryRemove", set(c.EvtDeviceQueryRemove), 0},
        {"EvtDeviceQueryStop", set(c.EvtDeviceQueryStop), 0},
        {"EvtDeviceUsageNotification", set(c.EvtDeviceUsageNotification), 0},
        {"EvtDeviceRelationsQuery", set(c.EvtDeviceRelationsQuery), 0},
        {"EvtDeviceUsageNotificationEx", set(c.EvtDeviceUsageNotificationEx), 0},
    });
    EXPECT_THAT(m_host.DeviceInitCalls(), ElementsAre("WdfDeviceInitSetPnpPowerEventCallbacks"));
}

void ExpectInheritingContextAttributes(const WDF_OBJECT_ATTRIBUTES& a, const char* typeName) {
    ASSERT_NE(a.ContextTypeInfo, nullptr);
    EXPECT_STREQ(a.ContextTypeInfo->ContextName, typeName);
    ExpectFields({
        {"Size", a.Size, sizeof(WDF_OBJECT_ATTRIBUTES)},
        {"EvtCleanupCallback", Set(reinterpret_cast<void*>(a.EvtCleanupCallback)), 0},
        {"EvtDestroyCallback", Set(reinterpret_cast<void*>(a.EvtDestroyCallback)), 0},
        {"ExecutionLevel", Value(a.ExecutionLevel), WdfExecutionLevelInheritFromParent},
        {"SynchronizationScope", Value(a.SynchronizationScope), WdfSynchronizationScopeInheritFromParent},
        {"ParentObject", Set(a.ParentObject), 0},
        {"ContextSizeOverride", a.ContextSizeOverride, 0},
    });
}

TEST_F(DriverHostTest, ContextsCarryTheirTypeNamesAndStartAsDescribed) {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    ASSERT_EQ(m_host.AddDevice(), STATUS_SUCCESS);
    ExpectInheritingContextAttributes(m_host.DeviceAttributes(), "FDO_DATA");
    ExpectInheritingContextAttributes(m_host.LastContextAttributes(), "HWDevice_CONTEXT");
    EXPECT_THAT(m_host.DeviceContextTypeNames(), ElementsAre("FDO_DATA", "HWDevice_CONTEXT"));
    EXPECT_EQ(FdoData()->DeviceInitialized, TRUE);
    EXPECT_EQ(HWDeviceContext()->DevicePoweredOn, FALSE);
    EXPECT_EQ(HWDeviceContext()->FirstD0EntryPending, TRUE);
}

TEST_F(DriverHostTest, PublishesItsInterfaceWithoutReferenceString) {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    ASSERT_EQ(m_host.AddDevice(), STATUS_SUCCESS);
    auto interfaces = m_host.DeviceInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(GuidText(interfaces[0].InterfaceClass), "{51DBB48E-99B0-495C-8147-A72B73866F67}");
    EXPECT_FALSE(interfaces[0].HasReferenceString);
    EXPECT_FALSE(interfaces[0].Enabled) << "enabled when the device starts";
    m_host.PowerUp();
    EXPECT_TRUE(m_host.DeviceInterfaces().at(0).Enabled);
}

TEST_F(DriverHostTest, DriverObjectIsCreatedAsTheConfigurationSays) {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    const WDF_DRIVER_CONFIG& c = m_host.DriverConfig();
    const WDF_OBJECT_ATTRIBUTES& a = m_host.DriverAttributes();
    ExpectFields({
        {"config Size", c.Size, sizeof(WDF_DRIVER_CONFIG)},
        {"EvtDriverDeviceAdd", Set(reinterpret_cast<void*>(c.EvtDriverDeviceAdd)), 1},
        {"EvtDriverUnload", Set(reinterpret_cast<void*>(c.EvtDriverUnload)), 0},
        {"DriverInitFlags", c.DriverInitFlags, 0},
        {"DriverPoolTag", c.DriverPoolTag, 0},
        {"attributes Size", a.Size, sizeof(WDF_OBJECT_ATTRIBUTES)},
        {"EvtCleanupCallback", Set(reinterpret_cast<void*>(a.EvtCleanupCallback)), 1},
        {"EvtDestroyCallback", Set(reinterpret_cast<void*>(a.EvtDestroyCallback)), 0},
        {"ExecutionLevel", Value(a.ExecutionLevel), WdfExecutionLevelInheritFromParent},
        {"SynchronizationScope", Value(a.SynchronizationScope), WdfSynchronizationScopeInheritFromParent},
        {"ParentObject", Set(a.ParentObject), 0},
        {"ContextSizeOverride", a.ContextSizeOverride, 0},
        {"ContextTypeInfo", Set(a.ContextTypeInfo), 0},
        {"driver handle asked for", m_host.DriverHandleRequested(), 0},
    });
}

struct AddFailureCase {
    FrameworkCall Call;
    NTSTATUS Status;
    MessageKey ErrorTrace;
    bool QueueCreated;
    bool DispatchingConfigured;
    bool IdleSettingsAssigned;
    size_t InterfacesCreated;
};

void PrintTo(const AddFailureCase& c, std::ostream* os) {
    *os << FrameworkCallName(c.Call) << " fails with 0x" << std::hex << static_cast<ULONG>(c.Status);
}

// The framework calls of device add that create something, in their order.
const std::vector<std::string> CreatingCalls = {
    "WdfDeviceCreate",          "WdfIoQueueCreate",         "WdfDeviceConfigureRequestDispatching",
    "WdfDeviceAssignS0IdleSettings", "WdfDeviceCreateDeviceInterface", "WdfObjectAllocateContext"};

class DeviceAddFailureTest : public DriverHostTest, public testing::WithParamInterface<AddFailureCase> {};

TEST_P(DeviceAddFailureTest, ReturnsTheStatusTracesItAndCreatesNothingLater) {
    const AddFailureCase& c = GetParam();
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    m_host.InjectFailure(c.Call, c.Status);
    m_host.ClearTraceMessages();
    size_t start = m_host.Journal().size();

    EXPECT_EQ(m_host.AddDevice(), c.Status);

    auto messages = m_host.TraceMessages();
    auto error = FindMessage(messages, c.ErrorTrace);
    ASSERT_NE(error, nullptr) << DecodedTrace(messages);
    ASSERT_EQ(error->Args.size(), 1u);
    EXPECT_EQ(ArgAsUlong(error->Args[0]), static_cast<ULONG>(c.Status));
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::DeviceAddFinished)), 0u);
    size_t errors = 0;
    for (const auto& message : messages) {
        errors += MessageLevel(message) == TRACE_LEVEL_ERROR ? 1 : 0;
    }
    EXPECT_EQ(errors, 1u) << DecodedTrace(messages);

    auto journal = m_host.Journal();
    size_t failed = JournalFind(journal, FrameworkCallName(c.Call), start);
    ASSERT_NE(failed, std::string::npos);
    for (size_t i = failed + 1; i < journal.size(); ++i) {
        EXPECT_EQ(std::find(CreatingCalls.begin(), CreatingCalls.end(), journal[i]), CreatingCalls.end())
            << journal[i] << " after the failed " << FrameworkCallName(c.Call);
    }

    const umdfhost::DeviceAddOutcome& outcome = m_host.LastDeviceAdd();
    EXPECT_EQ(outcome.DeviceCreated, c.Call != FrameworkCall::WdfDeviceCreate);
    EXPECT_EQ(outcome.QueueCreated, c.QueueCreated);
    EXPECT_EQ(outcome.DispatchingConfigured, c.DispatchingConfigured);
    EXPECT_EQ(outcome.IdleSettingsAssigned, c.IdleSettingsAssigned);
    EXPECT_EQ(outcome.InterfacesCreated, c.InterfacesCreated);
    EXPECT_EQ(std::count(outcome.ContextTypeNames.begin(), outcome.ContextTypeNames.end(), "HWDevice_CONTEXT"), 0);
    EXPECT_FALSE(m_host.HasDevice()) << "the framework discards the failed device";
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, DeviceAddFailureTest,
    testing::Values(
        AddFailureCase{FrameworkCall::WdfDeviceCreate, STATUS_INSUFFICIENT_RESOURCES,
                       Key(DriverTrace::DeviceCreateFailed), false, false, false, 0},
        AddFailureCase{FrameworkCall::WdfIoQueueCreate, STATUS_NO_MEMORY, Key(DriverTrace::QueueCreateFailed),
                       false, false, false, 0},
        AddFailureCase{FrameworkCall::WdfDeviceConfigureRequestDispatching, STATUS_INVALID_DEVICE_REQUEST,
                       Key(DriverTrace::RequestDispatchingFailed), true, false, false, 0},
        AddFailureCase{FrameworkCall::WdfDeviceAssignS0IdleSettings, STATUS_INVALID_DEVICE_REQUEST,
                       Key(DriverTrace::IdleSettingsFailed), true, true, false, 0},
        AddFailureCase{FrameworkCall::WdfDeviceCreateDeviceInterface, STATUS_OBJECT_NAME_COLLISION,
                       Key(DriverTrace::DeviceInterfaceFailed), true, true, true, 0},
        AddFailureCase{FrameworkCall::WdfObjectAllocateContext, STATUS_INSUFFICIENT_RESOURCES,
                       Key(HWDeviceTrace::AllocateContextFailed), true, true, true, 1}),
    [](const testing::TestParamInfo<AddFailureCase>& info) {
        return std::string(FrameworkCallName(info.param.Call));
    });

TEST_F(DriverHostTest, IdlePolicyTracesItsLeavingAfterAFailureToo) {
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    m_host.InjectFailure(FrameworkCall::WdfDeviceAssignS0IdleSettings, STATUS_INVALID_DEVICE_REQUEST);
    m_host.ClearTraceMessages();
    EXPECT_EQ(m_host.AddDevice(), STATUS_INVALID_DEVICE_REQUEST);
    std::vector<USHORT> numbers;
    for (const auto& message : m_host.TraceMessages()) {
        numbers.push_back(message.Number);
    }
    EXPECT_THAT(numbers, ElementsAre(DriverTrace::DeviceAddStarted.Number, DriverTrace::IdlePolicyStarted.Number,
                                     DriverTrace::IdleSettingsFailed.Number, DriverTrace::IdlePolicyFinished.Number));
}

}  // namespace
