// The structures of our UMDF header against the framework's published UMDF
// 2.15 layouts for x64. The figures are written out here, computed from the
// documented member types (ULONG and enumerations 4 bytes, pointers, handles
// and size_t 8 bytes, BOOLEAN 1 byte), not taken from our header, so that a
// shifted or missing member fails here. Each *_INIT sets Size to the
// structure's published size, which is how the framework tells versions
// apart.
#include <windows.h>
#include <wdf.h>

#include <gtest/gtest.h>

#include <cstddef>

// At namespace scope, as a driver declares its context types: an accessor
// that no test calls is no unused function there.
struct LayoutProbeContext {
    ULONG value;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(LayoutProbeContext, GetLayoutProbeContext)

namespace {

TEST(StructureLayout, DriverConfig) {
    EXPECT_EQ(sizeof(WDF_DRIVER_CONFIG), 32u);
    EXPECT_EQ(offsetof(WDF_DRIVER_CONFIG, EvtDriverDeviceAdd), 8u);
    EXPECT_EQ(offsetof(WDF_DRIVER_CONFIG, EvtDriverUnload), 16u);
    EXPECT_EQ(offsetof(WDF_DRIVER_CONFIG, DriverInitFlags), 24u);
    EXPECT_EQ(offsetof(WDF_DRIVER_CONFIG, DriverPoolTag), 28u);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, nullptr);
    EXPECT_EQ(config.Size, 32u);
}

TEST(StructureLayout, ObjectAttributes) {
    EXPECT_EQ(sizeof(WDF_OBJECT_ATTRIBUTES), 56u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, EvtCleanupCallback), 8u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, EvtDestroyCallback), 16u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, ExecutionLevel), 24u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, SynchronizationScope), 28u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, ParentObject), 32u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, ContextSizeOverride), 40u);
    EXPECT_EQ(offsetof(WDF_OBJECT_ATTRIBUTES, ContextTypeInfo), 48u);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    EXPECT_EQ(attributes.Size, 56u);
}

TEST(StructureLayout, ObjectContextTypeInfo) {
    EXPECT_EQ(sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), 40u);
    EXPECT_EQ(offsetof(WDF_OBJECT_CONTEXT_TYPE_INFO, ContextName), 8u);
    EXPECT_EQ(offsetof(WDF_OBJECT_CONTEXT_TYPE_INFO, ContextSize), 16u);
    EXPECT_EQ(offsetof(WDF_OBJECT_CONTEXT_TYPE_INFO, UniqueType), 24u);
    EXPECT_EQ(offsetof(WDF_OBJECT_CONTEXT_TYPE_INFO, EvtDriverGetUniqueContextType), 32u);
}

// The type information that WDF_DECLARE_CONTEXT_TYPE_WITH_NAME writes for a
// context type carries the published size too.
TEST(StructureLayout, DeclaredContextTypeInfoCarriesThePublishedSize) {
    EXPECT_EQ(WDF_TYPE_NAME_TO_TYPE_INFO(LayoutProbeContext).Size, 40u);
}

TEST(StructureLayout, PnpPowerEventCallbacks) {
    EXPECT_EQ(sizeof(WDF_PNPPOWER_EVENT_CALLBACKS), 144u);
    EXPECT_EQ(offsetof(WDF_PNPPOWER_EVENT_CALLBACKS, EvtDeviceD0Entry), 8u);
    EXPECT_EQ(offsetof(WDF_PNPPOWER_EVENT_CALLBACKS, EvtDeviceD0EntryPostInterruptsEnabled), 16u);
    EXPECT_EQ(offsetof(WDF_PNPPOWER_EVENT_CALLBACKS, EvtDeviceD0Exit), 24u);
    EXPECT_EQ(offsetof(WDF_PNPPOWER_EVENT_CALLBACKS, EvtDeviceUsageNotificationEx), 136u);
    WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
    EXPECT_EQ(callbacks.Size, 144u);
}

TEST(StructureLayout, DevicePowerPolicyIdleSettings) {
    EXPECT_EQ(sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS), 36u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, IdleCaps), 4u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, DxState), 8u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, IdleTimeout), 12u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, UserControlOfIdleSettings), 16u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, Enabled), 20u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, PowerUpIdleDeviceOnSystemWake), 24u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, IdleTimeoutType), 28u);
    EXPECT_EQ(offsetof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, ExcludeD3Cold), 32u);
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&settings, IdleCannotWakeFromS0);
    EXPECT_EQ(settings.Size, 36u);
}

TEST(StructureLayout, IoQueueConfig) {
    EXPECT_EQ(sizeof(WDF_IO_QUEUE_CONFIG), 96u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, DispatchType), 4u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, PowerManaged), 8u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, AllowZeroLengthRequests), 12u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, DefaultQueue), 13u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, EvtIoDefault), 16u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, EvtIoDeviceControl), 40u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, EvtIoCanceledOnQueue), 72u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, Settings), 80u);
    EXPECT_EQ(offsetof(WDF_IO_QUEUE_CONFIG, Driver), 88u);
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchParallel);
    EXPECT_EQ(config.Size, 96u);
}

}  // namespace
