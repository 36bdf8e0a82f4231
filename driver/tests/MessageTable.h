// The tests' view of the driver's message table: every row of
// TraceMessages.h with its module and text, as the driver's build writes
// them into the trace message format files.
#pragma once

#include <TraceMessages.h>

#include <cstddef>
#include <vector>

struct MESSAGE_ROW {
    const GUID* MessageGuid;
    PCWSTR Module;
    PCSTR SourceFile;
    PCWSTR Name;
    USHORT Number;
    UCHAR Level;
    TraceArgs Shape;
    PCWSTR Text;
};

const std::vector<MESSAGE_ROW>& MessageRows();
const MESSAGE_ROW* FindMessageRow(const GUID& messageGuid, USHORT number);

// Number of arguments a trace point of this shape passes.
size_t TraceArgCount(TraceArgs shape);
// Byte length of argument 'index' of this shape.
size_t TraceArgSize(TraceArgs shape, size_t index);
