#include "TraceFormat.h"

#define FP_DRIVER_FORMAT(name, number, level, shape, text) \
    {&DriverTraceMessageGuid, L"Driver", number, level, TraceArgs::shape, text},
#define FP_HWDEVICE_FORMAT(name, number, level, shape, text) \
    {&HWDeviceTraceMessageGuid, L"HWDevice", number, level, TraceArgs::shape, text},

const TRACE_MESSAGE_FORMAT FpCompanionTraceFormats[] = {
    FP_DRIVER_TRACE_MESSAGES(FP_DRIVER_FORMAT) FP_HWDEVICE_TRACE_MESSAGES(FP_HWDEVICE_FORMAT)};
const size_t FpCompanionTraceFormatCount = sizeof(FpCompanionTraceFormats) / sizeof(FpCompanionTraceFormats[0]);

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
