/*
 * Turns the arguments of fpctl into a Request, or into an exit code and a message when they do not
 * fit. One pass over argv sorts them into words and options; the words are then matched against
 * kCommands, and the options given against the set that the command's row accepts. Help is decided
 * first and version next, so both win over an unknown command or option. Only then are the
 * argument count and the number ranges checked, and the first check that fails ends the parse. The
 * help texts are put together from the same tables that drive the matching.
 */
#include "FpctlCommandLine.h"

#include "FpVersion.h"
#include "FpctlFormat.h"
#include "RpcConstants.h"
#include "ServiceName.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace fpctl {
namespace {

// One bit per option, so that the options given and those a command accepts can be compared with a
// mask.
enum OptionFlag : unsigned {
    kJson = 1u << 0,
    kVerify = 1u << 1,
    kRaw = 1u << 2,
    kYes = 1u << 3,
    kOut = 1u << 4,
};

// takesValue decides two things: whether NAME=VALUE is recognized at all, and whether a bare NAME
// uses up the next argument.
struct OptionSpec {
    const wchar_t* name;
    OptionFlag flag;
    bool takesValue;
};

const OptionSpec kOptions[] = {
    {L"--json", kJson, false}, {L"--verify", kVerify, false}, {L"--raw", kRaw, false},
    {L"--yes", kYes, false},   {L"--out", kOut, true},
};

// options is the mask of OptionFlag bits the command accepts, and argumentCount is exact, neither
// a minimum nor a maximum. name and argumentNames serve the messages; matching uses group and
// word.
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

// Row order is also the order in which group help and the list of a group's commands show them.
// The option numbers named in the texts must agree with the check in ParseCommandLine.
const CommandSpec kCommands[] = {
    {Command::Status, nullptr, L"status", L"status", kJson, 0, L"", Text::StatusHelp},
    {Command::OptionGet, L"option", L"get", L"option get", kJson, 1, L"an option number (257 or 256)",
     Text::OptionGetHelp},
    {Command::OptionSet, L"option", L"set", L"option set", kVerify | kRaw | kJson, 2,
     L"an option number (257 or 256) and a VALUE", Text::OptionSetHelp},
    {Command::UnitData, nullptr, L"unit-data", L"unit-data", kJson | kOut, 0, L"", Text::UnitDataHelp},
    {Command::DeleteAllTemplates, L"templates", L"delete-all", L"templates delete-all", kYes | kJson, 0, L"",
     Text::DeleteAllHelp},
    {Command::DeleteAccountTemplates, L"templates", L"delete", L"templates delete", kJson, 1,
     L"an ACCOUNT (a SID, an account name or me)", Text::DeleteAccountHelp},
};

constexpr wchar_t kHelpWord[] = L"help";

bool SameWord(const std::wstring& typed, const wchar_t* word) { return _wcsicmp(typed.c_str(), word) == 0; }

bool IsHelpOption(const std::wstring& arg) {
    return SameWord(arg, L"--help") || SameWord(arg, L"-h") || arg == L"-?" || arg == L"/?";
}

// Keeps a negative number such as -1 or -0x10 a word, so that it can be the VALUE of option set.
// Only the first digit is looked at: -5abc is a word too, and ParseInteger refuses it later.
bool LooksLikeNumber(const std::wstring& arg) {
    return arg.size() > 1 && arg[0] == L'-' && iswdigit(arg[1]);
}

// The command named by the leading words, or null. *wordsUsed tells how many
// words it took.
const CommandSpec* FindCommand(const std::vector<std::wstring>& words, size_t* wordsUsed) {
    // Words beyond the command are left for the caller as arguments. A group word alone matches no
    // row, and *wordsUsed then stays as it was.
    for (const CommandSpec& spec : kCommands) {
        if (spec.group == nullptr && !words.empty() && SameWord(words[0], spec.word)) {
            *wordsUsed = 1;
            return &spec;
        }
        if (spec.group != nullptr && words.size() >= 2 && SameWord(words[0], spec.group) &&
            SameWord(words[1], spec.word)) {
            *wordsUsed = 2;
            return &spec;
        }
    }
    return nullptr;
}

bool IsGroup(const std::wstring& word) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.group != nullptr && SameWord(word, spec.group)) {
            return true;
        }
    }
    return false;
}

// Every command of a group, their helps one after the other.
std::wstring GroupHelp(const std::wstring& group) {
    std::wstring text;
    for (const CommandSpec& spec : kCommands) {
        if (spec.group != nullptr && SameWord(group, spec.group)) {
            text += (text.empty() ? L"" : L"\n") + std::wstring(spec.help);
        }
    }
    return text;
}

// The help for what the words name: a command, a group of commands, or the
// tool; false when the words name nothing.
bool HelpFor(const std::vector<std::wstring>& words, std::wstring* help) {
    size_t used = 0;
    if (const CommandSpec* spec = FindCommand(words, &used)) {
        *help = spec->help;
        return true;
    }
    // Reached when no full command matched, so a group followed by an unknown word, as in "option
    // foo", still gets the help of the group.
    if (!words.empty() && IsGroup(words[0])) {
        *help = GroupHelp(words[0]);
        return true;
    }
    *help = ToolHelpText();
    // The tool's help is filled in even when false is returned; ParseCommandLine shows it when
    // --help comes with unknown words.
    return words.empty();
}

ParsedCommandLine Failure(ExitCode code, std::wstring message) {
    ParsedCommandLine result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

ParsedCommandLine Success(Request request) {
    ParsedCommandLine result;
    result.request = std::move(request);
    return result;
}

// What a word typed where a command belongs names, for the error.
std::wstring TypedCommand(const std::vector<std::wstring>& words) {
    // words must not be empty. After a group word the second word is named too: "option foo" gives
    // both, "foo bar" only "foo".
    std::wstring typed = words[0];
    if (words.size() > 1 && IsGroup(words[0])) {
        typed += L" " + words[1];
    }
    return typed;
}

}  // namespace

// Takes an optional minus, then decimal digits or 0x and hex digits: -0x10 gives -16, and 010 is
// ten, not octal. A plus sign or a blank is refused. *value is written only on success.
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
    // No digits are left: an empty text, "-", "0x" or "-0x".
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
        // Holding the magnitude at 2^32 keeps the next step, at most 2^32 * 16 + 15, far from
        // overflowing 64 bits. The held value, with either sign, still lies outside the range that
        // ParseCommandLine takes, so it is refused there rather than wrapped.
        if (magnitude > kLimit) {
            magnitude = kLimit;  // too large in any case; keep reading to reject bad characters
        }
    }
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

std::wstring ToolHelpText() {
    std::wstring text = FormatText(Text::ToolHelp, kServiceName, kEndpointProtseq, kEndpointName);
    // The exit codes are listed from kExitCodes, so a new entry there shows up in the help without
    // a change here.
    for (const ExitCodeText& entry : kExitCodes) {
        text += FormatText(Text::ExitCodeLine, static_cast<int>(entry.code), entry.meaning);
    }
    return text;
}

std::wstring VersionText() { return std::wstring(L"fpctl ") + FP_VERSION_WSTRING + L"\n"; }

ParsedCommandLine ParseCommandLine(int argc, const wchar_t* const* argv) {
    Request request;
    std::vector<std::wstring> words;
    std::wstring unknownOption;
    unsigned optionsGiven = 0;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // A lone "-" is a word, "/?" is the only option with a slash, and after "--" everything is
        // a word.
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
        if (SameWord(arg, L"--version")) {
            version = true;
            continue;
        }
        // Not in kOptions, so it is accepted with every command and never checked against a
        // command's mask.
        if (SameWord(arg, L"--epmapper")) {
            request.useEndpointMapper = true;
            continue;
        }
        // Split at the first equals sign: --out=a=b gives the value a=b. Without one, substr takes
        // the whole argument. --json=1 matches no entry, since --json takes no value, and counts
        // as unknown.
        const size_t equals = arg.find(L'=');
        const std::wstring name = arg.substr(0, equals);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& spec : kOptions) {
            if (SameWord(name, spec.name) && (equals == std::wstring::npos || spec.takesValue)) {
                option = &spec;
            }
        }
        if (option == nullptr) {
            // Only the first unknown option is kept, and it is reported after the loop: help or
            // version may still make it irrelevant, and the message names the command.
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
                // The next argument is taken whatever it looks like, and ++i keeps the loop from
                // reading it again.
                request.outFile = argv[++i];
            }
            if (request.outFile.empty() && !help) {
                return Failure(ExitCode::Usage, FormatText(Text::MissingOptionValue, option->name));
            }
        }
    }

    // fpctl help [COMMAND] is fpctl [COMMAND] --help.
    if (!words.empty() && SameWord(words[0], kHelpWord)) {
        words.erase(words.begin());
        std::wstring text;
        // "help foo" is an error, but with --help as well the tool's help is shown instead.
        if (!HelpFor(words, &text) && !help) {
            return Failure(ExitCode::Usage, FormatText(Text::UnknownCommand, TypedCommand(words).c_str()));
        }
        request.command = Command::Help;
        request.helpText = std::move(text);
        return Success(std::move(request));
    }
    if (help) {
        request.command = Command::Help;
        // The result is ignored on purpose: for unknown words the text is the tool's help.
        HelpFor(words, &request.helpText);
        return Success(std::move(request));
    }
    if (version) {
        request.command = Command::Version;
        request.helpText = VersionText();
        return Success(std::move(request));
    }
    if (words.empty()) {
        return Failure(ExitCode::Usage, unknownOption.empty() ? std::wstring(Text::NoCommand)
                                                              : FormatText(Text::UnknownToolOption, unknownOption.c_str()));
    }
    size_t used = 0;
    const CommandSpec* spec = FindCommand(words, &used);
    if (spec == nullptr && words.size() == 1 && IsGroup(words[0])) {
        std::wstring commands;
        for (const CommandSpec& candidate : kCommands) {
            if (candidate.group != nullptr && SameWord(words[0], candidate.group)) {
                commands += std::wstring(commands.empty() ? L" " : L", ") + candidate.name;
            }
        }
        return Failure(ExitCode::Usage,
                       FormatText(Text::GroupNeedsCommand, words[0].c_str(), commands.c_str(), words[0].c_str()));
    }
    if (spec == nullptr) {
        return Failure(ExitCode::Usage, FormatText(Text::UnknownCommand, TypedCommand(words).c_str()));
    }
    if (!unknownOption.empty()) {
        return Failure(ExitCode::Usage, FormatText(Text::UnknownOption, unknownOption.c_str(), spec->name, spec->name));
    }
    for (const OptionSpec& option : kOptions) {
        // Refuses a known option that this command does not accept, such as --yes with status.
        // With several, the first in kOptions order is named, not the first typed.
        if ((optionsGiven & option.flag) != 0 && (spec->options & option.flag) == 0) {
            return Failure(ExitCode::Usage, FormatText(Text::UnknownOption, option.name, spec->name, spec->name));
        }
    }
    const std::vector<std::wstring> arguments(words.begin() + used, words.end());
    // This check and the next make the count exact, which the uses of arguments[0] and
    // arguments[1] below rely on.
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
        long long number = 0;
        // The number is compared, not its spelling, so 0x101 is taken as 257.
        if (!ParseInteger(arguments[0], &number) || (number != 257 && number != 256)) {
            return Failure(ExitCode::BadOptionNumber, FormatText(Text::BadOptionNumber, arguments[0].c_str()));
        }
        request.optionNumber = static_cast<unsigned long>(number);
    }
    if (spec->command == Command::OptionSet) {
        const std::wstring& typed = arguments[1];
        long long value = 0;
        if (!ParseInteger(typed, &value)) {
            return Failure(ExitCode::BadValue, FormatText(Text::NotANumber, typed.c_str()));
        }
        if (!request.raw && (value < 0 || value > 255)) {
            return Failure(ExitCode::BadValue, FormatText(Text::ValueOutOfByte, typed.c_str()));
        }
        // Even with --raw the value must fit 32 bits, read as signed or as unsigned.
        if (value < -2147483648LL || value > 4294967295LL) {
            return Failure(ExitCode::BadValue, FormatText(Text::ValueOutOfLong, typed.c_str()));
        }
        // Keeps the number as typed, which request.value cannot: -1 and 4294967295 both become the
        // same 32 bits there.
        request.parsedValue = value;
        // A value above 0x7fffffff is sent as its 32 bits.
        request.value = static_cast<long>(static_cast<unsigned long>(value & 0xFFFFFFFFLL));
    }
    if (spec->command == Command::DeleteAccountTemplates) {
        // Passed on as typed; telling me, a SID and a name apart is the work of ResolveAccount.
        request.account = arguments[0];
    }
    return Success(std::move(request));
}

}  // namespace fpctl
