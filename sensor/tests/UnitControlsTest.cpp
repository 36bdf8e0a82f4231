// The unit's private controls against the simulated storage adapter and the
// real registry: the control calls byte for byte, the statuses that count,
// the driver's Sso setting over option 256, and the unit data block.
// Buffers and codes are written out as literals, so that a wrong constant in
// the product fails here.
#include "SensorCallWatch.h"
#include "UnitOperationFixture.h"

#include "SsoSetting.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using ssotest::RegistryValue;
using ssotest::SsoRegistryGuard;
using unittest::kOurUnit;
using unittest::UnitOperationTest;
using winbiosim::CodeToken;
using winbiosim::HrToken;
using winbiosim::Tokens;

namespace {

// What the Sso key holds before the operation.
struct SsoState {
    enum Kind { NoKey, NoValue, Dword, EightBytes } kind;
    DWORD value;
};
constexpr SsoState kNoKey{SsoState::NoKey, 0};
constexpr SsoState kNoValue{SsoState::NoValue, 0};
constexpr SsoState Sso(DWORD value) {
    return SsoState{SsoState::Dword, value};
}
// A REG_QWORD holding value: more than the 4 bytes the service reads.
constexpr SsoState SsoQword(DWORD value) {
    return SsoState{SsoState::EightBytes, value};
}

std::vector<BYTE> QwordBytes(DWORD value) {
    const ULONGLONG wide = value;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&wide);
    return std::vector<BYTE>(bytes, bytes + sizeof(wide));
}

void Arrange(SsoRegistryGuard& sso, const SsoState& state) {
    switch (state.kind) {
    case SsoState::NoKey:
        ASSERT_TRUE(sso.RemoveKey());
        break;
    case SsoState::NoValue:
        ASSERT_TRUE(sso.RemoveValue());
        break;
    case SsoState::Dword:
        ASSERT_TRUE(sso.SetDword(state.value));
        break;
    case SsoState::EightBytes:
        ASSERT_TRUE(sso.SetRaw(REG_QWORD, QwordBytes(state.value)));
        break;
    }
}

// The key exactly as the state describes it: a missing key or value was not
// created, a value was neither retyped nor resized.
void ExpectSso(const SsoState& state) {
    SCOPED_TRACE("Sso in the registry");
    const std::optional<RegistryValue> value = SsoRegistryGuard::Read();
    switch (state.kind) {
    case SsoState::NoKey:
        EXPECT_FALSE(SsoRegistryGuard::KeyExists());
        break;
    case SsoState::NoValue:
        EXPECT_TRUE(SsoRegistryGuard::KeyExists());
        EXPECT_TRUE(SsoRegistryGuard::KeyValues().empty());
        break;
    case SsoState::Dword: {
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&state.value);
        EXPECT_EQ(value->data, std::vector<BYTE>(bytes, bytes + 4));
        break;
    }
    case SsoState::EightBytes:
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_QWORD));
        EXPECT_EQ(value->data, QwordBytes(state.value));
        break;
    }
}

struct GetOptionCase {
    const char* name;
    ULONG selector;
    const char* send;  // the send buffer as the adapter must see it
    std::string script;
    SsoState sso;
    LONG expected;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const GetOptionCase& c, std::ostream* os) {
    *os << c.name;
}

class GetOptionTest : public UnitOperationTest, public ::testing::WithParamInterface<GetOptionCase> {};

TEST_P(GetOptionTest, ReadsUnitThenDriverSetting) {
    const GetOptionCase& c = GetParam();
    Script(std::string(kOurUnit) + "option 256 9\noption 257 5\n" + c.script);
    Arrange(m_sso, c.sso);
    CSensorSession& session = NewSession();

    LONG value = 77;
    session.GetOption(c.selector, &value);

    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", OpenedSessionToken(), "unit=5", "component=3",
                                 CodeToken(0x442408), "sendsize=4", std::string("send=") + c.send, "recvsize=8",
                                 "recvin=0100000000000000", "statusin=0"}),
              1u);
    ExpectOneBalancedBracket(session, true);
    // Reading never changes the setting.
    ExpectSso(c.sso);
}

INSTANTIATE_TEST_SUITE_P(
    Options, GetOptionTest,
    ::testing::Values(
        // Option 257 has no mirror: the unit's byte stands over any setting.
        GetOptionCase{"Option257IsTheUnitsByte", 257, "01010000", "", Sso(1), 5},
        GetOptionCase{"Option257Status2IsOn", 257, "01010000", "status 0x442408 2\n", Sso(0), 1},
        GetOptionCase{"Option257OtherStatusIsZero", 257, "01010000", "status 0x442408 7\n", Sso(1), 0},
        GetOptionCase{"Option257ControlFailsIsZero", 257, "01010000",
                      "result WinBioControlUnitPrivileged WINBIO_E_INVALID_DEVICE_STATE\n", Sso(1), 0},
        GetOptionCase{"Option256SettingZeroOverridesUnit", 256, "00010000", "", Sso(0), 0},
        GetOptionCase{"Option256SettingNonZeroIsOne", 256, "00010000", "", Sso(0x100), 1},
        GetOptionCase{"Option256Status2SettingZero", 256, "00010000", "status 0x442408 2\n", Sso(0), 0},
        GetOptionCase{"Option256Status2NoValueIsOne", 256, "00010000", "status 0x442408 2\n", kNoValue, 1},
        GetOptionCase{"Option256Status2NoKeyIsOne", 256, "00010000", "status 0x442408 2\n", kNoKey, 1},
        GetOptionCase{"Option256NoKeyIsTheUnitsByte", 256, "00010000", "", kNoKey, 9},
        // A value larger than 4 bytes is no setting: the unit's answer stands.
        GetOptionCase{"Option256EightByteValueIgnored", 256, "00010000", "", SsoQword(0), 9},
        // Neither a failed call, another success code nor another status
        // reads the setting.
        GetOptionCase{"Option256ControlFailsIsZero", 256, "00010000",
                      "result WinBioControlUnitPrivileged E_ACCESSDENIED\n", Sso(1), 0},
        GetOptionCase{"Option256OtherSuccessCodeIsZero", 256, "00010000",
                      "result WinBioControlUnitPrivileged S_FALSE\n", Sso(1), 0},
        GetOptionCase{"Option256OtherStatusIsZero", 256, "00010000", "status 0x442408 3\n", Sso(1), 0}),
    [](const ::testing::TestParamInfo<GetOptionCase>& info) { return std::string(info.param.name); });

struct SetOptionCase {
    const char* name;
    ULONG selector;
    LONG value;
    const char* send;  // the send buffer as the adapter must see it
    std::string script;
    SsoState before;
    SsoState after;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const SetOptionCase& c, std::ostream* os) {
    *os << c.name;
}

class SetOptionTest : public UnitOperationTest, public ::testing::WithParamInterface<SetOptionCase> {};

TEST_P(SetOptionTest, WritesUnitThenExistingDriverSetting) {
    const SetOptionCase& c = GetParam();
    Script(std::string(kOurUnit) + "option 256 9\noption 257 5\n" + c.script);
    Arrange(m_sso, c.before);
    CSensorSession& session = NewSession();

    session.SetOption(c.selector, c.value);

    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", OpenedSessionToken(), "unit=5", "component=3",
                                 CodeToken(0x442404), "sendsize=12", std::string("send=") + c.send, "recvsize=4",
                                 "recvin=00000000", "statusin=0"}),
              1u);
    ExpectOneBalancedBracket(session, true);
    ExpectSso(c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Options, SetOptionTest,
    ::testing::Values(
        SetOptionCase{"Option256WritesExistingSetting", 256, 1, "000100000100000001000000", "", Sso(0), Sso(1)},
        // The unit takes the low byte, the setting the whole value.
        SetOptionCase{"Option256Value256SendsZeroByte", 256, 256, "000100000100000000000000", "", Sso(0),
                      Sso(256)},
        SetOptionCase{"Option256NegativeValue", 256, -2, "0001000001000000fe000000", "", Sso(0), Sso(0xFFFFFFFE)},
        SetOptionCase{"Option256Status2LeavesSetting", 256, 1, "000100000100000001000000", "status 0x442404 2\n",
                      Sso(0), Sso(0)},
        SetOptionCase{"Option256ControlFailsLeavesSetting", 256, 1, "000100000100000001000000",
                      "result WinBioControlUnitPrivileged E_FAIL\n", Sso(0), Sso(0)},
        SetOptionCase{"Option256OtherSuccessCodeLeavesSetting", 256, 1, "000100000100000001000000",
                      "result WinBioControlUnitPrivileged S_FALSE\n", Sso(0), Sso(0)},
        SetOptionCase{"Option256MissingValueIsNotCreated", 256, 1, "000100000100000001000000", "", kNoValue,
                      kNoValue},
        SetOptionCase{"Option256MissingKeyIsNotCreated", 256, 1, "000100000100000001000000", "", kNoKey, kNoKey},
        SetOptionCase{"Option256EightByteValueIsNotOverwritten", 256, 1, "000100000100000001000000", "",
                      SsoQword(7), SsoQword(7)},
        SetOptionCase{"Option257HasNoSetting", 257, 1, "010100000100000001000000", "", Sso(0), Sso(0)}),
    [](const ::testing::TestParamInfo<SetOptionCase>& info) { return std::string(info.param.name); });

TEST_F(UnitOperationTest, SettingWrittenByOption256DecidesLaterReads) {
    Script(std::string(kOurUnit) + "option 256 9\n");
    ASSERT_TRUE(m_sso.SetDword(0));
    CSensorSession& session = NewSession();
    session.SetOption(256, 256);
    LONG value = 77;
    session.GetOption(256, &value);
    // The unit now holds 0; the setting holds 256 and decides.
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", CodeToken(0x442408), "recv=0100000000000000"}), 1u);
    EXPECT_EQ(value, 1);
    ExpectSso(Sso(256));
}

// A close that fails once after an unlock that failed leaves a biometric
// session holding the unit's lock. The next operation unlocks and closes it
// before it opens its own, so the unit can be locked again and answers.
TEST_F(UnitOperationTest, NextOperationReleasesSessionLeftHoldingTheUnit) {
    Script(std::string(kOurUnit) + "option 257 5\nresult WinBioUnlockUnit E_FAIL call=1\n"
                                   "result WinBioCloseSession E_FAIL call=1\n");
    CSensorSession& session = NewSession();
    LONG value = 77;
    session.GetOption(257, &value);
    // The first operation's session, whose close failed: the session keeps
    // it, as the order of the next operation's calls shows.
    const std::string leftOverToken = OpenedSessionToken();
    ASSERT_EQ(m_framework.Count({"WinBioCloseSession", leftOverToken, HrToken(E_FAIL)}), 1u);
    m_framework.ClearJournal();

    value = 77;
    session.GetOption(257, &value);

    EXPECT_EQ(value, 5);
    const std::vector<std::string> journal = m_framework.Journal();
    auto position = [&journal](const Tokens& tokens) {
        size_t i = 0;
        while (i < journal.size() && !winbiosim::LineHas(journal[i], tokens)) {
            ++i;
        }
        return i;
    };
    const size_t unlock = position({"WinBioUnlockUnit", leftOverToken, "unit=5", HrToken(S_OK)});
    const size_t close = position({"WinBioCloseSession", leftOverToken, HrToken(S_OK)});
    const size_t open = position({"WinBioOpenSession"});
    ASSERT_LT(open, journal.size());
    EXPECT_LT(unlock, close);
    EXPECT_LT(close, open);
    // The new session locks the unit: nobody else holds it any more.
    EXPECT_EQ(m_framework.Count({"WinBioLockUnit", OpenedSessionToken(), "unit=5", HrToken(S_OK)}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", OpenedSessionToken(), HrToken(S_OK)}), 1u);
    EXPECT_TRUE(unittest::SessionLockIsFree(session));
    EXPECT_FALSE(unittest::KeepsBiometricSession(session, m_framework));
}

TEST_F(UnitOperationTest, InertSessionLeavesValuesAndCallsNothing) {
    Script(std::string(kOurUnit) + "result WinBioEnumBiometricUnits E_FAIL\n");
    ASSERT_TRUE(m_sso.SetDword(0));
    CSensorSession& session = NewSession();
    for (ULONG selector : {256u, 257u}) {
        LONG value = 7;
        session.GetOption(selector, &value);
        EXPECT_EQ(value, 7) << selector;
        session.SetOption(selector, 1);
    }
    LONG size = 5;
    BYTE* data = reinterpret_cast<BYTE*>(&size);
    session.GetUnitData(&size, &data);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(data, reinterpret_cast<BYTE*>(&size));
    EXPECT_TRUE(m_framework.Journal().empty());
    ExpectSso(Sso(0));
}

struct UnitDataCase {
    const char* name;
    std::string script;
    bool failAllocation;
    size_t controlCalls;
    std::vector<SIZE_T> requested;  // allocation sizes asked for
    LONG size;
    const char* bytes;   // hex of the block handed back, null: no block
    bool blockFreed;     // the allocated block was freed again
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const UnitDataCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitDataTest : public UnitOperationTest, public ::testing::WithParamInterface<UnitDataCase> {};

TEST_P(UnitDataTest, ReadsLengthThenBlock) {
    const UnitDataCase& c = GetParam();
    Script(std::string(kOurUnit) + "unitdata 0102030405060708\n" + c.script);
    CSensorSession& session = NewSession();
    m_calls.failUnitDataAllocations = c.failAllocation;

    LONG size = 77;
    BYTE* data = reinterpret_cast<BYTE*>(&size);
    session.GetUnitData(&size, &data);

    EXPECT_EQ(size, c.size);
    if (c.bytes == nullptr) {
        EXPECT_EQ(data, nullptr);
    } else {
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(m_calls.unitDataAllocated.size(), 1u);
        EXPECT_EQ(data, m_calls.unitDataAllocated[0]);
        EXPECT_EQ(winbiosim::HexBytes(data, size), c.bytes);
        MIDL_user_free(data);
    }
    EXPECT_EQ(m_calls.unitDataRequested, c.requested);
    EXPECT_EQ(m_calls.unitDataFreed, c.blockFreed ? m_calls.unitDataAllocated : std::vector<void*>{});

    const Tokens dataCall = {"WinBioControlUnitPrivileged", OpenedSessionToken(), "unit=5", "component=3",
                             CodeToken(0x442440),           "sendsize=4",         "send=01000000", "statusin=0"};
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged"}), c.controlCalls);
    Tokens lengthCall = dataCall;
    lengthCall.insert(lengthCall.end(), {"codecall=1", "recvsize=4", "recvin=00000000"});
    EXPECT_EQ(m_framework.Count(lengthCall), 1u);
    if (c.controlCalls == 2) {
        Tokens blockCall = dataCall;
        blockCall.insert(blockCall.end(), {"codecall=2", "recvsize=8"});
        EXPECT_EQ(m_framework.Count(blockCall), 1u);
    }
    ExpectOneBalancedBracket(session, true);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, UnitDataTest,
    ::testing::Values(
        UnitDataCase{"WholeBlock", "", false, 2, {8}, 8, "0102030405060708", false},
        UnitDataCase{"LengthZero", "reply 0x442440 00000000 call=1\n", false, 1, {}, 0, nullptr, false},
        UnitDataCase{"LengthCallFails", "result WinBioControlUnitPrivileged E_FAIL call=1\n", false, 1, {}, 0,
                     nullptr, false},
        UnitDataCase{"BlockCallFails", "result WinBioControlUnitPrivileged WINBIO_E_INVALID_DEVICE_STATE call=2\n",
                     false, 2, {8}, 0, nullptr, true},
        // The length's own status is not consulted.
        UnitDataCase{"LengthStatusIgnored", "status 0x442440 5 call=1\n", false, 2, {8}, 8, "0102030405060708",
                     false},
        UnitDataCase{"FewerBytesThanAnnounced", "received 0x442440 3 call=2\n", false, 2, {8}, 3, "010203", false},
        // Never more than the block holds, also past 32 bits.
        UnitDataCase{"MoreBytesClaimedThanAllocated", "received 0x442440 9 call=2\n", false, 2, {8}, 8,
                     "0102030405060708", false},
        UnitDataCase{"ClaimPast32Bits", "received 0x442440 0x100000003 call=2\n", false, 2, {8}, 8,
                     "0102030405060708", false},
        // Another success code: the block goes to the caller, its size stays 0.
        UnitDataCase{"BlockCallOtherSuccessCode", "result WinBioControlUnitPrivileged S_FALSE call=2\n", false, 2,
                     {8}, 0, "", false},
        UnitDataCase{"AllocationFails", "", true, 1, {8}, 0, nullptr, false},
        // The largest length that fits *pSize is asked for; the allocation
        // is refused here so that nothing that large is ever made.
        UnitDataCase{"LargestLengthIsAllocated", "reply 0x442440 ffffff7f call=1\n", true, 1, {0x7FFFFFFF}, 0,
                     nullptr, false},
        UnitDataCase{"LengthPastSignedRangeReadsNothing", "reply 0x442440 00000080 call=1\n", false, 1, {}, 0,
                     nullptr, false},
        UnitDataCase{"LengthAllOnesReadsNothing", "reply 0x442440 ffffffff call=1\n", false, 1, {}, 0, nullptr,
                     false}),
    [](const ::testing::TestParamInfo<UnitDataCase>& info) { return std::string(info.param.name); });

}  // namespace
