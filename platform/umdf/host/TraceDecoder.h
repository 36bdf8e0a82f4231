// Turns captured trace messages into text with a provider's trace message
// format (TMF) files, the files the standard trace formatting tool reads:
// per message GUID a line "<GUID> <provider> // SRC=<file> ...", then per
// message "#typev <name> <number> "<format>" // LEVEL=<level> ..." with its
// arguments, one "<name>, <item type> -- <position>" line each, in braces.
// In a format, %0 is the formatter's prefix, %10, %11, ... the arguments in
// the order they were written, each with a printf-style format between '!'.
#pragma once

#include "UmdfHost.h"

#include <string>
#include <vector>

namespace umdfhost {

struct TmfArgument {
    std::wstring ItemType;  // ItemLong, ItemULong, ItemPtr, ...
    size_t Size;            // bytes the argument takes in a message
};

struct TmfMessage {
    GUID MessageGuid;
    std::wstring Provider;  // the name after the message GUID
    std::wstring Module;    // the source file the messages come from, without extension
    USHORT Number;
    UCHAR Level;            // from LEVEL=, 0 if it names none
    std::wstring Format;
    std::vector<TmfArgument> Args;  // in the order they are written
};

class CTraceFormats {
public:
    // Reads every *.tmf file of the folder. False, with "file:line: what" in
    // *error, if there is none or one does not parse.
    bool LoadFolder(const std::wstring& folder, std::wstring* error);
    bool LoadFile(const std::wstring& path, std::wstring* error);

    const TmfMessage* Find(const GUID& messageGuid, USHORT number) const;
    const std::vector<TmfMessage>& Messages() const { return m_messages; }

    // "<module> <number> <level>: <text with its arguments>"; a message without
    // a format, or whose arguments do not fit its format, is named as such.
    std::wstring Decode(const CapturedTraceMessage& message) const;
    // The text alone, with the arguments put in; empty if they do not fit.
    std::wstring FormatText(const TmfMessage& format, const std::vector<std::vector<BYTE>>& args) const;

private:
    std::vector<TmfMessage> m_messages;
};

}  // namespace umdfhost
