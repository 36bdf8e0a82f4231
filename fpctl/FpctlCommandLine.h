// fpctl's command line: which command, with which arguments and options.
// Parsing is local and complete before anything is sent to the service.
// Commands, subcommands and long options are taken in any letter case, as
// sc.exe and reg.exe take theirs.
#pragma once

#include "FpctlTexts.h"

#include <string>

namespace fpctl {

enum class Command { Help, Version, Status, OptionGet, OptionSet, UnitData, DeleteAllTemplates, DeleteAccountTemplates, Doctor };

struct Request {
    Command command = Command::Help;
    // For Command::Help and Command::Version: the text to print.
    std::wstring helpText;
    bool useEndpointMapper = false;
    bool json = false;
    bool verify = false;
    bool raw = false;
    bool yes = false;
    // templates delete: send a SID that no account here resolves to.
    bool unchecked = false;
    unsigned long optionNumber = 0;
    // The 32 bits sent by option set, and the number as parsed (what fpctl
    // echoes: -1 and 4294967295 both send 0xffffffff).
    long value = 0;
    long long parsedValue = 0;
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

// "fpctl <product version>" and a line break.
std::wstring VersionText();

// The one number grammar of option numbers and values: decimal, or 0x (or
// 0X) and hexadecimal digits, leading zeros allowed, optionally negative;
// nothing else (no blanks, no +). A magnitude beyond 32 bits comes back as
// 2^32, so that range checks still refuse it; false when text is no number.
bool ParseInteger(const std::wstring& text, long long* value);

}  // namespace fpctl
