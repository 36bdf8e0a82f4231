#include "MessageTable.h"

namespace {

#define FP_ROW(name, number, level, shape, text) {MessageGuid, Module, SourceFile, L## #name, number, level, TraceArgs::shape, text},
#define FP_MODULE_ROWS(module, guid, source, messages) \
    {                                                   \
        const GUID* MessageGuid = &guid;                \
        PCWSTR Module = L## #module;                    \
        PCSTR SourceFile = source;                      \
        rows.insert(rows.end(), {messages(FP_ROW)});    \
    }

std::vector<MESSAGE_ROW> BuildRows() {
    std::vector<MESSAGE_ROW> rows;
    FP_TRACE_MODULES(FP_MODULE_ROWS)
    return rows;
}

#undef FP_MODULE_ROWS
#undef FP_ROW

}  // namespace

const std::vector<MESSAGE_ROW>& MessageRows() {
    static const std::vector<MESSAGE_ROW> rows = BuildRows();
    return rows;
}

const MESSAGE_ROW* FindMessageRow(const GUID& messageGuid, USHORT number) {
    for (const MESSAGE_ROW& row : MessageRows()) {
        if (IsEqualGUID(*row.MessageGuid, messageGuid) && row.Number == number) {
            return &row;
        }
    }
    return nullptr;
}

size_t TraceArgCount(TraceArgs shape) {
    switch (shape) {
    case TraceArgs::None:
        return 0;
    case TraceArgs::Value:
        return 1;
    case TraceArgs::ThreeValues:
        return 3;
    case TraceArgs::ValueAndHandle:
        return 2;
    }
    return 0;
}

size_t TraceArgSize(TraceArgs shape, size_t index) {
    return shape == TraceArgs::ValueAndHandle && index == 1 ? sizeof(ULONG64) : sizeof(ULONG);
}
