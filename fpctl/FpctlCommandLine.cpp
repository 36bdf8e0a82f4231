#include "FpctlCommandLine.h"

#include "FpctlFormat.h"
#include "RpcConstants.h"
#include "ServiceMessages.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace fpctl {
namespace {

enum OptionFlag : unsigned {
    kJson = 1u << 0,
    kVerify = 1u << 1,
    kRaw = 1u << 2,
    kYes = 1u << 3,
    kOut = 1u << 4,
};

struct OptionSpec {
    const wchar_t* name;
    OptionFlag flag;
    bool takesValue;
};

const OptionSpec kOptions[] = {
    {L"--json", kJson, false}, {L"--verify", kVerify, false}, {L"--raw", kRaw, false},
    {L"--yes", kYes, false},   {L"--out", kOut, true},
};

struct CommandSpec {
    Command command;
    const wchar_t* group;  // first word of a two-word command, else null
    const wchar_t* word;
    const wchar_t* name;
    unsigned options;
    size_t argumentCount;
    const wchar_t* argumentNames;
    const wchar_t* help;
};

const CommandSpec kCommands[] = {
    {Command::Status, nullptr, L"status", L"status", kJson, 0, L"", Text::StatusHelp},
    {Command::OptionGet, L"option", L"get", L"option get", kJson, 1, L"an option number (257 or 256)",
     Text::OptionHelp},
    {Command::OptionSet, L"option", L"set", L"option set", kVerify | kRaw, 2,
     L"an option number (257 or 256) and a VALUE", Text::OptionHelp},
    {Command::UnitData, nullptr, L"unit-data", L"unit-data", kJson | kOut, 0, L"", Text::UnitDataHelp},
    {Command::DeleteAllTemplates, L"templates", L"delete-all", L"templates delete-all", kYes, 0, L"",
     Text::TemplatesHelp},
    {Command::DeleteAccountTemplates, L"templates", L"delete", L"templates delete", 0, 1,
     L"an ACCOUNT (a SID, an account name or me)", Text::TemplatesHelp},
};

bool IsHelpOption(const std::wstring& arg) { return arg == L"--help" || arg == L"-h" || arg == L"/?"; }

bool LooksLikeNumber(const std::wstring& arg) {
    return arg.size() > 1 && arg[0] == L'-' && iswdigit(arg[1]);
}

// The command named by the leading words, or null. *wordsUsed tells how many
// words it took.
const CommandSpec* FindCommand(const std::vector<std::wstring>& words, size_t* wordsUsed) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.group == nullptr && !words.empty() && words[0] == spec.word) {
            *wordsUsed = 1;
            return &spec;
        }
        if (spec.group != nullptr && words.size() >= 2 && words[0] == spec.group && words[1] == spec.word) {
            *wordsUsed = 2;
            return &spec;
        }
    }
    return nullptr;
}

bool IsGroup(const std::wstring& word) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.group != nullptr && word == spec.group) {
            return true;
        }
    }
    return false;
}

// The help for what the words name: a command, a group of commands, or the tool.
std::wstring HelpFor(const std::vector<std::wstring>& words) {
    size_t used = 0;
    if (const CommandSpec* spec = FindCommand(words, &used)) {
        return spec->help;
    }
    for (const CommandSpec& spec : kCommands) {
        if (spec.group != nullptr && !words.empty() && words[0] == spec.group) {
            return spec.help;
        }
    }
    return ToolHelpText();
}

ParsedCommandLine Failure(ExitCode code, std::wstring message) {
    ParsedCommandLine result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

bool ParseOptionNumber(const std::wstring& text, unsigned long* number) {
    if (text == L"257" || text == L"256") {
        *number = wcstoul(text.c_str(), nullptr, 10);
        return true;
    }
    return false;
}

}  // namespace

bool ParseInteger(const std::wstring& text, long long* value) {
    size_t position = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (negative) {
        ++position;
    }
    unsigned base = 10;
    if (text.size() > position + 1 && text[position] == L'0' && (text[position + 1] == L'x' || text[position + 1] == L'X')) {
        base = 16;
        position += 2;
    }
    if (position >= text.size()) {
        return false;
    }
    constexpr unsigned long long kLimit = 0xFFFFFFFFull + 1;  // one past the largest magnitude taken
    unsigned long long magnitude = 0;
    for (; position < text.size(); ++position) {
        const wchar_t c = text[position];
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            digit = 10 + (c - L'a');
        } else if (base == 16 && c >= L'A' && c <= L'F') {
            digit = 10 + (c - L'A');
        } else {
            return false;
        }
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit) {
            magnitude = kLimit;  // too large in any case; keep reading to reject bad characters
        }
    }
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

std::wstring ToolHelpText() {
    std::wstring text = FormatText(Text::ToolHelp, kServiceName, kEndpointProtseq, kEndpointName);
    for (const ExitCodeText& entry : kExitCodes) {
        text += FormatText(Text::ExitCodeLine, static_cast<int>(entry.code), entry.meaning);
    }
    return text;
}

ParsedCommandLine ParseCommandLine(int argc, const wchar_t* const* argv) {
    Request request;
    std::vector<std::wstring> words;
    std::wstring unknownOption;
    unsigned optionsGiven = 0;
    bool help = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool isOption = !optionsEnded && (arg == L"/?" || (arg.size() > 1 && arg[0] == L'-' && !LooksLikeNumber(arg)));
        if (!isOption) {
            words.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            optionsEnded = true;
            continue;
        }
        if (IsHelpOption(arg)) {
            help = true;
            continue;
        }
        if (arg == L"--epmapper") {
            request.useEndpointMapper = true;
            continue;
        }
        const size_t equals = arg.find(L'=');
        const std::wstring name = arg.substr(0, equals);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& spec : kOptions) {
            if (name == spec.name && (equals == std::wstring::npos || spec.takesValue)) {
                option = &spec;
            }
        }
        if (option == nullptr) {
            if (unknownOption.empty()) {
                unknownOption = arg;
            }
            continue;
        }
        optionsGiven |= option->flag;
        if (option->takesValue) {
            if (equals != std::wstring::npos) {
                request.outFile = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                request.outFile = argv[++i];
            }
            if (request.outFile.empty() && !help) {
                return Failure(ExitCode::Usage, FormatText(Text::MissingOptionValue, option->name));
            }
        }
    }

    if (help) {
        request.command = Command::Help;
        request.helpText = HelpFor(words);
        ParsedCommandLine result;
        result.request = std::move(request);
        return result;
    }
    if (words.empty()) {
        return Failure(ExitCode::Usage, Text::NoCommand);
    }
    size_t used = 0;
    const CommandSpec* spec = FindCommand(words, &used);
    if (spec == nullptr && words.size() == 1 && IsGroup(words[0])) {
        std::wstring commands;
        for (const CommandSpec& candidate : kCommands) {
            if (candidate.group != nullptr && words[0] == candidate.group) {
                commands += std::wstring(commands.empty() ? L" " : L", ") + candidate.name;
            }
        }
        return Failure(ExitCode::Usage,
                       FormatText(Text::GroupNeedsCommand, words[0].c_str(), commands.c_str(), words[0].c_str()));
    }
    if (spec == nullptr) {
        std::wstring typed = words[0];
        if (words.size() > 1 && IsGroup(words[0])) {
            typed += L" " + words[1];
        }
        return Failure(ExitCode::Usage, FormatText(Text::UnknownCommand, typed.c_str()));
    }
    if (!unknownOption.empty()) {
        return Failure(ExitCode::Usage, FormatText(Text::UnknownOption, unknownOption.c_str(), spec->name, spec->name));
    }
    for (const OptionSpec& option : kOptions) {
        if ((optionsGiven & option.flag) != 0 && (spec->options & option.flag) == 0) {
            return Failure(ExitCode::Usage, FormatText(Text::UnknownOption, option.name, spec->name, spec->name));
        }
    }
    const std::vector<std::wstring> arguments(words.begin() + used, words.end());
    if (arguments.size() < spec->argumentCount) {
        return Failure(ExitCode::Usage, FormatText(Text::MissingArgument, spec->name, spec->argumentNames, spec->name));
    }
    if (arguments.size() > spec->argumentCount) {
        return Failure(ExitCode::Usage,
                       FormatText(Text::ExtraArgument, arguments[spec->argumentCount].c_str(), spec->name, spec->name));
    }

    request.command = spec->command;
    request.json = (optionsGiven & kJson) != 0;
    request.verify = (optionsGiven & kVerify) != 0;
    request.raw = (optionsGiven & kRaw) != 0;
    request.yes = (optionsGiven & kYes) != 0;
    if (spec->command == Command::OptionGet || spec->command == Command::OptionSet) {
        if (!ParseOptionNumber(arguments[0], &request.optionNumber)) {
            return Failure(ExitCode::BadOptionNumber, FormatText(Text::BadOptionNumber, arguments[0].c_str()));
        }
    }
    if (spec->command == Command::OptionSet) {
        request.valueText = arguments[1];
        long long value = 0;
        if (!ParseInteger(request.valueText, &value)) {
            return Failure(ExitCode::BadValue, FormatText(Text::NotANumber, request.valueText.c_str()));
        }
        if (!request.raw && (value < 0 || value > 255)) {
            return Failure(ExitCode::BadValue, FormatText(Text::ValueOutOfByte, request.valueText.c_str()));
        }
        if (value < -2147483648LL || value > 4294967295LL) {
            return Failure(ExitCode::BadValue, FormatText(Text::ValueOutOfLong, request.valueText.c_str()));
        }
        // A value above 0x7fffffff is sent as its 32 bits.
        request.value = static_cast<long>(static_cast<unsigned long>(value & 0xFFFFFFFFLL));
    }
    if (spec->command == Command::DeleteAccountTemplates) {
        request.account = arguments[0];
    }
    ParsedCommandLine result;
    result.request = std::move(request);
    return result;
}

}  // namespace fpctl
