// Turns captured trace messages into text with the driver's message formats,
// as a trace decoder does with a provider's format files.
#pragma once

#include "UmdfHost.h"

#include <TraceFormat.h>

#include <string>

namespace umdfhost {

const TRACE_MESSAGE_FORMAT* FindTraceFormat(const GUID& messageGuid, USHORT number);

// "<module> <number> <level>: <text with its arguments>"; a message without
// a format, or whose arguments do not fit its format, is named as such.
std::wstring DecodeTraceMessage(const CapturedTraceMessage& message);

// The text alone, with the arguments put in; empty if they do not fit.
std::wstring FormatTraceText(const TRACE_MESSAGE_FORMAT& format, const std::vector<std::vector<BYTE>>& args);

}  // namespace umdfhost
