// The driver's trace messages, one row each: the module's message GUID, the
// number, the level, the argument shape and the text a trace decoder shows.
// The driver takes GUID, number, level and shape from here (the texts do not
// go into the DLL); the build writes the same rows with their texts into the
// trace message format files a decoder reads, so a text cannot drift from
// its number or its arguments. In a text, {0}, {1} and {2} stand for the
// arguments in their order.
#pragma once

#include <windows.h>
#include <evntrace.h>

// {F9EB5C3A-C292-4C69-8B52-CCF043C25AB0}
inline constexpr GUID FpCompanionTraceControlGuid = {
    0xF9EB5C3A, 0xC292, 0x4C69, {0x8B, 0x52, 0xCC, 0xF0, 0x43, 0xC2, 0x5A, 0xB0}};
// {2FC879E5-95F5-3269-CF06-41514C9DDE91}: entry, device add, idle policy, control requests.
inline constexpr GUID DriverTraceMessageGuid = {
    0x2FC879E5, 0x95F5, 0x3269, {0xCF, 0x06, 0x41, 0x51, 0x4C, 0x9D, 0xDE, 0x91}};
// {C01937C9-192C-3044-6060-21C80F30CEDF}: the HWDevice context and value query.
inline constexpr GUID HWDeviceTraceMessageGuid = {
    0xC01937C9, 0x192C, 0x3044, {0x60, 0x60, 0x21, 0xC8, 0x0F, 0x30, 0xCE, 0xDF}};

// Every message belongs to this enable flag.
#define TRACE_FLAG_DRIVER 0x00000001

// TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO
#define TRACE_MESSAGE_FLAGS_DRIVER \
    (TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO)
static_assert(TRACE_MESSAGE_FLAGS_DRIVER == 0x2B, "message flags of every trace message");

// The four argument shapes of a trace point.
enum class TraceArgs {
    None,            // no argument
    Value,           // one 32-bit value
    ThreeValues,     // three 32-bit values
    ValueAndHandle,  // one 32-bit value, then one 64-bit framework handle
};

#define TRACE_INFO TRACE_LEVEL_INFORMATION
#define TRACE_ERROR TRACE_LEVEL_ERROR

// X(name, number, level, shape, text)
#define FP_DRIVER_TRACE_MESSAGES(X)                                                                               \
    X(DriverEntryStarted, 10, TRACE_INFO, None, L"DriverEntry: tracing started, creating the driver object")       \
    X(DriverCleanupStarted, 11, TRACE_INFO, None, L"DriverContextCleanup: driver object cleaned up, tracing stops") \
    X(DeviceAddStarted, 12, TRACE_INFO, None, L"DriverDeviceAdd: adding the device")                              \
    X(DeviceCreateFailed, 13, TRACE_ERROR, Value, L"DriverDeviceAdd: WdfDeviceCreate failed with status {0}")     \
    X(QueueCreateFailed, 14, TRACE_ERROR, Value, L"DriverDeviceAdd: WdfIoQueueCreate failed with status {0}")     \
    X(RequestDispatchingFailed, 15, TRACE_ERROR, Value,                                                           \
      L"DriverDeviceAdd: WdfDeviceConfigureRequestDispatching failed with status {0}")                           \
    X(DeviceInterfaceFailed, 16, TRACE_ERROR, Value,                                                              \
      L"DriverDeviceAdd: WdfDeviceCreateDeviceInterface failed with status {0}")                                 \
    X(DeviceAddFinished, 17, TRACE_INFO, None, L"DriverDeviceAdd: device added")                                  \
    X(IdlePolicyStarted, 18, TRACE_INFO, None, L"SetS0IdlePolicy: handing idle power-down to the system")         \
    X(IdleSettingsFailed, 19, TRACE_ERROR, Value,                                                                 \
      L"SetS0IdlePolicy: WdfDeviceAssignS0IdleSettings failed with status {0}")                                  \
    X(IdlePolicyFinished, 20, TRACE_INFO, None, L"SetS0IdlePolicy: done")                                         \
    X(IoControlStarted, 21, TRACE_INFO, None, L"QueueIoDeviceControl: control request received")                  \
    X(DeviceNotInitialized, 22, TRACE_ERROR, ValueAndHandle,                                                      \
      L"QueueIoDeviceControl: DeviceInitialized is clear (expected code {0}, queue {1})")                        \
    X(IoControlNotSupported, 23, TRACE_ERROR, ThreeValues,                                                        \
      L"QueueIoDeviceControl: control code {1} is not {0}, completing with status {2}")                          \
    X(OutputBufferFailed, 24, TRACE_ERROR, Value,                                                                 \
      L"QueueIoDeviceControl: WdfRequestRetrieveOutputBuffer failed with status {0}")                            \
    X(IoControlAnswered, 25, TRACE_INFO, None, L"QueueIoDeviceControl: control request answered")

#define FP_HWDEVICE_TRACE_MESSAGES(X)                                                                            \
    X(AllocateContextStarted, 10, TRACE_INFO, None, L"HWDeviceAllocateContext: allocating HWDevice_CONTEXT")     \
    X(AllocateContextFailed, 11, TRACE_ERROR, Value,                                                             \
      L"HWDeviceAllocateContext: WdfObjectAllocateContext failed with status {0}")                              \
    X(AllocateContextFinished, 12, TRACE_INFO, None, L"HWDeviceAllocateContext: context allocated")              \
    X(QueryStarted, 13, TRACE_INFO, None, L"HWDeviceQuery: reading the value")                                   \
    X(QueryPoweredOff, 14, TRACE_ERROR, None, L"HWDeviceQuery: DevicePoweredOn is clear")                        \
    X(QueryFinished, 15, TRACE_INFO, None, L"HWDeviceQuery: done")

// The modules that write messages: X(module, message GUID, source file,
// message list). The build reads this file to write the trace message format
// files (GenerateTmf.cmake), so rows keep the forms above.
#define FP_TRACE_MODULES(X)                                                     \
    X(Driver, DriverTraceMessageGuid, "Driver.cpp", FP_DRIVER_TRACE_MESSAGES)   \
    X(HWDevice, HWDeviceTraceMessageGuid, "HWDevice.cpp", FP_HWDEVICE_TRACE_MESSAGES)

// A message as the driver names it: its shape is part of its type, so a
// trace point with the wrong arguments does not compile.
template <TraceArgs Shape>
struct TRACE_MESSAGE_ID {
    const GUID* MessageGuid;
    USHORT Number;
    UCHAR Level;
};

// DriverTrace::DeviceAddStarted, HWDeviceTrace::QueryStarted, ...
#define FP_TRACE_MESSAGE_ID(name, number, level, shape, text) \
    inline constexpr TRACE_MESSAGE_ID<TraceArgs::shape> name = {ModuleMessageGuid, number, level};
#define FP_TRACE_MODULE_IDS(module, guid, source, messages)   \
    namespace module##Trace {                                  \
    inline constexpr const GUID* ModuleMessageGuid = &guid;    \
    messages(FP_TRACE_MESSAGE_ID)                              \
    }
FP_TRACE_MODULES(FP_TRACE_MODULE_IDS)
#undef FP_TRACE_MODULE_IDS
#undef FP_TRACE_MESSAGE_ID
