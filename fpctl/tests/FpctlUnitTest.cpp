// fpctl's local work, in-process: the command line, numbers, the answer to
// its question, the listing and JSON it prints, the SID block it sends and
// the report of a failed call. Nothing here talks to a service.
#include "FpctlAccount.h"
#include "FpctlCommandLine.h"
#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "FpctlRpcGuard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fpctl::Command;
using fpctl::ExitCode;

std::vector<std::wstring> Words(const std::wstring& commandLine) {
    std::vector<std::wstring> words = {L"fpctl.exe"};
    std::wistringstream stream(commandLine);
    for (std::wstring word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

fpctl::ParsedCommandLine Parse(const std::wstring& commandLine) {
    const std::vector<std::wstring> words = Words(commandLine);
    std::vector<const wchar_t*> argv;
    for (const std::wstring& word : words) {
        argv.push_back(word.c_str());
    }
    return fpctl::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

struct ParseCase {
    const char* name;
    const wchar_t* commandLine;
    ExitCode code;
    Command command;
    // What the request must carry; checked only where the case parses.
    unsigned long optionNumber = 0;
    long value = 0;
    bool useEndpointMapper = false;
    bool json = false;
    bool verify = false;
    bool raw = false;
    bool yes = false;
    const wchar_t* outFile = L"";
    const wchar_t* account = L"";
};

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

    {"OutWithoutFile", L"unit-data --out", ExitCode::Usage, Command::Help},
    {"YesIsOnlyForDeleteAll", L"option set 257 1 --yes", ExitCode::Usage, Command::Help},
    {"JsonIsOnlyForReading", L"templates delete-all --json", ExitCode::Usage, Command::Help},
    {"RawIsOnlyForSet", L"option get 257 --raw", ExitCode::Usage, Command::Help},
    {"SingleDashWordIsAnUnknownOption", L"status -j", ExitCode::Usage, Command::Help},
    {"GroupWithoutCommand", L"templates", ExitCode::Usage, Command::Help},
    {"TooManyArguments", L"option get 256 now", ExitCode::Usage, Command::Help},
    {"UsageBeforeOptionNumber", L"option get 999 --bogus", ExitCode::Usage, Command::Help},
    {"OptionNumberWithLeadingZero", L"option get 0257", ExitCode::BadOptionNumber, Command::Help},
    {"OptionNumberBeforeValue", L"option set 258 999", ExitCode::BadOptionNumber, Command::Help},
    {"ValueJustAboveAByte", L"option set 257 256", ExitCode::BadValue, Command::Help},
    {"ValueWithSign", L"option set 257 +1", ExitCode::BadValue, Command::Help},
    {"RawBelowSigned32Bits", L"option set 257 -2147483649 --raw", ExitCode::BadValue, Command::Help},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesCommandOrError) {
    const ParseCase& c = GetParam();
    const fpctl::ParsedCommandLine parsed = Parse(c.commandLine);
    ASSERT_EQ(parsed.code, c.code) << std::string(parsed.message.begin(), parsed.message.end());
    if (c.code != ExitCode::Ok) {
        EXPECT_FALSE(parsed.message.empty());
        return;
    }
    const fpctl::Request& r = parsed.request;
    EXPECT_EQ(r.command, c.command);
    if (c.command == Command::Help) {
        EXPECT_FALSE(r.helpText.empty());
        return;
    }
    EXPECT_EQ(r.optionNumber, c.optionNumber);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.useEndpointMapper, c.useEndpointMapper);
    EXPECT_EQ(r.json, c.json);
    EXPECT_EQ(r.verify, c.verify);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.yes, c.yes);
    EXPECT_EQ(r.outFile, c.outFile);
    EXPECT_EQ(r.account, c.account);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HelpTest, EachCommandGroupHasItsOwnText) {
    const std::wstring tool = Parse(L"--help").request.helpText;
    EXPECT_EQ(Parse(L"frobnicate --help").request.helpText, tool);
    EXPECT_EQ(Parse(L"status --help").request.helpText, fpctl::Text::StatusHelp);
    EXPECT_EQ(Parse(L"option --help").request.helpText, fpctl::Text::OptionHelp);
    EXPECT_EQ(Parse(L"option get --help").request.helpText, fpctl::Text::OptionHelp);
    EXPECT_EQ(Parse(L"unit-data --help").request.helpText, fpctl::Text::UnitDataHelp);
    EXPECT_EQ(Parse(L"templates delete-all /?").request.helpText, fpctl::Text::TemplatesHelp);
    // The tool's help lists every exit code.
    for (const fpctl::ExitCodeText& entry : fpctl::kExitCodes) {
        EXPECT_NE(tool.find(entry.meaning), std::wstring::npos) << static_cast<int>(entry.code);
    }
}

struct IntegerCase {
    const char* name;
    const wchar_t* text;
    bool valid;
    long long value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTest, ParsesDecimalAndHex) {
    long long value = 12345;
    EXPECT_EQ(fpctl::ParseInteger(GetParam().text, &value), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(value, GetParam().value);
    }
}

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
                      IntegerCase{"HexDigitInDecimal", L"1f", false, 0}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.name); });

TEST(ConfirmationTest, OnlyYesConfirms) {
    for (const wchar_t* yes : {L"yes", L"YES", L"y", L"Y", L"  yes \t"}) {
        EXPECT_TRUE(fpctl::IsConfirmation(yes));
    }
    for (const wchar_t* no : {L"", L"n", L"no", L"yess", L"yes please", L"ja"}) {
        EXPECT_FALSE(fpctl::IsConfirmation(no));
    }
}

TEST(FormatTest, HexListingShowsOffsetsBytesAndPrintableText) {
    const unsigned char data[] = {'F', 'P', 'U', 'D', 0x00, 0x7f, 0x20, '~', 1, 2, 3, 4, 5, 6, 7, 8, 'h', 'i', 0xff};
    EXPECT_EQ(fpctl::HexListing(data, sizeof(data)),
              L"00000000  46 50 55 44 00 7f 20 7e  01 02 03 04 05 06 07 08  |FPUD.. ~........|\n"
              L"00000010  68 69 ff                                          |hi.|\n");
    EXPECT_EQ(fpctl::HexListing(data, 0), L"");
    EXPECT_EQ(fpctl::HexString(data, 5), L"4650554400");
}

TEST(FormatTest, JsonStringsAreEscaped) {
    EXPECT_EQ(fpctl::JsonQuoted(L"C:\\a \"b\"\n\x01"), L"\"C:\\\\a \\\"b\\\"\\n\\u0001\"");
    fpctl::JsonObject json;
    json.AddNumber(L"length", 16);
    json.AddNull(L"value");
    json.AddString(L"file", L"x.bin");
    EXPECT_EQ(json.Text(), L"{\"length\":16,\"value\":null,\"file\":\"x.bin\"}\n");
}

TEST(RpcFailureTest, FirstCallMeansUnreachableLaterCallsMeanFailed) {
    const fpctl::RpcFailureReport unreachable =
        fpctl::DescribeRpcFailure(L"OpenSensorSession", false, RPC_S_SERVER_UNAVAILABLE, L"ncalrpc:HsaKorRpcEndpoint");
    EXPECT_EQ(unreachable.exitCode, static_cast<int>(ExitCode::ServiceUnreachable));
    EXPECT_NE(unreachable.message.find(L"KorHsaService at ncalrpc:HsaKorRpcEndpoint"), std::wstring::npos);
    EXPECT_NE(unreachable.message.find(L"RPC status 1722 (0x000006ba): "), std::wstring::npos);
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
};

void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class AccountTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountTest, FillsTheBlockOrRefuses) {
    const fpctl::ResolvedAccount account = fpctl::ResolveAccount(GetParam().account);
    ASSERT_EQ(account.code, GetParam().code);
    if (account.code != ExitCode::Ok) {
        EXPECT_FALSE(account.message.empty());
        return;
    }
    std::vector<unsigned char> expected = GetParam().sid;
    expected.resize(fpctl::kSidBlockSize, 0);
    EXPECT_EQ(std::vector<unsigned char>(account.sidBlock, account.sidBlock + fpctl::kSidBlockSize), expected);
}

// Revision 1, the sub-authority count, the 6-byte authority, then each
// sub-authority little-endian.
const std::vector<unsigned char> kLocalSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

std::vector<unsigned char> FifteenSubAuthorities() {
    std::vector<unsigned char> sid = {1, 15, 0, 0, 0, 0, 0, 5};
    for (unsigned char i = 1; i <= 15; ++i) {
        sid.insert(sid.end(), {i, 0, 0, 0});
    }
    return sid;
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    ::testing::Values(
        AccountCase{"SidString", L"S-1-5-18", ExitCode::Ok, kLocalSystem},
        AccountCase{"LowerCasePrefix", L"s-1-5-18", ExitCode::Ok, kLocalSystem},
        AccountCase{"LargestSidFillsTheBlock", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", ExitCode::Ok,
                    FifteenSubAuthorities()},
        AccountCase{"SixteenSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", ExitCode::MalformedSid, {}},
        AccountCase{"NotNumeric", L"S-1-5-x", ExitCode::MalformedSid, {}},
        AccountCase{"PrefixOnly", L"S-", ExitCode::MalformedSid, {}},
        AccountCase{"UnknownName", L"no-such-account-here", ExitCode::UnknownAccount, {}},
        AccountCase{"LocalGroup", L"Administrators", ExitCode::UnknownAccount, {}}),
    [](const ::testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

}  // namespace
