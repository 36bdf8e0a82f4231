// fpctl's local work, in-process: the command line, numbers, the answer to
// its question, the listing and JSON it prints, the SID block it sends and
// the report of a failed call. Nothing here talks to a service.
#include "AccountCalls.h"
#include "FpctlAccount.h"
#include "FpctlCommandLine.h"
#include "FpctlCommands.h"
#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "FpctlRpcGuard.h"

#include "FpVersion.h"
#include "ScopedPlatformCalls.h"

#include <gtest/gtest.h>
#include <wil/resource.h>

#include <algorithm>
#include <cwchar>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fpctl::Command;
using fpctl::ExitCode;

// Builds an argument list the way main would receive it, with the program's name at index 0 and
// then one word for each run of non-blank characters. There is no quoting, so a row cannot hold an
// argument that is empty or has a blank in it; a test that needs one must build argv by hand, as
// EmptyAccountIsAUsageError does.
std::vector<std::wstring> Words(const std::wstring& commandLine) {
    std::vector<std::wstring> words = {L"fpctl.exe"};
    std::wistringstream stream(commandLine);
    for (std::wstring word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

fpctl::ParsedCommandLine Parse(const std::wstring& commandLine) {
    // argv holds bare pointers into these strings, so words must stay alive and unchanged until
    // ParseCommandLine has returned. Passing Words(commandLine) straight into the loop that fills
    // argv would leave the pointers dangling.
    const std::vector<std::wstring> words = Words(commandLine);
    std::vector<const wchar_t*> argv;
    for (const std::wstring& word : words) {
        argv.push_back(word.c_str());
    }
    return fpctl::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Rows fill this struct by position, so a new field belongs at the end with a default; put in the
// middle, it shifts the later columns of the longer rows. The compiler will not always notice: a 0
// lands in a bool, and a false or true in a number, without an error.
struct ParseCase {
    const char* name;
    const wchar_t* commandLine;
    // Decides how much of the row is checked: with anything but Ok the test looks at the message
    // alone and returns.
    ExitCode code;
    // Compared only where code is Ok. The error rows hold Command::Help here as a filler, not as
    // something the parser must return.
    Command command;
    // What the request must carry; checked only where the case parses.
    unsigned long optionNumber = 0;
    // The signed 32-bit number that is sent, not the one typed. With --raw, 4294967295 has all 32
    // bits set and is expected here as -1.
    long value = 0;
    bool useEndpointMapper = false;
    bool json = false;
    bool verify = false;
    bool raw = false;
    bool yes = false;
    const wchar_t* outFile = L"";
    const wchar_t* account = L"";
    bool unchecked = false;
    // An error's message must hold this, where given.
    const wchar_t* message = L"";
};

// gtest finds this by argument-dependent lookup when it describes a parameter. Without it, gtest
// would dump the struct's bytes, which are mostly pointers and tell a reader nothing.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const ParseCase kParseCases[] = {
    {"Status", L"status", ExitCode::Ok, Command::Status},
    {"GlobalOptionsAnywhere", L"status --json --epmapper", ExitCode::Ok, Command::Status, 0, 0, true, true},
    {"OptionGet256", L"option get 256", ExitCode::Ok, Command::OptionGet, 256},
    {"OptionSetHexByte", L"option set 257 0xff --verify", ExitCode::Ok, Command::OptionSet, 257, 255, false, false,
     true},
    {"RawAboveSigned32BitsIsSentAsItsBits", L"option set 256 4294967295 --raw", ExitCode::Ok, Command::OptionSet, 256,
     -1, false, false, false, true},
    {"RawSmallestSigned", L"option set 256 -2147483648 --raw", ExitCode::Ok, Command::OptionSet, 256,
     -2147483647L - 1, false, false, false, true},
    {"RawNegativeIsAValueNotAnOption", L"option set 257 -7 --raw", ExitCode::Ok, Command::OptionSet, 257, -7, false,
     false, false, true},
    {"OutWithEquals", L"unit-data --out=unit.bin", ExitCode::Ok, Command::UnitData, 0, 0, false, false, false, false,
     false, L"unit.bin"},
    {"OutWithSeparateValue", L"unit-data --json --out unit.bin", ExitCode::Ok, Command::UnitData, 0, 0, false, true,
     false, false, false, L"unit.bin"},
    {"DeleteAllYes", L"templates delete-all --yes", ExitCode::Ok, Command::DeleteAllTemplates, 0, 0, false, false,
     false, false, true},
    {"DeleteAccount", L"templates delete me", ExitCode::Ok, Command::DeleteAccountTemplates, 0, 0, false, false,
     false, false, false, L"", L"me"},
    {"AfterDoubleDashEverythingIsAnArgument", L"templates delete -- --yes", ExitCode::Ok,
     Command::DeleteAccountTemplates, 0, 0, false, false, false, false, false, L"", L"--yes"},
    {"HelpWinsOverErrors", L"option set 999 --bogus --help", ExitCode::Ok, Command::Help},

    // Windows habits: any letter case, every help spelling, the version.
    {"CommandAndOptionsInUpperCase", L"STATUS --JSON --EPMAPPER", ExitCode::Ok, Command::Status, 0, 0, true, true},
    {"SubcommandInMixedCase", L"Option GET 256", ExitCode::Ok, Command::OptionGet, 256},
    {"TemplatesInUpperCase", L"TEMPLATES DELETE-ALL --YES", ExitCode::Ok, Command::DeleteAllTemplates, 0, 0, false,
     false, false, false, true},
    {"OutInUpperCaseWithEquals", L"unit-data --OUT=Unit.bin", ExitCode::Ok, Command::UnitData, 0, 0, false, false,
     false, false, false, L"Unit.bin"},
    {"VerifyAndRawInMixedCase", L"option set 257 0x1ff --Raw --Verify", ExitCode::Ok, Command::OptionSet, 257, 511,
     false, false, true, true},
    {"HelpQuestionMarkDash", L"-?", ExitCode::Ok, Command::Help},
    {"HelpQuestionMarkSlash", L"/?", ExitCode::Ok, Command::Help},
    {"HelpShortUpperCase", L"-H", ExitCode::Ok, Command::Help},
    {"HelpLongUpperCase", L"--HELP", ExitCode::Ok, Command::Help},
    {"HelpCommand", L"help", ExitCode::Ok, Command::Help},
    {"HelpCommandOfACommand", L"HELP option set", ExitCode::Ok, Command::Help},
    {"HelpCommandOfAnUnknownCommand", L"help frobnicate", ExitCode::Usage, Command::Help},
    // help takes nothing after the command it names, as every command.
    {"HelpCommandWithExtraArgument", L"help status extra", ExitCode::Usage, Command::Help, 0, 0, false, false, false,
     false, false, L"", L"", false, L"unexpected argument 'extra' for help"},
    {"HelpCommandOfACommandWithItsArgument", L"help option get 257", ExitCode::Usage, Command::Help, 0, 0, false,
     false, false, false, false, L"", L"", false, L"unexpected argument '257' for help"},
    {"HelpCommandOfAGroupWithExtraArgument", L"help templates delete-all now", ExitCode::Usage, Command::Help, 0, 0,
     false, false, false, false, false, L"", L"", false, L"unexpected argument 'now' for help"},
    {"Version", L"--version", ExitCode::Ok, Command::Version},
    {"VersionUpperCase", L"--VERSION", ExitCode::Ok, Command::Version},
    {"UnknownOptionWithoutCommandIsNamed", L"--Hilfe", ExitCode::Usage, Command::Help},
    {"JsonOnOptionSet", L"option set 257 1 --json", ExitCode::Ok, Command::OptionSet, 257, 1, false, true},
    {"JsonOnDeleteAll", L"templates delete-all --json --yes", ExitCode::Ok, Command::DeleteAllTemplates, 0, 0, false,
     true, false, false, true},
    {"JsonOnDelete", L"templates delete me --json", ExitCode::Ok, Command::DeleteAccountTemplates, 0, 0, false, true,
     false, false, false, L"", L"me"},

    // One number grammar for option numbers and values.
    {"OptionNumberWithLeadingZero", L"option get 0257", ExitCode::Ok, Command::OptionGet, 257},
    {"OptionNumberInHex", L"option get 0x101", ExitCode::Ok, Command::OptionGet, 257},
    {"OptionNumberInHexWithLeadingZeros", L"option set 0X0100 0", ExitCode::Ok, Command::OptionSet, 256, 0},
    {"ValueWithManyLeadingZeros", L"option set 257 00000000000000000005", ExitCode::Ok, Command::OptionSet, 257, 5},
    {"ValueInHexWithLeadingZeros", L"option set 00257 0x000005", ExitCode::Ok, Command::OptionSet, 257, 5},
    {"OptionNumberNegative", L"option get -257", ExitCode::BadOptionNumber, Command::Help},
    {"OptionNumberNotANumber", L"option get twofivesix", ExitCode::BadOptionNumber, Command::Help},
    {"OptionNumberHugeWithLeadingZeros", L"option get 0000000000000000000000000257x", ExitCode::BadOptionNumber,
     Command::Help},

    {"OutWithoutFile", L"unit-data --out", ExitCode::Usage, Command::Help},
    // --out never takes an option word, nor a name that begins with -.
    {"OutBeforeAnOption", L"unit-data --out --json", ExitCode::Usage, Command::Help, 0, 0, false, false, false, false,
     false, L"", L"", false, L"A file whose name begins with - is given as a path: --out .\\--json"},
    {"OutBeforeADashName", L"unit-data --out -data.bin", ExitCode::Usage, Command::Help, 0, 0, false, false, false,
     false, false, L"", L"", false, L"'-data.bin' begins with -"},
    {"OutBeforeANegativeNumber", L"unit-data --out -5", ExitCode::Usage, Command::Help, 0, 0, false, false, false,
     false, false, L"", L"", false, L"--out .\\-5"},
    {"OutWithEqualsAndADashName", L"unit-data --out=-data.bin", ExitCode::Usage, Command::Help},
    {"OutBeforeHelp", L"unit-data --out /?", ExitCode::Usage, Command::Help},
    {"OutDashNameAsAPath", L"unit-data --out .\\-data.bin", ExitCode::Ok, Command::UnitData, 0, 0, false, false,
     false, false, false, L".\\-data.bin"},
    {"UncheckedOnDelete", L"templates delete S-1-5-21-1-2-3-1001 --Unchecked", ExitCode::Ok,
     Command::DeleteAccountTemplates, 0, 0, false, false, false, false, false, L"", L"S-1-5-21-1-2-3-1001", true},
    {"UncheckedIsOnlyForDelete", L"templates delete-all --unchecked", ExitCode::Usage, Command::Help},
    // An unknown command is an error with help asked for in either way.
    {"HelpOptionOfAnUnknownCommand", L"bogus --help", ExitCode::Usage, Command::Help, 0, 0, false, false, false,
     false, false, L"", L"", false, L"unknown command 'bogus'"},
    {"HelpOptionOfAnUnknownSubcommand", L"templates bogus -?", ExitCode::Usage, Command::Help, 0, 0, false, false,
     false, false, false, L"", L"", false, L"unknown command 'templates bogus'"},
    {"YesIsOnlyForDeleteAll", L"option set 257 1 --yes", ExitCode::Usage, Command::Help},
    {"VerifyIsOnlyForSet", L"option get 257 --verify", ExitCode::Usage, Command::Help},
    {"RawIsOnlyForSet", L"option get 257 --raw", ExitCode::Usage, Command::Help},
    {"SingleDashWordIsAnUnknownOption", L"status -j", ExitCode::Usage, Command::Help},
    {"GroupWithoutCommand", L"templates", ExitCode::Usage, Command::Help},
    {"TooManyArguments", L"option get 256 now", ExitCode::Usage, Command::Help},
    {"UsageBeforeOptionNumber", L"option get 999 --bogus", ExitCode::Usage, Command::Help},
    {"OptionNumberBeforeValue", L"option set 258 999", ExitCode::BadOptionNumber, Command::Help},
    {"ValueJustAboveAByte", L"option set 257 256", ExitCode::BadValue, Command::Help},
    {"ValueWithSign", L"option set 257 +1", ExitCode::BadValue, Command::Help},
    {"RawBelowSigned32Bits", L"option set 257 -2147483649 --raw", ExitCode::BadValue, Command::Help},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Takes one of three ways through a row: an error is checked by its code and message, help and
// version by their code, command and a text that is not empty, and a real command field by field.
TEST_P(ParseTest, GivesCommandOrError) {
    const ParseCase& c = GetParam();
    const fpctl::ParsedCommandLine parsed = Parse(c.commandLine);
    // An assertion rather than an expectation, since the checks below mean nothing once the code
    // is wrong. The message is cut from wchar_t to char one character at a time, which keeps ASCII
    // readable and serves the failure output alone.
    ASSERT_EQ(parsed.code, c.code) << std::string(parsed.message.begin(), parsed.message.end());
    if (c.code != ExitCode::Ok) {
        EXPECT_FALSE(parsed.message.empty());
        // A row without a message passes here, as an empty string is found at position 0 of any
        // string.
        EXPECT_NE(parsed.message.find(c.message), std::wstring::npos) << std::string(parsed.message.begin(), parsed.message.end());
        return;
    }
    const fpctl::Request& r = parsed.request;
    EXPECT_EQ(r.command, c.command);
    // For these two the request's result is its text, so the other fields are not compared. In
    // "option set 999 --bogus --help" nothing is claimed about what became of the 999.
    if (c.command == Command::Help || c.command == Command::Version) {
        EXPECT_FALSE(r.helpText.empty());
        return;
    }
    // Fields a row leaves out are compared too, against their defaults. A parser that set json for
    // a command line without --json would fail here, so a row also proves that nothing else was
    // switched on.
    EXPECT_EQ(r.optionNumber, c.optionNumber);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.useEndpointMapper, c.useEndpointMapper);
    EXPECT_EQ(r.json, c.json);
    EXPECT_EQ(r.verify, c.verify);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.yes, c.yes);
    EXPECT_EQ(r.outFile, c.outFile);
    EXPECT_EQ(r.account, c.account);
    EXPECT_EQ(r.unchecked, c.unchecked);
}

// The row's name becomes part of the test's name. gtest wants these names unique within the suite
// and made of letters, digits and underscores, so a new row may not repeat a name or put a blank
// or dash in it.
INSTANTIATE_TEST_SUITE_P(CommandLines, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HelpTest, EachCommandHasItsOwnText) {
    const std::wstring tool = Parse(L"--help").request.helpText;
    EXPECT_EQ(Parse(L"-?").request.helpText, tool);
    EXPECT_EQ(Parse(L"help").request.helpText, tool);
    EXPECT_EQ(Parse(L"status --help").request.helpText, fpctl::Text::StatusHelp);
    EXPECT_EQ(Parse(L"option get --help").request.helpText, fpctl::Text::OptionGetHelp);
    EXPECT_EQ(Parse(L"option set --help").request.helpText, fpctl::Text::OptionSetHelp);
    EXPECT_NE(Parse(L"option get --help").request.helpText, Parse(L"option set --help").request.helpText);
    EXPECT_EQ(Parse(L"help option set").request.helpText, fpctl::Text::OptionSetHelp);
    EXPECT_EQ(Parse(L"unit-data --help").request.helpText, fpctl::Text::UnitDataHelp);
    EXPECT_EQ(Parse(L"templates delete-all /?").request.helpText, fpctl::Text::DeleteAllHelp);
    EXPECT_EQ(Parse(L"TEMPLATES DELETE -h").request.helpText, fpctl::Text::DeleteAccountHelp);
    // A group's help holds each of its commands'.
    const std::wstring group = Parse(L"option --help").request.helpText;
    EXPECT_NE(group.find(fpctl::Text::OptionGetHelp), std::wstring::npos);
    EXPECT_NE(group.find(fpctl::Text::OptionSetHelp), std::wstring::npos);
    // The tool's help lists every exit code, its meaning broken into lines
    // of 80 columns that go on indented by 6, and every option.
    std::wstring flat;
    const std::wstring goesOn = L"\n      ";
    for (size_t i = 0; i < tool.size(); ++i) {
        if (tool.compare(i, goesOn.size(), goesOn) == 0 && i + goesOn.size() < tool.size() &&
            tool[i + goesOn.size()] != L' ') {
            flat += L' ';
            i += goesOn.size() - 1;
        } else {
            flat += tool[i];
        }
    }
    for (const fpctl::ExitCodeText& entry : fpctl::kExitCodes) {
        EXPECT_NE(flat.find(fpctl::FormatText(L"  %2d  %ls\n", static_cast<int>(entry.code), entry.meaning)),
                  std::wstring::npos)
            << static_cast<int>(entry.code);
    }
    for (const wchar_t* option : {L"--epmapper", L"--json", L"--verify", L"--raw", L"--out FILE", L"--yes", L"--unchecked",
                                  L"--help", L"-h", L"-?", L"/?", L"--version", L"help [COMMAND]"}) {
        EXPECT_NE(tool.find(option), std::wstring::npos) << std::string(option, option + wcslen(option));
    }
}

// Every line of every help text fits 80 columns, as a console window shows
// it without breaking words.
TEST(HelpTest, EveryLineFits80Columns) {
    for (const wchar_t* commandLine : {L"--help", L"status --help", L"option --help", L"option get --help",
                                       L"option set --help", L"unit-data --help", L"templates --help",
                                       L"templates delete-all --help", L"templates delete --help", L"--version"}) {
        const fpctl::ParsedCommandLine parsed = Parse(commandLine);
        ASSERT_EQ(parsed.code, ExitCode::Ok);
        const std::wstring& text = parsed.request.helpText;
        ASSERT_FALSE(text.empty());
        std::wistringstream lines(text);
        for (std::wstring line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << std::string(commandLine, commandLine + wcslen(commandLine)) << ": "
                                        << std::string(line.begin(), line.end());
        }
    }
}

// Each command's help shows the JSON object it prints, and each option it takes.
TEST(HelpTest, EachCommandsHelpShowsItsJsonAndOptions) {
    // Pairs a command as typed with the options its own help must name. Words splits "option set"
    // into two arguments, so a group and its subcommand can share one string.
    struct { const wchar_t* command; std::vector<const wchar_t*> options; } commands[] = {
        {L"status", {L"--json"}},
        {L"option get", {L"--json"}},
        {L"option set", {L"--json", L"--verify", L"--raw"}},
        {L"unit-data", {L"--json", L"--out FILE"}},
        {L"templates delete-all", {L"--json", L"--yes"}},
        {L"templates delete", {L"--json", L"--unchecked"}},
    };
    for (const auto& c : commands) {
        const std::wstring help = Parse(std::wstring(c.command) + L" --help").request.helpText;
        // Looks for the start of the JSON example only; its members are not compared with what the
        // command prints.
        EXPECT_NE(help.find(L"JSON: {"), std::wstring::npos) << std::string(c.command, c.command + wcslen(c.command));
        for (const wchar_t* option : c.options) {
            EXPECT_NE(help.find(option), std::wstring::npos) << std::string(option, option + wcslen(option));
        }
    }
}

TEST(HelpTest, ErrorsNameWhatWasTyped) {
    // The whole message is compared, so a change of wording must be made here too. The word comes
    // back with the letter case that was typed, although options match in any case. Before a
    // command is known the hint leads to fpctl --help, after one to that command's own help.
    EXPECT_EQ(Parse(L"--Hilfe").message, L"fpctl: unknown option '--Hilfe'; fpctl --help lists the options.\n");
    EXPECT_EQ(Parse(L"status --colour").message,
              L"fpctl: unknown option '--colour' for status; fpctl status --help lists its options.\n");
    EXPECT_EQ(Parse(L"help frobnicate").message,
              L"fpctl: unknown command 'frobnicate'; fpctl --help lists the commands.\n");
}

// Every option that takes no value, given one with =, on a command that
// takes the option: refused and named, whatever the value says.
TEST(FlagValueTest, EveryFlagGivenAValueIsRefused) {
    // The flag column holds the name the message must use, which is not always the one typed:
    // "-h=1" is reported as --help and "--JSON=" as --json. The latter also shows that an = with
    // nothing after it counts as a value given.
    const struct {
        const wchar_t* commandLine;
        const wchar_t* flag;
    } cases[] = {
        {L"status --json=1", L"--json"},
        {L"option set 257 1 --verify=yes", L"--verify"},
        {L"option set 257 1 --raw=1", L"--raw"},
        {L"templates delete-all --yes=no", L"--yes"},
        {L"templates delete me --unchecked=0", L"--unchecked"},
        {L"--epmapper=1 status", L"--epmapper"},
        {L"status --help=1", L"--help"},
        {L"status -h=1", L"--help"},
        {L"--version=1", L"--version"},
        {L"status --JSON=", L"--json"},
    };
    for (const auto& c : cases) {
        // One test walks through all the rows, so each failure has to print the command line it
        // belongs to.
        const std::string typed(c.commandLine, c.commandLine + wcslen(c.commandLine));
        const fpctl::ParsedCommandLine parsed = Parse(c.commandLine);
        EXPECT_EQ(parsed.code, ExitCode::Usage) << typed;
        // For the first row this looks for "option --json takes no value". The exit code alone
        // would not do, because an unknown option gives Usage as well.
        EXPECT_NE(parsed.message.find(std::wstring(L"option ") + c.flag + L" takes no value"), std::wstring::npos)
            << typed << ": " << std::string(parsed.message.begin(), parsed.message.end());
    }
}

TEST(AccountArgumentTest, EmptyAccountIsAUsageError) {
    // Written out by hand because Words drops empty words. The count passed below is 4, the
    // program's name included, so the parser sees an ACCOUNT that is present but empty, which is
    // not the same as one left out.
    const wchar_t* argv[] = {L"fpctl.exe", L"templates", L"delete", L""};
    const fpctl::ParsedCommandLine parsed = fpctl::ParseCommandLine(4, argv);
    EXPECT_EQ(parsed.code, ExitCode::Usage);
    EXPECT_EQ(parsed.message,
              L"fpctl: templates delete needs an ACCOUNT, and '' is empty; see fpctl templates delete --help.\n");
}

TEST(VersionTest, IsTheProductVersion) {
    const fpctl::ParsedCommandLine parsed = Parse(L"--version");
    // The version travels in helpText like any help, so the caller can print both in the same way.
    // FP_VERSION_WSTRING is the source of the number, and a new version needs no change here.
    EXPECT_EQ(parsed.request.helpText, std::wstring(L"fpctl ") + FP_VERSION_WSTRING + L"\n");
    // Four numbers, as the version resource has them.
    const std::wstring text = parsed.request.helpText;
    EXPECT_EQ(std::count(text.begin(), text.end(), L'.'), 3) << std::string(text.begin(), text.end());
}

struct EchoCase {
    const char* name;
    const wchar_t* commandLine;
    // The number as read from the text, before it is narrowed. It needs a long long because
    // 4294967295 is beyond a signed 32-bit long.
    long long parsed;
    // The number as it goes to the service: the same 32 bits read as signed, so 4294967295 above
    // pairs with -1 here.
    long sent;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

// option set echoes the number it parsed, never the text typed.
TEST_P(EchoTest, KeepsTheParsedNumber) {
    const fpctl::ParsedCommandLine parsed = Parse(GetParam().commandLine);
    ASSERT_EQ(parsed.code, ExitCode::Ok);
    // The two fields part only where the sign bit is reached. For 0xFFFFFFFF with --raw,
    // parsedValue stays 4294967295 while value is -1; an echo taken from value would show the user
    // a number never typed.
    EXPECT_EQ(parsed.request.parsedValue, GetParam().parsed);
    EXPECT_EQ(parsed.request.value, GetParam().sent);
}

// The leading zeros and the hex spelling must vanish: twenty digits ending in 5 give 5, 0x0A gives
// 10 and -0001 gives -1.
INSTANTIATE_TEST_SUITE_P(
    Values, EchoTest,
    ::testing::Values(EchoCase{"LeadingZeros", L"option set 257 00000000000000000005", 5, 5},
                      EchoCase{"Hex", L"option set 257 0x0A", 10, 10},
                      EchoCase{"RawAllBits", L"option set 257 0xFFFFFFFF --raw", 4294967295LL, -1},
                      EchoCase{"RawNegative", L"option set 257 -0001 --raw", -1, -1}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

struct IntegerCase {
    const char* name;
    const wchar_t* text;
    bool valid;
    // Read only where valid is true; the 0 in the refused rows is a filler.
    long long value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTest, ParsesDecimalAndHex) {
    // No row expects 12345, so a parser that returned true without storing its result would be
    // caught by the comparison below. What value holds after a refusal is not checked.
    long long value = 12345;
    EXPECT_EQ(fpctl::ParseInteger(GetParam().text, &value), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(value, GetParam().value);
    }
}

// The result stops at 4294967296, one more than 32 bits can hold. The text of twenty-three nines
// would overflow even a long long, yet it must still count as a number, so that a range check
// afterwards can call it too large rather than malformed. 4294967296 itself gives the same result,
// hence a caller cannot tell the two apart. The hex prefix has to come first: 0x1F is 31, but 00x1
// is refused at its x.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IntegerTest,
    ::testing::Values(IntegerCase{"Zero", L"0", true, 0}, IntegerCase{"Decimal", L"255", true, 255},
                      IntegerCase{"Hex", L"0x1F", true, 31}, IntegerCase{"UpperX", L"0XfF", true, 255},
                      IntegerCase{"Negative", L"-1", true, -1},
                      IntegerCase{"Largest32Bit", L"4294967295", true, 4294967295LL},
                      IntegerCase{"BeyondIsStillANumber", L"4294967296", true, 4294967296LL},
                      IntegerCase{"HugeStopsGrowing", L"99999999999999999999999", true, 4294967296LL},
                      IntegerCase{"Empty", L"", false, 0}, IntegerCase{"SignAlone", L"-", false, 0},
                      IntegerCase{"PrefixAlone", L"0x", false, 0}, IntegerCase{"Trailing", L"12a", false, 0},
                      IntegerCase{"LeadingBlank", L" 1", false, 0}, IntegerCase{"PlusSign", L"+1", false, 0},
                      IntegerCase{"HexDigitInDecimal", L"1f", false, 0},
                      IntegerCase{"LeadingZeros", L"00000000000000000005", true, 5},
                      IntegerCase{"HexLeadingZeros", L"0x0000000000000101", true, 257},
                      IntegerCase{"ZeroBeforeHexPrefix", L"00x1", false, 0}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.name); });

TEST(ConfirmationTest, OnlyYesConfirms) {
    // Letter case and blanks or tabs around the word do not matter.
    for (const wchar_t* yes : {L"yes", L"YES", L"Yes", L"  yes \t"}) {
        EXPECT_TRUE(fpctl::IsConfirmation(yes));
    }
    // The answer is compared as a whole word. "ye" would pass if a beginning of yes were enough,
    // and "yess" or "yes please" if anything that begins with yes were.
    for (const wchar_t* no : {L"", L"y", L"Y", L"n", L"no", L"yess", L"yes please", L"ye", L"ja"}) {
        EXPECT_FALSE(fpctl::IsConfirmation(no));
    }
}

// A console that answers as scripted, so that the prompt's paths run here.
struct ScriptedConsole {
    static bool s_isConsole;
    static bool s_answered;
    static std::wstring s_answer;
    static std::wstring s_prompts;
    static bool IsConsole() { return s_isConsole; }
    static bool s_promptShown;
    static bool WritePrompt(const std::wstring& question) {
        s_prompts += question;
        return s_promptShown;
    }
    static bool ReadLine(std::wstring* line) {
        *line = s_answer;
        return s_answered;
    }
    static fpctl::ConsoleCalls Input(bool isConsole, bool answered, const wchar_t* answer) {
        s_isConsole = isConsole;
        s_answered = answered;
        s_answer = answer;
        s_prompts.clear();
        s_promptShown = true;
        return {IsConsole, WritePrompt, ReadLine};
    }
};
bool ScriptedConsole::s_isConsole = false;
bool ScriptedConsole::s_answered = false;
std::wstring ScriptedConsole::s_answer;
std::wstring ScriptedConsole::s_prompts;
bool ScriptedConsole::s_promptShown = true;

// Runs what with a scripted console in the console seam's place.
template <typename What>
auto WithConsole(bool isConsole, bool answered, const wchar_t* answer, What what) {
    const fpctl::ConsoleCalls console = ScriptedConsole::Input(isConsole, answered, answer);
    // It needs a name to last until the end of the function. An unnamed temporary would be
    // destroyed at the end of this statement, before what() runs.
    const ScopedPlatformCalls<fpctl::ConsoleSeam, fpctl::ConsoleCalls> scripted(console);
    // The result is made before the local above is destroyed, so what() runs entirely under the
    // script. The return type follows the callable: a Confirmation in one test, an ExitCode in
    // another.
    return what();
}

// This process's standard output and error as pipes for one scope, read
// back as what was written to each.
class CapturedStreams {
public:
    CapturedStreams() {
        // Both handles are saved before anything is replaced, so Restore has the right ones even
        // if a pipe cannot be made.
        m_output = GetStdHandle(STD_OUTPUT_HANDLE);
        m_error = GetStdHandle(STD_ERROR_HANDLE);
        // Nothing reads the pipes while the code under test writes, and both happen on one thread.
        // Output that overfills a pipe would therefore block for good; 1 << 16 asks for 65536
        // bytes, far more than these messages need. If either pipe fails, m_ready stays false and
        // the streams are left as they were.
        m_ready = CreatePipe(m_outputRead.put(), m_outputWrite.put(), nullptr, 1 << 16) &&
                  CreatePipe(m_errorRead.put(), m_errorWrite.put(), nullptr, 1 << 16);
        if (m_ready) {
            // Reaches code that asks GetStdHandle for its stream from now on. The C runtime's
            // stdout and stderr keep the handles they took at the start, so text written with
            // printf would not be captured.
            SetStdHandle(STD_OUTPUT_HANDLE, m_outputWrite.get());
            SetStdHandle(STD_ERROR_HANDLE, m_errorWrite.get());
        }
    }
    // Covers an early return from a failed assertion. The body runs before the members are
    // destroyed, so the standard handles no longer name the pipes when those are closed. A second
    // Restore after an explicit one merely sets the same handles again.
    ~CapturedStreams() { Restore(); }
    bool Ready() const { return m_ready; }
    // Leaves the pipes open, so Output and Errors still work afterwards.
    void Restore() {
        SetStdHandle(STD_OUTPUT_HANDLE, m_output);
        SetStdHandle(STD_ERROR_HANDLE, m_error);
    }
    // Reading empties the pipe: a second call gives only what was written since the first.
    std::string Output() { return Drain(m_outputRead.get()); }
    std::string Errors() { return Drain(m_errorRead.get()); }

private:
    // Asks how much is waiting before it reads. This object still holds the write end, so a read
    // from an empty pipe would not report the end of the data but wait for more, and the test
    // would hang.
    static std::string Drain(HANDLE pipe) {
        std::string text;
        DWORD available = 0;
        while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            // The request is for no more than the peek reported, so it returns at once. A failure
            // or a read of nothing ends the loop, and the text gathered so far is still returned.
            if (!ReadFile(pipe, chunk.data(), available, &read, nullptr) || read == 0) {
                break;
            }
            text.append(chunk.data(), read);
        }
        return text;
    }
    // The process's own handles, borrowed and never closed here, hence plain HANDLEs; the four
    // pipe ends below are owned and close themselves.
    HANDLE m_output = nullptr;
    HANDLE m_error = nullptr;
    wil::unique_handle m_outputRead;
    wil::unique_handle m_outputWrite;
    wil::unique_handle m_errorRead;
    wil::unique_handle m_errorWrite;
    bool m_ready = false;
};

// The question of templates delete-all goes to the console alone: never
// into standard output (a file, or the JSON a program reads) nor standard
// error, with --json or without.
TEST(ConfirmationTest, QuestionGoesToTheConsoleNeverToTheStandardStreams) {
    for (const wchar_t* commandLine : {L"templates delete-all", L"templates delete-all --json"}) {
        const std::string typed(commandLine, commandLine + wcslen(commandLine));
        const fpctl::ParsedCommandLine parsed = Parse(commandLine);
        ASSERT_EQ(parsed.code, ExitCode::Ok);
        // A readable answer other than yes: the question is really asked, yet the request ends
        // before anything is sent.
        const fpctl::ConsoleCalls console = ScriptedConsole::Input(true, true, L"no");
        const ScopedPlatformCalls<fpctl::ConsoleSeam, fpctl::ConsoleCalls> scripted(console);
        CapturedStreams streams;
        ASSERT_TRUE(streams.Ready());
        const ExitCode code = fpctl::RunRequest(parsed.request);
        // The streams go back before the checks, so nothing the checks write through these handles
        // ends up in the pipes. What the request wrote is still there to be read.
        streams.Restore();
        EXPECT_EQ(code, ExitCode::NotConfirmed) << typed;
        // Compares the whole prompt, which shows that it was asked exactly once and that nothing
        // else went to the console.
        EXPECT_EQ(ScriptedConsole::s_prompts,
                  L"Delete every enrolled fingerprint template of every account on this machine's\n"
                  L"fingerprint unit? This cannot be undone. Type yes to go on: ")
            << typed;
        // Holds for --json as well: a deletion that was not confirmed prints no object, and the
        // caller learns of it from the exit code.
        EXPECT_EQ(streams.Output(), "") << typed;
        // Kept in a variable because reading empties the pipe and two checks need the text.
        const std::string errors = streams.Errors();
        EXPECT_EQ(errors.find("Delete every enrolled"), std::string::npos) << typed << ": " << errors;
        EXPECT_NE(errors.find("Not confirmed"), std::string::npos) << typed << ": " << errors;
    }
}

TEST(ConfirmationTest, PromptTakesOnlyYesAndTellsAnInterruptApart) {
    using fpctl::Confirmation;
    // The script would answer yes, but without a console it must never be read: the console is
    // checked first, and the answer cannot come from a redirected input.
    EXPECT_EQ(WithConsole(false, true, L"yes", [] { return fpctl::AskConfirmation(L"?"); }), Confirmation::NoConsole);
    EXPECT_EQ(ScriptedConsole::s_prompts, L"") << "asked without a console";
    // A failed read is a result of its own, apart from Refused, so the caller can tell an
    // interrupt from someone who answered something else.
    EXPECT_EQ(WithConsole(true, false, L"", [] { return fpctl::AskConfirmation(L"?"); }), Confirmation::Interrupted);
    EXPECT_EQ(WithConsole(true, true, L"y", [] { return fpctl::AskConfirmation(L"?"); }), Confirmation::Refused);
    EXPECT_EQ(WithConsole(true, true, L" YES ", [] { return fpctl::AskConfirmation(L"?"); }), Confirmation::Confirmed);
    EXPECT_EQ(ScriptedConsole::s_prompts, L"?");
}

// Every answer but yes ends delete-all before any session: with no service
// running, a call would end this process with exit code 3.
TEST(ConfirmationTest, DeleteAllSendsNothingUnlessConfirmed) {
    // Parsed without --yes, so the request has to ask.
    const fpctl::ParsedCommandLine parsed = Parse(L"templates delete-all");
    ASSERT_EQ(parsed.code, ExitCode::Ok);
    // Interrupted, refused and no console are three results of AskConfirmation but one exit code
    // here. In the last of them the scripted yes must not count, since there is no console to have
    // typed it.
    EXPECT_EQ(WithConsole(true, false, L"", [&] { return fpctl::RunRequest(parsed.request); }), ExitCode::NotConfirmed);
    EXPECT_EQ(WithConsole(true, true, L"y", [&] { return fpctl::RunRequest(parsed.request); }), ExitCode::NotConfirmed);
    EXPECT_EQ(WithConsole(false, true, L"yes", [&] { return fpctl::RunRequest(parsed.request); }), ExitCode::NotConfirmed);
}

// A question that could not be shown takes no answer: "yes" typed blind
// deletes nothing, and the lost output is the failure (no service runs: a
// call would end this process with exit code 3).
TEST(ConfirmationTest, QuestionThatCannotBeShownSendsNothing) {
    const fpctl::ParsedCommandLine parsed = Parse(L"templates delete-all");
    ASSERT_EQ(parsed.code, ExitCode::Ok);
    const fpctl::ConsoleCalls console = ScriptedConsole::Input(true, true, L"yes");
    ScriptedConsole::s_promptShown = false;
    const ScopedPlatformCalls<fpctl::ConsoleSeam, fpctl::ConsoleCalls> scripted(console);
    EXPECT_EQ(fpctl::AskConfirmation(L"?"), fpctl::Confirmation::PromptLost);
    EXPECT_EQ(fpctl::RunRequest(parsed.request), ExitCode::OutputLost);
}

TEST(FormatTest, HexListingShowsOffsetsBytesAndPrintableText) {
    // Nineteen bytes, so the listing needs a full line of sixteen and a short one at offset 0x10.
    // The values sit on the edges of what is printable: a blank and ~ appear as themselves, while
    // 0x00, 0x7f and 0xff become dots. The short line is padded so that its text column stays
    // below the one above.
    const unsigned char data[] = {'F', 'P', 'U', 'D', 0x00, 0x7f, 0x20, '~', 1, 2, 3, 4, 5, 6, 7, 8, 'h', 'i', 0xff};
    EXPECT_EQ(fpctl::HexListing(data, sizeof(data)),
              L"00000000  46 50 55 44 00 7f 20 7e  01 02 03 04 05 06 07 08  |FPUD.. ~........|\n"
              L"00000010  68 69 ff                                          |hi.|\n");
    // No data gives no text at all, not a line with an offset and nothing behind it.
    EXPECT_EQ(fpctl::HexListing(data, 0), L"");
    // The fifth byte is zero and still comes out as 00: the length decides where the data ends,
    // not a terminator.
    EXPECT_EQ(fpctl::HexString(data, 5), L"4650554400");
}

// The formatter cannot tell a text that does not fit from one it cannot
// write, so it grows its buffer only up to a bound: a text that needs more
// gives nothing instead of a buffer that grows without end, and one that
// just fits comes out whole.
TEST(FormatTest, FormattedTextIsBounded) {
    // The bound counts the terminating null as well, so the longest text that fits is one
    // character shorter than kFormatTextMaxUnits. The second text, one character longer, is the
    // first that comes back empty.
    const std::wstring fits(fpctl::kFormatTextMaxUnits - 1, L'x');
    EXPECT_EQ(fpctl::FormatText(L"%ls", fits.c_str()), fits);
    const std::wstring beyond(fpctl::kFormatTextMaxUnits, L'x');
    EXPECT_EQ(fpctl::FormatText(L"%ls", beyond.c_str()), L"");
    EXPECT_EQ(fpctl::FormatText(L"%ls=%d", L"option", 257), L"option=257");
}

TEST(FormatTest, JsonStringsAreEscaped) {
    EXPECT_EQ(fpctl::JsonQuoted(L"C:\\a \"b\"\n\x01"), L"\"C:\\\\a \\\"b\\\"\\n\\u0001\"");
    fpctl::JsonObject json;
    // The members come out in the order in which they were added, without blanks between them, and
    // the object ends with a line break. A null is written as the bare word, not as a quoted
    // string.
    json.AddNumber(L"length", 16);
    json.AddNull(L"value");
    json.AddString(L"file", L"x.bin");
    EXPECT_EQ(json.Text(), L"{\"length\":16,\"value\":null,\"file\":\"x.bin\"}\n");
}

TEST(RpcFailureTest, FirstCallMeansUnreachableLaterCallsMeanFailed) {
    // The flag says whether the service has answered before in this run. The same kind of failure
    // means something else on each side of it: false gives ServiceUnreachable, true gives
    // CallFailed.
    const fpctl::RpcFailureReport unreachable =
        fpctl::DescribeRpcFailure(L"OpenSensorSession", false, RPC_S_SERVER_UNAVAILABLE, L"ncalrpc:HsaKorRpcEndpoint");
    EXPECT_EQ(unreachable.exitCode, static_cast<int>(ExitCode::ServiceUnreachable));
    EXPECT_NE(unreachable.message.find(L"KorHsaService at ncalrpc:HsaKorRpcEndpoint"), std::wstring::npos);
    // The status appears in decimal and as eight hex digits: 1722 is 6 * 256 + 11 * 16 + 10, so
    // 0x6ba. The text after the colon is left out of the check.
    EXPECT_NE(unreachable.message.find(L"RPC status 1722 (0x000006ba): "), std::wstring::npos);
    // Someone whose very first call failed is told how to start the service.
    EXPECT_NE(unreachable.message.find(L"sc start KorHsaService"), std::wstring::npos);

    const fpctl::RpcFailureReport failed =
        fpctl::DescribeRpcFailure(L"GetOption257", true, RPC_S_CALL_FAILED, L"ncalrpc:HsaKorRpcEndpoint");
    EXPECT_EQ(failed.exitCode, static_cast<int>(ExitCode::CallFailed));
    EXPECT_NE(failed.message.find(L"GetOption257 failed after the service had answered: RPC status 1726"),
              std::wstring::npos);
}

struct AccountCase {
    const char* name;
    const wchar_t* account;
    ExitCode code;
    // The block's leading bytes, as the public SID layout has them.
    std::vector<unsigned char> sid;
    // Passed on as the second argument of ResolveAccount: true accepts a SID that no account
    // resolves to.
    bool unchecked = false;
    // The SID as fpctl writes it back, where given; an error's message must
    // hold it.
    const wchar_t* text = L"";
};

void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class AccountTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountTest, FillsTheBlockOrRefuses) {
    const fpctl::ResolvedAccount account = fpctl::ResolveAccount(GetParam().account, GetParam().unchecked);
    // A row that expects a refusal must meet exactly its own code; MalformedSid, UnknownAccount
    // and NotConfirmed are kept apart.
    ASSERT_EQ(account.code, GetParam().code) << std::string(account.message.begin(), account.message.end());
    if (account.code != ExitCode::Ok) {
        EXPECT_FALSE(account.message.empty());
        // As in ParseTest, a row without a text passes, because an empty string is found in any
        // message.
        EXPECT_NE(account.message.find(GetParam().text), std::wstring::npos)
            << std::string(account.message.begin(), account.message.end());
        return;
    }
    // Position 0 means that sidText must begin with the expected text. Rows that give none pass
    // with any sidText.
    EXPECT_EQ(account.sidText.find(GetParam().text), 0u) << std::string(account.sidText.begin(), account.sidText.end());
    // An account taken with unchecked must not claim to have been looked up, so that later output
    // can tell the two apart.
    EXPECT_EQ(account.checked, !GetParam().unchecked);
    std::vector<unsigned char> expected = GetParam().sid;
    // The block has a fixed size and a SID rarely fills it, so the unused tail must be zero and
    // not leftover memory. S-1-5-21-1-2-3-1001 takes 8 + 5 * 4 = 28 bytes, the last four being e9
    // 03 00 00 for 1001, or 0x3e9.
    expected.resize(fpctl::kSidBlockSize, 0);
    EXPECT_EQ(std::vector<unsigned char>(account.sidBlock, account.sidBlock + fpctl::kSidBlockSize), expected);
}

// Revision 1, the sub-authority count, the 6-byte authority, then each
// sub-authority little-endian.
// S-1-5-21-1-2-3-1001: a domain user that does not resolve here.
const std::vector<unsigned char> kDomainUser = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                                                2, 0, 0, 0, 3, 0, 0, 0, 0xe9, 0x03, 0, 0};

// S-1-5-21-2-3-...-15.
std::vector<unsigned char> FifteenSubAuthorities() {
    // The second byte is the count, 15: the 21 at the end of this line is the first sub-authority
    // and the loop adds the other fourteen. Together that is 8 + 15 * 4 = 68 bytes.
    std::vector<unsigned char> sid = {1, 15, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    for (unsigned char i = 2; i <= 15; ++i) {
        // The values stay below 256, so the low byte holds the whole number and the other three
        // are zero.
        sid.insert(sid.end(), {i, 0, 0, 0});
    }
    return sid;
}

// The domain groups fpctl refuses without a lookup, by relative identifier:
// each range from the public list of well-known SIDs, tested at both ends
// and just outside them.
struct RidRange {
    // Both ends belong to the range; a single identifier has first equal to last.
    DWORD first;
    DWORD last;
};
// Besides the refusals, HelpListsTheRefusedRids builds its sentence from this table, so the order
// must be the one in which the help lists them. The gaps matter as much as the ranges: 523 and
// 524, between 522 and 525, must be accepted.
constexpr RidRange kDomainGroupRids[] = {{498, 498}, {512, 522}, {525, 527}, {553, 553}, {571, 572}};

TEST(DomainGroupTest, RefusedAtBothEndsOfEachRangeAndNotBeyond) {
    for (const RidRange& range : kDomainGroupRids) {
        for (const DWORD rid : {range.first, range.last}) {
            const std::wstring sid = L"S-1-5-21-1-2-3-" + std::to_wstring(rid);
            // Asks with unchecked set, so the refusal cannot come from the SID being unknown. Even
            // --unchecked does not let a domain group through.
            const fpctl::ResolvedAccount account = fpctl::ResolveAccount(sid, true);
            EXPECT_EQ(account.code, ExitCode::UnknownAccount) << rid;
            EXPECT_NE(account.message.find(L"is a domain group"), std::wstring::npos) << rid;
        }
        // The identifiers just outside the range, such as 511 and 523 for 512 to 522. They must be
        // accepted, which shows that the ranges are no wider than stated.
        for (const DWORD rid : {range.first - 1, range.last + 1}) {
            // Needed should two ranges ever touch, as the neighbour of one would then be a refused
            // member of the other. With the present ranges no neighbour falls into another.
            const bool inAnother = std::any_of(std::begin(kDomainGroupRids), std::end(kDomainGroupRids),
                                               [rid](const RidRange& r) { return rid >= r.first && rid <= r.last; });
            if (inAnother) {
                continue;
            }
            // Unchecked as well, because no account resolves to these made-up SIDs and a plain
            // request would end in NotConfirmed.
            const fpctl::ResolvedAccount account = fpctl::ResolveAccount(L"S-1-5-21-1-2-3-" + std::to_wstring(rid), true);
            EXPECT_EQ(account.code, ExitCode::Ok) << rid << ": " << std::string(account.message.begin(), account.message.end());
        }
    }
}

// The help lists the same ranges.
TEST(DomainGroupTest, HelpListsTheRefusedRids) {
    const std::wstring help = Parse(L"templates delete --help").request.helpText;
    std::wstring flat;
    for (const wchar_t c : help) {
        // The help is wrapped to lines, and a break may fall anywhere inside the list. Turned into
        // blanks, the breaks no longer matter and the list can be searched as one sentence.
        flat += c == L'\n' ? L' ' : c;
    }
    // "498, 512 to 522, ..., 553, 571 and 572": ranges of one RID alone,
    // the last range's ends joined by "and".
    std::wstring listed;
    // For the present table this gives "498", then ", 512 to 522", ", 525 to 527", ", 553" and ",
    // 571 and 572".
    for (size_t i = 0; i < std::size(kDomainGroupRids); ++i) {
        const RidRange& range = kDomainGroupRids[i];
        const bool last = i + 1 == std::size(kDomainGroupRids);
        // A last range of one identifier gets its "and" here, in place of the comma; a last range
        // of two ends gets it between them, below. Either way the sentence has one "and".
        listed += i == 0 ? L"" : (last && range.first == range.last ? L" and " : L", ");
        listed += std::to_wstring(range.first);
        if (range.first != range.last) {
            listed += (last ? L" and " : L" to ") + std::to_wstring(range.last);
        }
    }
    // The full stop is part of the search, so a help text that went on to name further identifiers
    // would not pass.
    EXPECT_NE(flat.find(L"S-1-5-21-...-R for R " + listed + L"."), std::wstring::npos)
        << std::string(flat.begin(), flat.end());
}

std::wstring OwnName() {
    wchar_t name[256];
    // On input the size of the buffer in characters, not bytes. If the call fails the result is an
    // empty string, and the test that uses it stops at its first assertion.
    DWORD size = ARRAYSIZE(name);
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

std::wstring ComputerName() {
    // MAX_COMPUTERNAME_LENGTH does not count the terminating null, hence the extra character.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = ARRAYSIZE(name);
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
}

// .\NAME and \NAME are NAME of this computer: the same SID and account as
// COMPUTER\NAME; me goes through the lookup and is named by it.
TEST(LocalAccountFormTest, DotAndBackslashMeanThisComputer) {
    // The spelling all the others are measured against. It can resolve only if the user running
    // the tests is an account of this computer, so under a domain account the assertion below ends
    // the test.
    const std::wstring qualified = ComputerName() + L"\\" + OwnName();
    const fpctl::ResolvedAccount expected = fpctl::ResolveAccount(qualified);
    ASSERT_EQ(expected.code, ExitCode::Ok) << std::string(expected.message.begin(), expected.message.end());
    // me is accepted in any letter case, like the commands. OwnName is asked again for the two
    // short forms, so they hold the same name as the qualified one.
    for (const std::wstring& typed : {L".\\" + OwnName(), L"\\" + OwnName(), std::wstring(L"me"), std::wstring(L"ME")}) {
        const fpctl::ResolvedAccount account = fpctl::ResolveAccount(typed);
        const std::string shown(typed.begin(), typed.end());
        ASSERT_EQ(account.code, ExitCode::Ok) << shown << ": " << std::string(account.message.begin(), account.message.end());
        EXPECT_EQ(account.sidText, expected.sidText) << shown;
        EXPECT_EQ(account.accountName, expected.accountName) << shown;
        // Called without the second argument, ResolveAccount does the lookup, and each of these
        // names must have come through it.
        EXPECT_TRUE(account.checked) << shown;
    }
    // A dot with another user is still this computer's: unknown here.
    EXPECT_EQ(fpctl::ResolveAccount(L".\\no-such-account-here").code, ExitCode::UnknownAccount);
}

// The account database of a computer THISPC joined to the domain OTHERDOM,
// where only OTHERDOM\alice exists: a bare name finds it (the system looks
// beyond this computer), DOMAIN\NAME only in that domain.
struct OneDomainAccount {
    static BOOL WINAPI LookupAccountName(LPCWSTR, LPCWSTR name, PSID sid, LPDWORD sidSize, LPWSTR domain,
                                         LPDWORD domainSize, PSID_NAME_USE use) {
        if (_wcsicmp(name, L"alice") != 0 && _wcsicmp(name, L"OTHERDOM\\alice") != 0) {
            SetLastError(ERROR_NONE_MAPPED);
            return FALSE;
        }
        // S-1-5-21-1-2-3-1001
        static const BYTE kSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xe9, 3, 0, 0};
        static const wchar_t kDomain[] = L"OTHERDOM";
        if (*sidSize < sizeof(kSid) || *domainSize < ARRAYSIZE(kDomain)) {
            *sidSize = sizeof(kSid);
            *domainSize = ARRAYSIZE(kDomain);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        memcpy(sid, kSid, sizeof(kSid));
        wcscpy(domain, kDomain);
        *domainSize = ARRAYSIZE(kDomain) - 1;
        *use = SidTypeUser;
        return TRUE;
    }
    static BOOL WINAPI GetComputerName(LPWSTR name, LPDWORD size) {
        wcscpy(name, L"THISPC");
        *size = 6;
        return TRUE;
    }
    static fpctl::AccountCalls Calls() {
        fpctl::AccountCalls calls = fpctl::SystemAccountCalls();
        calls.LookupAccountNameW = LookupAccountName;
        calls.GetComputerNameW = GetComputerName;
        return calls;
    }
};

// .\NAME and \NAME are this computer's NAME: never the account of that name
// that a bare lookup finds in another domain.
TEST(LocalAccountFormTest, BackslashNameIsNeverAnotherDomainsAccount) {
    const fpctl::AccountCalls calls = OneDomainAccount::Calls();
    const ScopedPlatformCalls<fpctl::AccountSeam, fpctl::AccountCalls> domainJoined(calls);
    const fpctl::ResolvedAccount qualified = fpctl::ResolveAccount(L"OTHERDOM\\alice");
    ASSERT_EQ(qualified.code, ExitCode::Ok) << std::string(qualified.message.begin(), qualified.message.end());
    EXPECT_EQ(qualified.accountName, L"OTHERDOM\\alice");
    EXPECT_EQ(fpctl::ResolveAccount(L"alice").sidText, L"S-1-5-21-1-2-3-1001");
    for (const wchar_t* typed : {L"\\alice", L".\\alice", L"THISPC\\alice"}) {
        const fpctl::ResolvedAccount account = fpctl::ResolveAccount(typed);
        const std::string shown(typed, typed + wcslen(typed));
        EXPECT_EQ(account.code, ExitCode::UnknownAccount) << shown << ": " << std::string(account.sidText.begin(), account.sidText.end());
        EXPECT_NE(account.message.find(std::wstring(L"'") + typed + L"'"), std::wstring::npos)
            << shown << ": " << std::string(account.message.begin(), account.message.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    ::testing::Values(
        AccountCase{"SidString", L"S-1-5-21-1-2-3-1001", ExitCode::Ok, kDomainUser, true, L"S-1-5-21-1-2-3-1001"},
        AccountCase{"LowerCasePrefix", L"s-1-5-21-1-2-3-1001", ExitCode::Ok, kDomainUser, true},
        AccountCase{"LargestSidFillsTheBlock", L"S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15", ExitCode::Ok,
                    FifteenSubAuthorities(), true},
        // A SID no account here resolves to: only when asked for, and the
        // refusal says what is known and how to ask.
        AccountCase{"UnresolvedSidNeedsConfirmation", L"S-1-5-21-1-2-3-1001", ExitCode::NotConfirmed, {}, false,
                    L"no account of this computer or its\ndomain resolves to it"},
        AccountCase{"UnresolvedSidRefusalSaysHowToAsk", L"S-1-5-21-1-2-3-1001", ExitCode::NotConfirmed, {}, false,
                    L"Nothing was sent. To delete the templates stored for this SID all the same, add --unchecked."},
        AccountCase{"DomainItselfIsNoAccount", L"S-1-5-21-1-2-3", ExitCode::UnknownAccount, {}, true, L"is a domain,"},
        AccountCase{"UncheckedLetsNoGroupThrough", L"S-1-5-32-544", ExitCode::UnknownAccount, {}, true,
                    L"a built-in local group"},
        // S-1-5-21 and less than a domain's three numbers name no account,
        // unchecked or not, and the refusal says what they are.
        AccountCase{"DomainPrefixAloneUnchecked", L"S-1-5-21", ExitCode::UnknownAccount, {}, true,
                    L"'S-1-5-21' is only the beginning of a domain's SIDs"},
        AccountCase{"DomainPrefixWithTwoNumbers", L"S-1-5-21-1-2", ExitCode::UnknownAccount, {}, false,
                    L"'S-1-5-21-1-2' is only the beginning of a domain's SIDs (S-1-5-21 and the domain's three "
                    L"numbers, then the account's own), not a user account"},
        // Authorities from 2^32 up are written back as 0x and 12 hex digits,
        // the form the parser takes back.
        AccountCase{"AuthorityJustAbove32Bits", L"S-1-4294967296-1", ExitCode::Ok,
                    {1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, true, L"S-1-0x000100000000-1"},
        AccountCase{"AuthorityJustAbove32BitsInHex", L"S-1-0x000100000000-1", ExitCode::Ok,
                    {1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, true, L"S-1-0x000100000000-1"},
        AccountCase{"AuthorityJustBelow44Bits", L"S-1-17592186044415-1", ExitCode::Ok,
                    {1, 1, 0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0}, true, L"S-1-0x0FFFFFFFFFFF-1"},
        AccountCase{"AuthorityAbove32BitsUnresolved", L"S-1-4294967296-1", ExitCode::NotConfirmed, {}, false,
                    L"(S-1-0x000100000000-1)"},
        AccountCase{"SixteenSubAuthorities", L"S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", ExitCode::MalformedSid, {}},
        AccountCase{"LocalSystemIsNoUserAccount", L"S-1-5-18", ExitCode::UnknownAccount, {}},
        AccountCase{"NotNumeric", L"S-1-5-x", ExitCode::MalformedSid, {}},
        AccountCase{"PrefixOnly", L"S-", ExitCode::MalformedSid, {}},
        AccountCase{"UnknownName", L"no-such-account-here", ExitCode::UnknownAccount, {}},
        AccountCase{"LocalGroup", L"Administrators", ExitCode::UnknownAccount, {}}),
    [](const ::testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

struct SidGrammarCase {
    const char* name;
    const wchar_t* text;
    bool valid;
    // An authority has 48 bits, too many for a DWORD. It is 0 in the refused rows, where it is not
    // compared.
    unsigned long long authority;
    std::vector<DWORD> subAuthorities;
};

void PrintTo(const SidGrammarCase& c, std::ostream* os) { *os << c.name; }

class SidGrammarTest : public ::testing::TestWithParam<SidGrammarCase> {};

TEST_P(SidGrammarTest, TakesExactlyTheSidStringForm) {
    fpctl::SidParts parts;
    // A mark that no row expects. If it is still there after a refusal, the parser has not written
    // a half-read authority into the caller's parts.
    parts.authority = 99;
    ASSERT_EQ(fpctl::ParseSidString(GetParam().text, &parts), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(parts.authority, GetParam().authority);
        // Compares the number of sub-authorities together with their values and order, so one
        // dropped or added is noticed.
        EXPECT_EQ(parts.subAuthorities, GetParam().subAuthorities);
    } else {
        EXPECT_EQ(parts.authority, 99u) << "a refused text changed the parts";
    }
}

// The limits are tried on both sides: 281474976710655 is 2^48 - 1 and passes, one more is refused;
// 4294967295 passes as a sub-authority, 4294967296 does not; fifteen sub-authorities pass, none or
// sixteen do not. A hex authority needs exactly twelve digits, so both 0x5 and a thirteen-digit
// form are refused, and sub-authorities are never hex. Leading zeros in decimal, signs, blanks and
// empty parts are refused as well. This is stricter than ParseInteger, which takes leading zeros
// and a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Sids, SidGrammarTest,
    ::testing::Values(
        SidGrammarCase{"Simple", L"S-1-5-21-1", true, 5, {21, 1}},
        SidGrammarCase{"LowerCaseS", L"s-1-5-21-1", true, 5, {21, 1}},
        SidGrammarCase{"SubAuthority32BitsLargest", L"S-1-5-21-4294967295", true, 5, {21, 4294967295u}},
        SidGrammarCase{"SubAuthorityBeyond32Bits", L"S-1-5-21-4294967296", false, 0, {}},
        SidGrammarCase{"AuthorityLargestDecimal", L"S-1-281474976710655-1", true, 281474976710655ull, {1}},
        SidGrammarCase{"AuthorityBeyond48Bits", L"S-1-281474976710656-1", false, 0, {}},
        SidGrammarCase{"AuthorityHex", L"S-1-0x0000FFFFFFFF-1", true, 0xFFFFFFFFull, {1}},
        SidGrammarCase{"AuthorityHexLargest", L"S-1-0xffffffffffff-1", true, 281474976710655ull, {1}},
        SidGrammarCase{"AuthorityHexShort", L"S-1-0x5-1", false, 0, {}},
        SidGrammarCase{"AuthorityHexLong", L"S-1-0x0000000000005-1", false, 0, {}},
        SidGrammarCase{"Zero", L"S-1-0-0", true, 0, {0}},
        SidGrammarCase{"LeadingZeroSubAuthority", L"S-1-5-21-01", false, 0, {}},
        SidGrammarCase{"LeadingZeroAuthority", L"S-1-05-21", false, 0, {}},
        SidGrammarCase{"NegativeSubAuthority", L"S-1-5--21", false, 0, {}},
        SidGrammarCase{"PlusSign", L"S-1-5-+21", false, 0, {}},
        SidGrammarCase{"EmptyLast", L"S-1-5-21-", false, 0, {}},
        SidGrammarCase{"EmptyMiddle", L"S-1-5--", false, 0, {}},
        SidGrammarCase{"NoSubAuthority", L"S-1-5", false, 0, {}},
        SidGrammarCase{"RevisionTwo", L"S-2-5-21", false, 0, {}},
        SidGrammarCase{"RevisionMissing", L"S--5-21", false, 0, {}},
        SidGrammarCase{"Blank", L"S-1-5-21 -1", false, 0, {}},
        SidGrammarCase{"TrailingBlank", L"S-1-5-21-1 ", false, 0, {}},
        SidGrammarCase{"HexSubAuthority", L"S-1-5-0x15", false, 0, {}},
        SidGrammarCase{"FifteenSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true, 5,
                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        SidGrammarCase{"SixteenSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false, 0, {}}),
    [](const ::testing::TestParamInfo<SidGrammarCase>& info) { return std::string(info.param.name); });

}  // namespace
