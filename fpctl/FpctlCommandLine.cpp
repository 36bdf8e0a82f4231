#include "FpctlCommandLine.h"

#include "FpVersion.h"
#include "FpctlDoctorTexts.h"
#include "FpctlFormat.h"
#include "FpctlOptions.h"
#include "FpctlVerdicts.h"
#include "RpcConstants.h"
#include "ServiceName.h"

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
    kUnchecked = 1u << 5,
    kEndpointMapper = 1u << 6,
    kHelp = 1u << 7,
    kVersion = 1u << 8,
};
// Taken with any command, and without one.
constexpr unsigned kEveryCommand = kEndpointMapper | kHelp | kVersion;

struct OptionSpec {
    OptionFlag flag;
    const wchar_t* name;  // as help and errors write it
    const wchar_t* otherSpellings[3];
    bool takesValue;
};

const OptionSpec kOptions[] = {
    {kEndpointMapper, L"--epmapper", {}, false},
    {kJson, L"--json", {}, false},
    {kVerify, L"--verify", {}, false},
    {kRaw, L"--raw", {}, false},
    {kOut, L"--out", {}, true},
    {kYes, L"--yes", {}, false},
    {kUnchecked, L"--unchecked", {}, false},
    {kHelp, L"--help", {L"-h", L"-?", L"/?"}, false},
    {kVersion, L"--version", {}, false},
};

struct Problem {
    ExitCode code = ExitCode::Ok;
    std::wstring message;
    explicit operator bool() const { return code != ExitCode::Ok; }
};

Problem MakeProblem(ExitCode code, std::wstring message) { return Problem{code, std::move(message)}; }

using ArgumentReader = Problem (*)(const std::vector<std::wstring>& arguments, Request* request);

Problem ReadNoArguments(const std::vector<std::wstring>&, Request*) { return {}; }
Problem ReadOptionNumber(const std::vector<std::wstring>& arguments, Request* request);
Problem ReadOptionNumberAndValue(const std::vector<std::wstring>& arguments, Request* request);
Problem ReadAccount(const std::vector<std::wstring>& arguments, Request* request);

struct CommandSpec {
    Command command;
    const wchar_t* group;  // first word of a two-word command, else null
    const wchar_t* word;
    const wchar_t* name;
    unsigned options;
    size_t argumentCount;
    const wchar_t* argumentNames;
    ArgumentReader readArguments;
    const wchar_t* help;
};

const CommandSpec kCommands[] = {
    {Command::Status, nullptr, L"status", L"status", kJson, 0, L"", ReadNoArguments, Text::StatusHelp},
    {Command::OptionGet, L"option", L"get", L"option get", kJson, 1, L"an option number (257 or 256)",
     ReadOptionNumber, Text::OptionGetHelp},
    {Command::OptionSet, L"option", L"set", L"option set", kVerify | kRaw | kJson, 2,
     L"an option number (257 or 256) and a VALUE", ReadOptionNumberAndValue, Text::OptionSetHelp},
    {Command::UnitData, nullptr, L"unit-data", L"unit-data", kJson | kOut, 0, L"", ReadNoArguments,
     Text::UnitDataHelp},
    {Command::DeleteAllTemplates, L"templates", L"delete-all", L"templates delete-all", kYes | kJson, 0, L"",
     ReadNoArguments, Text::DeleteAllHelp},
    {Command::DeleteAccountTemplates, L"templates", L"delete", L"templates delete", kJson | kUnchecked, 1,
     L"an ACCOUNT (a SID, an account name or me)", ReadAccount, Text::DeleteAccountHelp},
    {Command::Doctor, nullptr, L"doctor", L"doctor", kJson, 0, L"", ReadNoArguments, DoctorText::Help},
};

constexpr wchar_t kHelpWord[] = L"help";

bool SameWord(const std::wstring& typed, const wchar_t* word) { return _wcsicmp(typed.c_str(), word) == 0; }

// Keeps a negative number such as -1 or -0x10 a word, so that it can be the VALUE of option set.
// Only the first digit is looked at: -5abc is a word too, and ParseInteger refuses it later.
bool LooksLikeNumber(const std::wstring& arg) {
    return arg.size() > 1 && arg[0] == L'-' && iswdigit(arg[1]);
}

bool IsOptionWord(const std::wstring& arg) {
    return arg == L"/?" || (arg.size() > 1 && arg[0] == L'-' && !LooksLikeNumber(arg));
}

const OptionSpec* FindOption(const std::wstring& name) {
    for (const OptionSpec& spec : kOptions) {
        if (SameWord(name, spec.name)) {
            return &spec;
        }
        for (const wchar_t* spelling : spec.otherSpellings) {
            if (spelling != nullptr && SameWord(name, spelling)) {
                return &spec;
            }
        }
    }
    return nullptr;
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

ParsedCommandLine Failure(const Problem& problem) {
    ParsedCommandLine result;
    result.code = problem.code;
    result.message = problem.message;
    return result;
}

ParsedCommandLine Success(Request request) {
    ParsedCommandLine result;
    result.request = std::move(request);
    return result;
}

// The command line split into words and options, before any word is given a
// meaning.
struct ScannedLine {
    std::vector<std::wstring> words;
    unsigned given = 0;
    std::wstring outFile;
    bool outGiven = false;
    // The first option that no spec names, and the first option given wrongly
    // (a value for a flag, --out without a FILE).
    std::wstring unknownOption;
    std::wstring misusedOption;
};

// --out's FILE: never an option word, so that "--out --json" cannot write
// a file named --json; a name that starts with - is given as a path.
std::wstring CheckOutFile(const std::wstring& file) {
    if (file.empty()) {
        return FormatText(Text::MissingOptionValue, L"--out");
    }
    if (file[0] == L'-' || file == L"/?") {
        return FormatText(Text::OutFileLooksLikeOption, file.c_str(), file.c_str());
    }
    return L"";
}

ScannedLine ScanLine(int argc, const wchar_t* const* argv) {
    ScannedLine line;
    bool optionsEnded = false;
    auto misuse = [&line](std::wstring message) {
        if (line.misusedOption.empty()) {
            line.misusedOption = std::move(message);
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (optionsEnded || !IsOptionWord(arg)) {
            line.words.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.find(L'=');
        const OptionSpec* option = FindOption(arg.substr(0, equals));
        if (option == nullptr) {
            if (line.unknownOption.empty()) {
                line.unknownOption = arg;
            }
            continue;
        }
        line.given |= option->flag;
        if (!option->takesValue) {
            if (equals != std::wstring::npos) {
                misuse(FormatText(Text::FlagTakesNoValue, option->name, arg.c_str()));
            }
            continue;
        }
        const std::wstring earlier = line.outFile;
        const bool given = line.outGiven;
        line.outGiven = true;
        line.outFile.clear();
        if (equals != std::wstring::npos) {
            line.outFile = arg.substr(equals + 1);
        } else if (i + 1 < argc && !IsOptionWord(argv[i + 1])) {
            line.outFile = argv[++i];
        } else if (i + 1 < argc) {
            line.outFile = argv[i + 1];  // named in the error, left to be read as the option it is
        }
        if (const std::wstring problem = CheckOutFile(line.outFile); !problem.empty()) {
            misuse(problem);
        }
        if (given) {
            misuse(FormatText(Text::OutFileGivenTwice, earlier.c_str(), line.outFile.c_str()));
        }
    }
    return line;
}

// fpctl [COMMAND] --help and fpctl help [COMMAND]: the help of what the
// words name, a command, a group or the tool; an unknown command is an error
// either way. helpCommand: the words follow the command help, which takes
// nothing after the command it names, like every other command.
ParsedCommandLine HelpRequest(const std::vector<std::wstring>& words, bool helpCommand) {
    Request request;
    request.command = Command::Help;
    size_t used = 0;
    if (words.empty()) {
        request.helpText = ToolHelpText();
    } else if (const CommandSpec* spec = FindCommand(words, &used)) {
        request.helpText = spec->help;
    } else if (words.size() == 1 && IsGroup(words[0])) {
        used = 1;
        request.helpText = GroupHelp(words[0]);
    } else {
        return Failure(MakeProblem(ExitCode::Usage, FormatText(Text::UnknownCommand, TypedCommand(words).c_str())));
    }
    if (helpCommand && words.size() > used) {
        return Failure(MakeProblem(ExitCode::Usage,
                                   FormatText(Text::ExtraArgument, words[used].c_str(), kHelpWord, kHelpWord)));
    }
    return Success(std::move(request));
}

// The command the words name, or why they name none.
Problem FindNamedCommand(const ScannedLine& line, const CommandSpec** found, size_t* used) {
    if (line.words.empty()) {
        if (!line.unknownOption.empty()) {
            return MakeProblem(ExitCode::Usage, FormatText(Text::UnknownToolOption, line.unknownOption.c_str()));
        }
        return MakeProblem(ExitCode::Usage, Text::NoCommand);
    }
    *found = FindCommand(line.words, used);
    if (*found != nullptr) {
        return {};
    }
    if (line.words.size() == 1 && IsGroup(line.words[0])) {
        std::wstring commands;
        for (const CommandSpec& candidate : kCommands) {
            if (candidate.group != nullptr && SameWord(line.words[0], candidate.group)) {
                commands += std::wstring(commands.empty() ? L" " : L", ") + candidate.name;
            }
        }
        return MakeProblem(ExitCode::Usage, FormatText(Text::GroupNeedsCommand, line.words[0].c_str(),
                                                       commands.c_str(), line.words[0].c_str()));
    }
    return MakeProblem(ExitCode::Usage, FormatText(Text::UnknownCommand, TypedCommand(line.words).c_str()));
}

// Every option given is known, given rightly and one the command takes.
Problem CheckOptions(const ScannedLine& line, const CommandSpec& spec) {
    if (!line.unknownOption.empty()) {
        return MakeProblem(ExitCode::Usage,
                           FormatText(Text::UnknownOption, line.unknownOption.c_str(), spec.name, spec.name));
    }
    for (const OptionSpec& option : kOptions) {
        if ((line.given & option.flag) != 0 && ((spec.options | kEveryCommand) & option.flag) == 0) {
            return MakeProblem(ExitCode::Usage, FormatText(Text::UnknownOption, option.name, spec.name, spec.name));
        }
    }
    return {};
}

Problem CheckArgumentCount(const std::vector<std::wstring>& arguments, const CommandSpec& spec) {
    if (arguments.size() < spec.argumentCount) {
        return MakeProblem(ExitCode::Usage,
                           FormatText(Text::MissingArgument, spec.name, spec.argumentNames, spec.name));
    }
    if (arguments.size() > spec.argumentCount) {
        return MakeProblem(ExitCode::Usage, FormatText(Text::ExtraArgument, arguments[spec.argumentCount].c_str(),
                                                       spec.name, spec.name));
    }
    return {};
}

Problem ReadOptionNumber(const std::vector<std::wstring>& arguments, Request* request) {
    long long number = 0;
    if (!ParseInteger(arguments[0], &number) || number < 0 || FindUnitOption(static_cast<unsigned long>(number)) == nullptr) {
        return MakeProblem(ExitCode::BadOptionNumber, FormatText(Text::BadOptionNumber, arguments[0].c_str()));
    }
    request->optionNumber = static_cast<unsigned long>(number);
    return {};
}

Problem ReadOptionNumberAndValue(const std::vector<std::wstring>& arguments, Request* request) {
    if (Problem problem = ReadOptionNumber(arguments, request)) {
        return problem;
    }
    const std::wstring& typed = arguments[1];
    long long value = 0;
    if (!ParseInteger(typed, &value)) {
        return MakeProblem(ExitCode::BadValue, FormatText(Text::NotANumber, typed.c_str()));
    }
    if (!request->raw && (value < 0 || value > 255)) {
        return MakeProblem(ExitCode::BadValue, FormatText(Text::ValueOutOfByte, typed.c_str()));
    }
    if (value < -2147483648LL || value > 4294967295LL) {
        return MakeProblem(ExitCode::BadValue, FormatText(Text::ValueOutOfLong, typed.c_str()));
    }
    request->parsedValue = value;
    // A value above 0x7fffffff is sent as its 32 bits.
    request->value = static_cast<long>(static_cast<unsigned long>(value & 0xFFFFFFFFLL));
    return {};
}

Problem ReadAccount(const std::vector<std::wstring>& arguments, Request* request) {
    if (arguments[0].empty()) {
        return MakeProblem(ExitCode::Usage, Text::EmptyAccount);
    }
    request->account = arguments[0];
    return {};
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
    std::wstring text = FormatText(Text::ToolHelp, kServiceName, kEndpointProtseq, kEndpointName) +
                        VerdictTableText() + Text::ExitCodesHeading;
    for (const ExitCodeText& entry : kExitCodes) {
        text += WrappedLine(FormatText(Text::ExitCodeLead, static_cast<int>(entry.code)), entry.meaning,
                            Text::kExitCodeIndent);
    }
    return text;
}

std::wstring VersionText() { return std::wstring(L"fpctl ") + FP_VERSION_WSTRING + L"\n"; }

// The steps: split the line, then an option given wrongly (before help: a
// --yes=no must never pass for anything), help, the version, the command,
// its options, its arguments. Nothing is sent before all of them have
// passed.
ParsedCommandLine ParseCommandLine(int argc, const wchar_t* const* argv) {
    const ScannedLine line = ScanLine(argc, argv);
    if (!line.misusedOption.empty()) {
        return Failure(MakeProblem(ExitCode::Usage, line.misusedOption));
    }
    if (!line.words.empty() && SameWord(line.words[0], kHelpWord)) {
        return HelpRequest(std::vector<std::wstring>(line.words.begin() + 1, line.words.end()), true);
    }
    if ((line.given & kHelp) != 0) {
        return HelpRequest(line.words, false);
    }
    if ((line.given & kVersion) != 0) {
        Request request;
        request.command = Command::Version;
        request.helpText = VersionText();
        return Success(std::move(request));
    }
    const CommandSpec* spec = nullptr;
    size_t used = 0;
    if (Problem problem = FindNamedCommand(line, &spec, &used)) {
        return Failure(problem);
    }
    if (Problem problem = CheckOptions(line, *spec)) {
        return Failure(problem);
    }
    const std::vector<std::wstring> arguments(line.words.begin() + used, line.words.end());
    if (Problem problem = CheckArgumentCount(arguments, *spec)) {
        return Failure(problem);
    }
    Request request;
    request.command = spec->command;
    request.useEndpointMapper = (line.given & kEndpointMapper) != 0;
    request.json = (line.given & kJson) != 0;
    request.verify = (line.given & kVerify) != 0;
    request.raw = (line.given & kRaw) != 0;
    request.yes = (line.given & kYes) != 0;
    request.unchecked = (line.given & kUnchecked) != 0;
    request.outFile = line.outFile;
    if (Problem problem = spec->readArguments(arguments, &request)) {
        return Failure(problem);
    }
    return Success(std::move(request));
}

}  // namespace fpctl
