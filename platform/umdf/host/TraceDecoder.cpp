#include "TraceDecoder.h"

#include <cstdio>
#include <cstring>

namespace umdfhost {

namespace {

std::wstring FormatArgument(const std::vector<BYTE>& arg) {
    WCHAR text[32];
    if (arg.size() == sizeof(ULONG64)) {
        ULONG64 value;
        memcpy(&value, arg.data(), sizeof(value));
        swprintf(text, ARRAYSIZE(text), L"0x%016llX", value);
    } else {
        ULONG value;
        memcpy(&value, arg.data(), sizeof(value));
        swprintf(text, ARRAYSIZE(text), L"0x%08lX", value);
    }
    return text;
}

bool ArgumentsFit(const TRACE_MESSAGE_FORMAT& format, const std::vector<std::vector<BYTE>>& args) {
    if (args.size() != TraceArgCount(format.Shape)) {
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].size() != TraceArgSize(format.Shape, i)) {
            return false;
        }
    }
    return true;
}

PCWSTR LevelName(UCHAR level) {
    return level <= TRACE_LEVEL_ERROR ? L"error" : L"info";
}

}  // namespace

const TRACE_MESSAGE_FORMAT* FindTraceFormat(const GUID& messageGuid, USHORT number) {
    for (size_t i = 0; i < FpCompanionTraceFormatCount; ++i) {
        const TRACE_MESSAGE_FORMAT& format = FpCompanionTraceFormats[i];
        if (IsEqualGUID(*format.MessageGuid, messageGuid) && format.Number == number) {
            return &format;
        }
    }
    return nullptr;
}

std::wstring FormatTraceText(const TRACE_MESSAGE_FORMAT& format, const std::vector<std::vector<BYTE>>& args) {
    if (!ArgumentsFit(format, args)) {
        return std::wstring();
    }
    std::wstring text;
    for (PCWSTR p = format.Text; *p != L'\0'; ++p) {
        if (p[0] == L'{' && p[1] >= L'0' && p[1] <= L'9' && p[2] == L'}') {
            size_t index = static_cast<size_t>(p[1] - L'0');
            text += index < args.size() ? FormatArgument(args[index]) : std::wstring(L"{?}");
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}

std::wstring DecodeTraceMessage(const CapturedTraceMessage& message) {
    WCHAR prefix[96];
    const TRACE_MESSAGE_FORMAT* format = FindTraceFormat(message.MessageGuid, message.Number);
    if (format == nullptr) {
        const GUID& g = message.MessageGuid;
        swprintf(prefix, ARRAYSIZE(prefix),
                 L"unknown message %u of {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", message.Number,
                 g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                 g.Data4[6], g.Data4[7]);
        return prefix;
    }
    swprintf(prefix, ARRAYSIZE(prefix), L"%ls %u %ls: ", format->ModuleName, format->Number,
             LevelName(format->Level));
    std::wstring text = FormatTraceText(*format, message.Args);
    if (text.empty()) {
        return prefix + std::wstring(L"arguments do not fit the message format");
    }
    return prefix + text;
}

}  // namespace umdfhost
