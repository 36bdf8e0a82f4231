// The script reader with a small grammar of its own, one directive
//   rule <id> <HRESULT> [call=N|first=N|from=N] [text=...]
//   note <text>
// read under either stand-in's quoting rules.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ScriptReader.h"
#include "StandIn.h"

namespace {

using fpsim::CallSelector;
using fpsim::QuotingRules;
using fpsim::ScriptReader;

constexpr QuotingRules kVerbatim = {false, false};
constexpr QuotingRules kEscaped = {true, true};

constexpr fpsim::HresultName kNames[] = {{"S_OK", S_OK}, {"E_FAIL", E_FAIL}};

struct Rule {
    unsigned id = 0;
    HRESULT hr = S_OK;
    CallSelector when;
    std::string text;
};

struct Outcome {
    bool ok = false;
    std::string message;
    std::vector<Rule> rules;
    std::vector<std::string> notes;
};

Outcome Read(const std::string& script, const QuotingRules& quoting) {
    Outcome outcome;
    std::wstring message;
    ScriptReader reader(L"test.script", quoting, message);
    outcome.ok = reader.Read(script, [&] {
        if (reader.StartDirective("rule")) {
            Rule rule;
            if (!reader.PositionalNumber("id", rule.id) || !reader.PositionalHresult(kNames, rule.hr) ||
                !reader.WhenKeys(rule.when, {{"text", [&rule](const std::string& value) {
                                                  rule.text = value;
                                                  return true;
                                              }}})) {
                return false;
            }
            outcome.rules.push_back(rule);
            return true;
        }
        if (reader.StartDirective("note")) {
            std::string text;
            if (!reader.Positional("text", text) || !reader.NoMorePositional() || !reader.Keys({})) {
                return false;
            }
            outcome.notes.push_back(text);
            return true;
        }
        return reader.UnknownDirective();
    });
    outcome.message = fpsim::Narrow(message);
    return outcome;
}

struct BadLineCase {
    const char* name;
    const char* script;
    const char* message;
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class BadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLine, NamesSourceLineAndFault) {
    const Outcome outcome = Read(GetParam().script, kVerbatim);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, std::string("test.script:") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLine,
    ::testing::Values(
        BadLineCase{"PositionalAfterKeys", "rule 1 S_OK call=2 extra\n", "1: rule: unexpected 'extra'"},
        BadLineCase{"PositionalBeforeKeys", "rule 1 S_OK extra call=2\n", "1: rule: unexpected 'extra'"},
        BadLineCase{"UnknownKeyBeforePositional", "rule 1 S_OK after=2 extra\n", "1: rule: unknown key 'after'"},
        BadLineCase{"ByteOrderMarkAndCrLfCountLines", "\xEF\xBB\xBFrule 1 S_OK\r\n\r\nbogus 1\r\n",
                    "3: unknown directive 'bogus'"},
        BadLineCase{"KeyedHead", "call=1\n", "1: unknown directive 'call=1'"},
        BadLineCase{"NumberAboveMaximum", "rule 4294967296 S_OK\n", "1: rule: bad id '4294967296'"},
        BadLineCase{"HexPrefixWithoutDigits", "rule 0x S_OK\n", "1: rule: bad id '0x'"},
        BadLineCase{"LeadingBlankInsideQuotes", "rule \" 1\" S_OK\n", "1: rule: bad id ' 1'"},
        BadLineCase{"UnknownHresultName", "rule 1 E_NOPE\n", "1: rule: bad result 'E_NOPE'"},
        BadLineCase{"FromZero", "rule 1 S_OK from=0\n", "1: rule: from counts from 1"},
        BadLineCase{"BadSelectorNumber", "rule 1 S_OK first=two\n", "1: rule: bad first 'two'"},
        BadLineCase{"MissingArgument", "rule 1\n", "1: rule: missing result"},
        BadLineCase{"NoKeysAllowed", "note a call=1\n", "1: note: unknown key 'call'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptReader, ReadsNumbersNamesAndSelectors) {
    const Outcome outcome = Read(
        "# comment\n  \nrule 0xFFFFFFFF e_fail first=3  # trailing\nrule 7 0x80004005 from=2\nrule 8 S_OK", kVerbatim);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    ASSERT_EQ(outcome.rules.size(), 3u);
    EXPECT_EQ(outcome.rules[0].id, 0xFFFFFFFFu);
    EXPECT_EQ(outcome.rules[0].hr, E_FAIL);
    EXPECT_EQ(outcome.rules[0].when.kind, CallSelector::Kind::First);
    EXPECT_EQ(outcome.rules[0].when.n, 3u);
    EXPECT_EQ(outcome.rules[1].hr, static_cast<HRESULT>(0x80004005));
    EXPECT_EQ(outcome.rules[1].when.kind, CallSelector::Kind::From);
    EXPECT_EQ(outcome.rules[2].when.kind, CallSelector::Kind::Every);
}

TEST(ScriptReader, VerbatimQuotesKeepBackslashesAndMayFollowAKey) {
    const Outcome outcome = Read("rule 1 S_OK text=\"a\\tb c\"\n", kVerbatim);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    ASSERT_EQ(outcome.rules.size(), 1u);
    EXPECT_EQ(outcome.rules[0].text, "a\\tb c");
    // Quotes do not hide the '=': this is key x, not positional text.
    EXPECT_EQ(Read("note \"x=y\"\n", kVerbatim).message, "test.script:1: note: missing text");
}

TEST(ScriptReader, EscapedQuotesTranslateAndStayPositional) {
    const Outcome outcome = Read("note \"x=\\\"y\\\"\\t\\\\\"\n", kEscaped);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    ASSERT_EQ(outcome.notes.size(), 1u);
    EXPECT_EQ(outcome.notes[0], "x=\"y\"\t\\");
}

TEST(ScriptReader, EscapedQuotesRefuseUnknownEscapesAndOpenEnds) {
    EXPECT_EQ(Read("note \"a\\qb\"\n", kEscaped).message, "test.script:1: unknown escape '\\q'");
    EXPECT_EQ(Read("note \"ab\\\"\n", kEscaped).message, "test.script:1: unterminated quoted text");
    EXPECT_EQ(Read("note \"ab\n", kVerbatim).message, "test.script:1: unterminated quoted text");
}

struct SelectorCase {
    const char* name;
    CallSelector selector;
    std::vector<bool> matchesCalls1To4;
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.name; }

class Selector : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(Selector, MatchesItsCalls) {
    const SelectorCase& c = GetParam();
    for (unsigned call = 1; call <= 4; ++call) {
        EXPECT_EQ(c.selector.Matches(call), c.matchesCalls1To4[call - 1]) << "call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Selector,
    ::testing::Values(SelectorCase{"Every", {CallSelector::Kind::Every, 0}, {true, true, true, true}},
                      SelectorCase{"Nth", {CallSelector::Kind::Nth, 2}, {false, true, false, false}},
                      SelectorCase{"First", {CallSelector::Kind::First, 2}, {true, true, false, false}},
                      SelectorCase{"From", {CallSelector::Kind::From, 3}, {false, false, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
