// fpctl's verdict table: each row's name and exit code as the help and the
// client guide publish them, and a table of evidence with the verdict each
// gives, every row of the table reached by at least one case.
#include "FpctlFormat.h"
#include "FpctlVerdicts.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using fpctl::ExitCode;
using fpctl::Verdict;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The published names and exit codes, written out: a row whose name or code
// changes fails here, not only in the documents.
TEST(VerdictTable, NamesAndExitCodesAreThePublishedOnes) {
    const struct {
        Verdict verdict;
        const wchar_t* name;
        int code;
    } published[] = {
        {Verdict::Reached, L"reached", 0},       {Verdict::NotReached, L"notReached", 10},
        {Verdict::MaybeNotReached, L"maybeNotReached", 14}, {Verdict::Sent, L"sent", 0},
        {Verdict::Confirmed, L"confirmed", 0},   {Verdict::Mismatch, L"mismatch", 9},
        {Verdict::CannotTell, L"cannotTell", 15}, {Verdict::Data, L"data", 0},
        {Verdict::NoData, L"noData", 10},        {Verdict::Incomplete, L"incomplete", 16},
    };
    ASSERT_EQ(std::size(fpctl::kVerdicts), std::size(published));
    for (size_t i = 0; i < std::size(published); ++i) {
        const fpctl::VerdictRow& row = fpctl::kVerdicts[i];
        EXPECT_EQ(row.verdict, published[i].verdict) << i;
        EXPECT_STREQ(row.name, published[i].name) << i;
        EXPECT_EQ(static_cast<int>(row.code), published[i].code) << Narrow(row.name);
        EXPECT_EQ(&fpctl::VerdictRowOf(published[i].verdict), &row) << Narrow(row.name);
    }
    fpctl::JsonObject json;
    fpctl::AddVerdict(&json, Verdict::CannotTell);
    EXPECT_EQ(json.Text(), L"{\"verdict\":\"cannotTell\"}\n");
}

// What fpctl --help prints of the table: a line per verdict with its name
// and code, every line within 80 columns.
TEST(VerdictTable, HelpTextShowsEveryRowWithin80Columns) {
    const std::wstring text = fpctl::VerdictTableText();
    for (const fpctl::VerdictRow& row : fpctl::kVerdicts) {
        const std::wstring lead = fpctl::FormatText(L"\n  %-16ls %2d  ", row.name, static_cast<int>(row.code));
        EXPECT_NE((L"\n" + text).find(lead), std::wstring::npos) << Narrow(row.name);
    }
    size_t start = 0;
    for (size_t end = text.find(L'\n'); end != std::wstring::npos; start = end + 1, end = text.find(L'\n', start)) {
        EXPECT_LE(end - start, 80u) << Narrow(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the text ends in a line break";
}

TEST(WrappedLine, BreaksAtBlanksAndIndents) {
    EXPECT_EQ(fpctl::WrappedLine(L"  ab  ", L"one two", 6), L"  ab  one two\n");
    const std::wstring words(75, L'x');
    EXPECT_EQ(fpctl::WrappedLine(L"lead ", L"yy " + words, 2), L"lead yy\n  " + words + L"\n");
    // A word longer than a line stays whole, on its own line.
    const std::wstring longWord(90, L'z');
    EXPECT_EQ(fpctl::WrappedLine(L"a ", L"b " + longWord + L" c", 1), L"a b\n " + longWord + L"\n c\n");
    EXPECT_EQ(fpctl::WrappedLine(L"lead", L"", 2), L"lead\n");
}

fpctl::UnitReads Reads(long first, long second, LONG dataLength) {
    fpctl::UnitReads reads;
    reads.options[0] = first;
    reads.options[1] = second;
    reads.unitDataLength = dataLength;
    reads.unitDataBlock = dataLength > 0;
    return reads;
}

constexpr long kNone = fpctl::kNotAnswered;
const fpctl::UnitReads kDefaultUnit = Reads(3, 0, 16);

enum class Judged { Reach, BeforeWrite, Set, UnitData, Status };

struct VerdictCase {
    const char* name;
    Judged judged;
    Verdict verdict;
    // The words must hold this (Set only).
    const wchar_t* words = L"";
    fpctl::UnitReads reads = {};
    fpctl::SetEvidence set = {};
    fpctl::UnitDataEvidence data = {};
};

constexpr std::optional<ULONG> kUnread = std::nullopt;

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

VerdictCase ReachCase(const char* name, fpctl::UnitReads reads, Verdict verdict) {
    VerdictCase c{name, Judged::Reach, verdict};
    c.reads = reads;
    return c;
}

VerdictCase BeforeWriteCase(const char* name, fpctl::UnitReads reads, Verdict verdict, const wchar_t* words) {
    VerdictCase c{name, Judged::BeforeWrite, verdict, words};
    c.reads = reads;
    return c;
}

// option set on option 257 (index 0) or 256 (index 1, mirrored in Sso).
fpctl::SetEvidence Set(unsigned long option, long long typed, fpctl::UnitReads before = kDefaultUnit) {
    fpctl::SetEvidence set;
    set.option = option == 257 ? 0 : 1;
    set.optionNumber = option;
    set.procedure = option == 257 ? L"SetOption257" : L"SetOption256";
    set.mirroredInSso = option == 256;
    set.typed = typed;
    set.sent = static_cast<long>(static_cast<unsigned long>(typed & 0xFFFFFFFFLL));
    set.before = before;
    return set;
}

fpctl::SetEvidence Verified(fpctl::SetEvidence set, fpctl::UnitReads after, std::optional<DWORD> ssoBefore = {},
                            std::optional<DWORD> ssoAfter = {}) {
    set.verified = true;
    set.after = after;
    set.ssoBefore = ssoBefore;
    set.ssoAfter = ssoAfter;
    return set;
}

VerdictCase SetCase(const char* name, fpctl::SetEvidence set, Verdict verdict, const wchar_t* words) {
    VerdictCase c{name, Judged::Set, verdict, words};
    c.set = set;
    return c;
}

// declared: the length the unit declares, as fpctl read it itself.
VerdictCase DataCase(const char* name, LONG size, bool block, std::optional<ULONG> declared, Verdict verdict) {
    VerdictCase c{name, Judged::UnitData, verdict};
    c.data.size = size;
    c.data.block = block;
    c.data.declared = declared;
    return c;
}

VerdictCase StatusCase(const char* name, fpctl::UnitReads reads, std::optional<ULONG> declared, Verdict verdict) {
    VerdictCase c{name, Judged::Status, verdict};
    c.reads = reads;
    c.data.declared = declared;
    return c;
}

const VerdictCase kVerdictCases[] = {
    // Reach, as status and option get judge it.
    ReachCase("ReachedByAnOption", Reads(3, 0, 0), Verdict::Reached),
    ReachCase("ReachedBySecondOption", Reads(0, 1, 0), Verdict::Reached),
    ReachCase("ReachedByUnitData", Reads(0, 0, 16), Verdict::Reached),
    ReachCase("MarkerBackInFirst", Reads(kNone, 0, 16), Verdict::NotReached),
    ReachCase("MarkerBackInSecond", Reads(3, kNone, 16), Verdict::NotReached),
    ReachCase("AllZeroMaybeNotReached", Reads(0, 0, 0), Verdict::MaybeNotReached),

    // Before any write or deletion: only a reached session sends.
    BeforeWriteCase("WriteOnReachedSessionIsSent", kDefaultUnit, Verdict::Sent, L""),
    BeforeWriteCase("WriteOnSessionWithoutUnit", Reads(kNone, kNone, 0), Verdict::NotReached,
                    L"Nothing was sent: DeleteAllTemplates would do nothing."),
    BeforeWriteCase("WriteOnMaybeNotReachedSession", Reads(0, 0, 0), Verdict::MaybeNotReached,
                    L"Nothing was sent: DeleteAllTemplates could not be told from a write that reached no unit."),

    // option set without --verify.
    SetCase("SetSent", Set(257, 7), Verdict::Sent, L"option 257: sent 7. The reads before it came from the unit"),
    SetCase("SetRefusedWithoutUnit", Set(257, 7, Reads(kNone, kNone, 0)), Verdict::NotReached,
            L"Nothing was sent: SetOption257 would do nothing."),
    SetCase("SetRefusedMaybeNotReached", Set(256, 1, Reads(0, 0, 0)), Verdict::MaybeNotReached,
            L"Nothing was sent: SetOption256 could not be told"),

    // --verify, the read-back being the unit's byte.
    SetCase("ReadBackIsTheByteSent", Verified(Set(257, 5), Reads(5, 0, 16)), Verdict::Confirmed,
            L"option 257: sent 5, read back 5: confirmed.\n"),
    SetCase("ReadBackOfZero", Verified(Set(257, 0), Reads(0, 0, 16)), Verdict::Confirmed,
            L"sent 0, read back 0: confirmed."),
    SetCase("RawReadBackIsTheLowByte", Verified(Set(257, -1), Reads(255, 0, 16)), Verdict::Confirmed,
            L"sent -1 (the unit takes its low 8 bits, 255), read back 255: confirmed."),
    SetCase("RawReadBackOfTheWholeValueIsNoMatch", Verified(Set(257, 0x1FF), Reads(1, 0, 16)), Verdict::Mismatch,
            L"sent 511 (the unit takes its low 8 bits, 255), read back 1: the unit did not take it."),
    SetCase("ReadBackOfAnotherValue", Verified(Set(257, 9), Reads(3, 0, 16)), Verdict::Mismatch,
            L"sent 9, read back 3: the unit did not take it."),
    SetCase("Option256WithoutSsoIsTheUnitsByte", Verified(Set(256, 1), Reads(3, 1, 16)), Verdict::Confirmed,
            L"option 256: sent 1, read back 1: confirmed.\n"),
    SetCase("ReadBackWithoutValue", Verified(Set(257, 5), Reads(kNone, kNone, 0)), Verdict::CannotTell,
            L"reading it back gave no value"),
    SetCase("ReadsAfterShowNoUnit", Verified(Set(257, 0, Reads(3, 0, 0)), Reads(0, 0, 0)), Verdict::CannotTell,
            L"after it both options read 0 and the unit data is empty"),

    // --verify of option 256 where Sso exists: Sso is the evidence, and the
    // read-back must agree with it.
    SetCase("SsoChangedToTheValue", Verified(Set(256, 1), Reads(3, 1, 16), 0, 1), Verdict::Confirmed,
            L"The driver's Sso setting changed\nfrom 0 to 1"),
    SetCase("SsoChangedToZero", Verified(Set(256, 0), Reads(3, 0, 16), 1, 0), Verdict::Confirmed,
            L"sent 0, read back 0: confirmed."),
    SetCase("SsoChangedButReadBackDisagrees", Verified(Set(256, 1), Reads(3, 0, 16), 0, 1), Verdict::Mismatch,
            L"read back 0, but the driver's Sso setting holds 1"),
    SetCase("SsoHoldsAnotherValue", Verified(Set(256, 5), Reads(3, 1, 16), 1, 1), Verdict::Mismatch,
            L"the driver's Sso setting holds 1:\nthe unit did not take it."),
    SetCase("SsoHeldTheValueAlready", Verified(Set(256, 1), Reads(3, 1, 16), 1, 1), Verdict::CannotTell,
            L"held 1 already"),
    SetCase("RawWhoseLowByteIsOffBesideSso", Verified(Set(256, 256), Reads(3, 1, 16), 0, 256), Verdict::CannotTell,
            L"holds 256 beside it, and option 256 reads back\n1 from Sso, while the byte the unit took, 0, is off"),
    SetCase("RawWhoseLowByteIsOnLikeSso", Verified(Set(256, 257), Reads(3, 1, 16), 0, 257), Verdict::Confirmed,
            L"sent 257 (the unit takes its low 8 bits, 1), read back 1: confirmed."),
    SetCase("SsoCameIntoBeing", Verified(Set(256, 1), Reads(3, 1, 16), std::nullopt, 1), Verdict::CannotTell,
            L"came into being"),
    SetCase("SsoWentAway", Verified(Set(256, 1), Reads(3, 1, 16), 0, std::nullopt), Verdict::CannotTell,
            L"went away"),

    // unit-data: what the service gave beside the length the unit declares.
    DataCase("DataAsDeclared", 16, true, 16, Verdict::Data),
    DataCase("DataShortOfTheDeclaredLength", 8, true, 16, Verdict::Incomplete),
    DataCase("DataOneByteShort", 15, true, 16, Verdict::Incomplete),
    DataCase("DataWhoseDeclaredLengthIsUnread", 16, true, kUnread, Verdict::CannotTell),
    DataCase("DataLongerThanTheUnitNowDeclares", 16, true, 8, Verdict::CannotTell),
    DataCase("NoDataDeclaredNone", 0, false, 0, Verdict::NoData),
    DataCase("NoDataDeclaredLengthUnread", 0, false, kUnread, Verdict::NoData),
    DataCase("NoneOfADeclaredBlock", 0, false, 16, Verdict::Incomplete),
    DataCase("EmptyBlock", 0, true, kUnread, Verdict::Incomplete),
    DataCase("EmptyBlockDeclaredNone", 0, true, 0, Verdict::Incomplete),
    DataCase("LengthWithoutBlock", 16, false, 16, Verdict::Incomplete),
    DataCase("NegativeLength", -1, true, 16, Verdict::Incomplete),

    // status: the reach, and for a unit reached the unit data beside the
    // length the unit declares.
    StatusCase("StatusAsDeclared", kDefaultUnit, 16, Verdict::Reached),
    StatusCase("StatusShortOfTheDeclaredLength", Reads(3, 0, 8), 16, Verdict::Incomplete),
    StatusCase("StatusNoneOfADeclaredBlock", Reads(3, 0, 0), 16, Verdict::Incomplete),
    StatusCase("StatusDeclaredLengthUnread", kDefaultUnit, kUnread, Verdict::Reached),
    StatusCase("StatusLongerThanTheUnitNowDeclares", kDefaultUnit, 8, Verdict::Reached),
    StatusCase("StatusMaybeNotReachedStands", Reads(0, 0, 0), 16, Verdict::MaybeNotReached),
    StatusCase("StatusNotReachedStands", Reads(kNone, kNone, 0), 16, Verdict::NotReached),
};

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, EvidenceGivesItsVerdict) {
    const VerdictCase& c = GetParam();
    switch (c.judged) {
    case Judged::Reach:
        EXPECT_EQ(fpctl::JudgeReach(c.reads), c.verdict);
        break;
    case Judged::BeforeWrite:
    {
        const fpctl::Judgement judgement = fpctl::JudgeBeforeWrite(c.reads, L"DeleteAllTemplates");
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_NE(judgement.words.find(c.words), std::wstring::npos) << Narrow(judgement.words);
        break;
    }
    case Judged::Set: {
        const fpctl::Judgement judgement = fpctl::JudgeSet(c.set);
        EXPECT_EQ(judgement.verdict, c.verdict) << Narrow(judgement.words);
        EXPECT_NE(judgement.words.find(c.words), std::wstring::npos) << Narrow(judgement.words);
        break;
    }
    case Judged::UnitData:
        EXPECT_EQ(fpctl::JudgeUnitData(c.data), c.verdict);
        break;
    case Judged::Status:
        EXPECT_EQ(fpctl::JudgeStatus(c.reads, c.data.declared), c.verdict);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Evidence, VerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// Every row of the table is some evidence's verdict.
TEST(VerdictTable, EveryRowIsReachedByACase) {
    std::set<Verdict> reached;
    for (const VerdictCase& c : kVerdictCases) {
        reached.insert(c.verdict);
    }
    for (const fpctl::VerdictRow& row : fpctl::kVerdicts) {
        EXPECT_EQ(reached.count(row.verdict), 1u) << Narrow(row.name);
    }
}

}  // namespace
