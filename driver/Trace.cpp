#include "Trace.h"

TRACE_CONTROL TraceControl;

namespace {

// Inactive from load until DriverEntry, and again after TraceCleanup.
bool s_tracingActive = false;

bool TraceIsOn(UCHAR level) {
    return s_tracingActive && (TraceControl.EnableFlags & TRACE_FLAG_DRIVER) != 0 &&
           TraceControl.EnableLevel >= level;
}

}  // namespace

void TraceStart() {
    TraceControl.LoggerHandle = 0;
    TraceControl.EnableLevel = 0;
    TraceControl.EnableFlags = 0;
    s_tracingActive = true;
}

// Registers the provider. A failed registration leaves the handle 0: every
// trace point stays silent and the driver works on.
void TraceInit() {
    // Complete before registering: a logger that already has the provider
    // enabled calls the callback during the registration.
    TraceControl.ControlGuid = &FpCompanionTraceControlGuid;
    TRACE_GUID_REGISTRATION traceGuid = {TraceControl.ControlGuid, nullptr};
    ULONG result = RegisterTraceGuidsW(TraceControlCallback, &TraceControl, TraceControl.ControlGuid, 1, &traceGuid,
                                       nullptr, nullptr, &TraceControl.RegistrationHandle);
    // Whatever a failed call left in the output, cleanup must not unregister it.
    if (result != ERROR_SUCCESS) {
        TraceControl.RegistrationHandle = 0;
    }
}

void TraceCleanup() {
    if (!s_tracingActive) {
        return;
    }
    if (TraceControl.RegistrationHandle != 0) {
        UnregisterTraceGuids(TraceControl.RegistrationHandle);
        TraceControl.RegistrationHandle = 0;
    }
    s_tracingActive = false;
}

// Takes a controller's enable and disable requests.
ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize, PVOID Buffer) {
    *BufferSize = 0;
    TRACEHANDLE loggerHandle = 0;
    UCHAR enableLevel = 0;
    ULONG enableFlags = 0;
    switch (RequestCode) {
    case WMI_ENABLE_EVENTS:
        loggerHandle = GetTraceLoggerHandle(Buffer);
        enableLevel = GetTraceEnableLevel(loggerHandle);
        enableFlags = GetTraceEnableFlags(loggerHandle);
        break;
    case WMI_DISABLE_EVENTS:
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    auto control = static_cast<PTRACE_CONTROL>(RequestContext);
    control->LoggerHandle = loggerHandle;
    control->EnableLevel = enableLevel;
    control->EnableFlags = enableFlags;
    return ERROR_SUCCESS;
}

void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number) {
    if (TraceIsOn(level)) {
        TraceMessage(TraceControl.LoggerHandle, TRACE_MESSAGE_FLAGS_DRIVER, &messageGuid, number, nullptr);
    }
}

void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value) {
    if (TraceIsOn(level)) {
        TraceMessage(TraceControl.LoggerHandle, TRACE_MESSAGE_FLAGS_DRIVER, &messageGuid, number, &value,
                     sizeof(value), nullptr);
    }
}

void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value1, ULONG value2, ULONG value3) {
    if (TraceIsOn(level)) {
        TraceMessage(TraceControl.LoggerHandle, TRACE_MESSAGE_FLAGS_DRIVER, &messageGuid, number, &value1,
                     sizeof(value1), &value2, sizeof(value2), &value3, sizeof(value3), nullptr);
    }
}

void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value, PVOID handle) {
    if (TraceIsOn(level)) {
        TraceMessage(TraceControl.LoggerHandle, TRACE_MESSAGE_FLAGS_DRIVER, &messageGuid, number, &value,
                     sizeof(value), &handle, sizeof(handle), nullptr);
    }
}
