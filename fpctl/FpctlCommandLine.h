// fpctl's command line: which command, with which arguments and options.
// Parsing is local and complete before anything is sent to the service.
#pragma once

#include "FpctlTexts.h"

#include <string>

namespace fpctl {

enum class Command { Help, Status, OptionGet, OptionSet, UnitData, DeleteAllTemplates, DeleteAccountTemplates };

struct Request {
    Command command = Command::Help;
    // For Command::Help: the text to print.
    std::wstring helpText;
    bool useEndpointMapper = false;
    bool json = false;
    bool verify = false;
    bool raw = false;
    bool yes = false;
    unsigned long optionNumber = 0;
    // The 32 bits sent by option set, and the value as typed.
    long value = 0;
    std::wstring valueText;
    std::wstring account;
    std::wstring outFile;
};

struct ParsedCommandLine {
    ExitCode code = ExitCode::Ok;
    // The error, ready to print, when code is not Ok.
    std::wstring message;
    Request request;
};

// argv[0] is the program.
ParsedCommandLine ParseCommandLine(int argc, const wchar_t* const* argv);

// The whole help text of the tool, exit codes included.
std::wstring ToolHelpText();

// A decimal or 0x hexadecimal integer, optionally negative, of at most
// 32 bits' magnitude; false when text is anything else.
bool ParseInteger(const std::wstring& text, long long* value);

}  // namespace fpctl
