// The client's session on the fingerprint unit, against the simulated
// biometric framework: the unit choice at open, the per-operation bracket,
// and what destruction closes.
#include "CSLock.h"
#include "SessionCells.h"

#include "WinBioSimTesting.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using winbiosim::HrToken;
using winbiosim::ScriptedFramework;

namespace {

class SensorSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_framework.Ready()); }

    void Script(const std::string& text) { ASSERT_TRUE(m_framework.SetScript(text)); }

    // A session as the service creates it, freed when the test ends.
    CSensorSession& NewSession() {
        m_cell = CreateSensorSession();
        EXPECT_NE(m_cell, nullptr);
        return (*m_cell)->m_session;
    }

    void TearDown() override {
        if (m_cell != nullptr) {
            DestroySensorSession(m_cell);
        }
        ReleaseRetiredSessionCells();
    }

    ScriptedFramework m_framework;
    SensorSessionCell* m_cell = nullptr;
};

constexpr char kOurSensor[] = "capabilities=0x1 manufacturer=\"Quelvarin\"";

std::string Unit(int id, const std::string& attributes) {
    return "unit " + std::to_string(id) + " " + attributes + "\n";
}

struct UnitChoiceCase {
    const char* name;
    std::string script;
    bool enumerated;
    WINBIO_UNIT_ID unitId;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const UnitChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitChoiceTest : public SensorSessionTest, public ::testing::WithParamInterface<UnitChoiceCase> {};

TEST_P(UnitChoiceTest, ChoosesFirstSensorOfOurManufacturer) {
    Script(GetParam().script);
    CSensorSession& session = NewSession();
    EXPECT_EQ(session.IsEnumerated(), GetParam().enumerated);
    EXPECT_EQ(session.UnitId(), GetParam().unitId);
    EXPECT_EQ(session.BiometricSession(), 0u);
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits", "factor=8"}), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Enumerations, UnitChoiceTest,
    ::testing::Values(
        UnitChoiceCase{"TwoMatchingUnitsFirstWins", Unit(4, kOurSensor) + Unit(7, kOurSensor), true, 4},
        UnitChoiceCase{"UnitWithoutSensorCapabilityIsSkipped",
                       Unit(3, "capabilities=0x6 manufacturer=\"Quelvarin\"") + Unit(5, kOurSensor), true, 5},
        UnitChoiceCase{"ManufacturerInOtherLetterCaseIsSkipped",
                       Unit(3, "capabilities=0x1 manufacturer=\"quelvarin\"") +
                           Unit(6, "capabilities=0x1 manufacturer=\"QUELVARIN\""),
                       true, 0},
        UnitChoiceCase{"LongerManufacturerIsSkipped",
                       Unit(3, "capabilities=0x1 manufacturer=\"Quelvarin Inc\"") +
                           Unit(8, "capabilities=0x1 manufacturer=\"QuelvarinX\"") + Unit(9, kOurSensor),
                       true, 9},
        UnitChoiceCase{"SuccessWithoutUnits", "", true, 0},
        // Another success code still yields the unit, but the session stays
        // inert.
        UnitChoiceCase{"OtherSuccessCode", Unit(2, kOurSensor) + "result WinBioEnumBiometricUnits S_FALSE\n",
                       false, 2},
        UnitChoiceCase{"EnumerationFails", Unit(2, kOurSensor) + "result WinBioEnumBiometricUnits E_ACCESSDENIED\n",
                       false, 0}),
    [](const ::testing::TestParamInfo<UnitChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(SensorSessionTest, EnumerationArrayIsFreed) {
    Script(Unit(1, kOurSensor));
    NewSession();
    EXPECT_EQ(m_framework.Count({"WinBioFree", "address=ours"}), 1u);
}

// The bracket, run with the session's own lock held as every operation does.
void RunBracket(CSensorSession& session, bool maintenance) {
    CCSLock sessionLock(session.Lock());
    session.OpenUnitSession(maintenance);
    session.CloseUnitSession(maintenance);
}

struct BracketCase {
    const char* name;
    bool maintenance;
    const char* failures;  // script lines
    const char* openFlags;
    size_t locks;
    size_t unlocks;
    size_t closes;
    bool sessionLeftOpen;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const BracketCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitBracketTest : public SensorSessionTest, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(UnitBracketTest, OpensLocksUnlocksAndCloses) {
    const BracketCase& c = GetParam();
    Script(Unit(5, kOurSensor) + c.failures);
    CSensorSession& session = NewSession();
    RunBracket(session, c.maintenance);

    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "factor=8", "pool=1", c.openFlags, "unitarray=null",
                                 "unitcount=0", "db=null"}),
              1u);
    EXPECT_EQ(m_framework.Count({"WinBioLockUnit", "unit=5"}), c.locks);
    EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", "unit=5"}), c.unlocks);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession"}), c.closes);
    EXPECT_EQ(session.BiometricSession() != 0, c.sessionLeftOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, UnitBracketTest,
    ::testing::Values(
        BracketCase{"Maintenance", true, "", "flags=2", 1, 1, 1, false},
        BracketCase{"Plain", false, "", "flags=0", 0, 0, 1, false},
        // The unlock follows whether or not the lock succeeded.
        BracketCase{"MaintenanceLockFails", true, "result WinBioLockUnit WINBIO_E_DEVICE_BUSY\n", "flags=2", 1, 1, 1,
                    false},
        // Without a session handle there is nothing to lock or close.
        BracketCase{"MaintenanceOpenFails", true, "result WinBioOpenSession E_ACCESSDENIED\n", "flags=2", 0, 0, 0,
                    false},
        BracketCase{"MaintenanceCloseFails", true, "result WinBioCloseSession E_FAIL\n", "flags=2", 1, 1, 1, true},
        BracketCase{"PlainCloseFails", false, "result WinBioCloseSession E_FAIL\n", "flags=0", 0, 0, 1, true}),
    [](const ::testing::TestParamInfo<BracketCase>& info) { return std::string(info.param.name); });

TEST_F(SensorSessionTest, NextOperationReplacesHandleThatFailedToClose) {
    Script(Unit(5, kOurSensor) + "result WinBioCloseSession E_FAIL call=1\n");
    CSensorSession& session = NewSession();
    RunBracket(session, true);
    const WINBIO_SESSION_HANDLE leftOver = session.BiometricSession();
    ASSERT_NE(leftOver, 0u);
    RunBracket(session, true);
    EXPECT_EQ(session.BiometricSession(), 0u);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession", "session=" + std::to_string(leftOver)}), 1u);
}

struct DestructionCase {
    const char* name;
    const char* script;
    size_t unlocks;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const DestructionCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionDestructionTest : public SensorSessionTest, public ::testing::WithParamInterface<DestructionCase> {};

TEST_P(SessionDestructionTest, ClosesBiometricSessionLeftOpen) {
    Script(GetParam().script);
    CSensorSession& session = NewSession();
    RunBracket(session, true);
    const WINBIO_SESSION_HANDLE leftOver = session.BiometricSession();
    ASSERT_NE(leftOver, 0u);
    const std::string handleToken = "session=" + std::to_string(leftOver);
    const size_t unlocksBefore = m_framework.Count({"WinBioUnlockUnit", handleToken});

    DestroySensorSession(m_cell);
    m_cell = nullptr;

    EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", handleToken}) - unlocksBefore, GetParam().unlocks);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession", handleToken}), 2u);
    EXPECT_EQ(LiveSensorSessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Destructions, SessionDestructionTest,
    ::testing::Values(
        DestructionCase{"EnumeratedSessionUnlocksFirst",
                        "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\nresult WinBioCloseSession E_FAIL call=1\n",
                        1},
        // A session whose enumeration failed never locked its unit.
        DestructionCase{"InertSessionOnlyCloses",
                        "result WinBioEnumBiometricUnits E_FAIL\nresult WinBioCloseSession E_FAIL call=1\n", 0}),
    [](const ::testing::TestParamInfo<DestructionCase>& info) { return std::string(info.param.name); });

TEST_F(SensorSessionTest, DestroyingSessionWithoutLeftoverCallsNothing) {
    Script(Unit(5, kOurSensor));
    NewSession();
    const size_t callsBefore = m_framework.Journal().size();
    DestroySensorSession(m_cell);
    m_cell = nullptr;
    EXPECT_EQ(m_framework.Journal().size(), callsBefore);
}

TEST_F(SensorSessionTest, HandlesResolveOnlyWhileLive) {
    Script(Unit(5, kOurSensor));
    CSensorSession& session = NewSession();
    SensorSessionCell* cell = m_cell;
    EXPECT_EQ(FindSensorSession(cell), &session);
    EXPECT_EQ(FindSensorSession(nullptr), nullptr);
    int notACell = 0;
    EXPECT_EQ(FindSensorSession(&notACell), nullptr);

    DestroySensorSession(cell);
    m_cell = nullptr;
    // Retired, not freed: a late call finds nothing behind the address.
    EXPECT_EQ(FindSensorSession(cell), nullptr);
    EXPECT_EQ(RetiredSensorSessionCellCount(), 1u);
    // A second destruction of the same handle does nothing.
    DestroySensorSession(cell);
    EXPECT_EQ(RetiredSensorSessionCellCount(), 1u);
    ReleaseRetiredSessionCells();
    EXPECT_EQ(RetiredSensorSessionCellCount(), 0u);
}

}  // namespace
