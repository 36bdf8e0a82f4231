// The decoder's view of the driver's trace messages: every row of
// TraceMessages.h with its text, for the simulated host's trace decoder and
// for the tests.
#pragma once

#include "TraceMessages.h"

#include <cstddef>

struct TRACE_MESSAGE_FORMAT {
    const GUID* MessageGuid;
    PCWSTR ModuleName;
    USHORT Number;
    UCHAR Level;
    TraceArgs Shape;
    PCWSTR Text;
};

extern const TRACE_MESSAGE_FORMAT FpCompanionTraceFormats[];
extern const size_t FpCompanionTraceFormatCount;

// Number of arguments a trace point of this shape passes.
size_t TraceArgCount(TraceArgs shape);
// Byte length of argument 'index' of this shape.
size_t TraceArgSize(TraceArgs shape, size_t index);
