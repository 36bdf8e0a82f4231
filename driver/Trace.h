// The driver's classic ETW trace provider: its control record, start and
// stop, the controller's callback and the trace points.
#pragma once

#include "TraceMessages.h"

typedef struct _TRACE_CONTROL {
    TRACEHANDLE RegistrationHandle;
    TRACEHANDLE LoggerHandle;
    UCHAR EnableLevel;
    ULONG EnableFlags;
    LPCGUID ControlGuid;
} TRACE_CONTROL, *PTRACE_CONTROL;

extern TRACE_CONTROL TraceControl;

// Clears the enable state and marks tracing active; the first step of DriverEntry.
void TraceStart();
void TraceInit();
void TraceCleanup();

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize, PVOID Buffer);

// Trace points in their four argument shapes.
void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number);
void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value);
void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value1, ULONG value2, ULONG value3);
void TracePoint(UCHAR level, const GUID& messageGuid, USHORT number, ULONG value, PVOID handle);

inline void TraceEvents(TRACE_MESSAGE_ID<TraceArgs::None> message) {
    TracePoint(message.Level, *message.MessageGuid, message.Number);
}

inline void TraceEvents(TRACE_MESSAGE_ID<TraceArgs::Value> message, ULONG value) {
    TracePoint(message.Level, *message.MessageGuid, message.Number, value);
}

inline void TraceEvents(TRACE_MESSAGE_ID<TraceArgs::ThreeValues> message, ULONG value1, ULONG value2, ULONG value3) {
    TracePoint(message.Level, *message.MessageGuid, message.Number, value1, value2, value3);
}

inline void TraceEvents(TRACE_MESSAGE_ID<TraceArgs::ValueAndHandle> message, ULONG value, PVOID handle) {
    TracePoint(message.Level, *message.MessageGuid, message.Number, value, handle);
}
