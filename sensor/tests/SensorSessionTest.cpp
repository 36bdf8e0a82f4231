// The client's session on the fingerprint unit, against the simulated
// biometric framework: the unit choice at open, the per-operation bracket,
// and what destruction closes.
#include "CSLock.h"
#include "SensorCallWatch.h"
#include "SessionCells.h"
#include "SessionProbes.h"

#include "WinBioSimTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using unittest::KeepsBiometricSession;
using unittest::OpenedSessionToken;
using unittest::SessionLockOf;
using winbiosim::HrToken;
using winbiosim::ScriptedFramework;

namespace {

size_t PageSize() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

size_t CellsPerPage() {
    return PageSize() / sizeof(SensorSessionCell);
}

// A page's state as the system reports it: MEM_COMMIT, MEM_RESERVE or 0.
DWORD PageState(const void* address) {
    MEMORY_BASIC_INFORMATION region = {};
    return VirtualQuery(address, &region, sizeof(region)) == sizeof(region) ? region.State : 0;
}

std::uintptr_t PageOf(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) & ~(std::uintptr_t{PageSize()} - 1);
}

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
    }

    // Declared first, so that it watches until the last cell is gone.
    SensorCallWatch m_calls;
    ScriptedFramework m_framework;
    SensorSessionCell* m_cell = nullptr;
};

constexpr char kOurSensor[] = "capabilities=0x1 manufacturer=\"Quelvarin\"";

std::string Unit(int id, const std::string& attributes) {
    return "unit " + std::to_string(id) + " " + attributes + "\n";
}

// The bracket, run with the session's own lock held as every operation does.
void RunBracket(CSensorSession& session, bool maintenance) {
    CCSLock sessionLock(SessionLockOf(session));
    session.OpenUnitSession(maintenance);
    session.CloseUnitSession(maintenance);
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
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits", "factor=8"}), 1u);
    // A new session keeps no biometric session.
    EXPECT_FALSE(KeepsBiometricSession(session, m_framework));
    // The chosen unit is the one the maintenance bracket locks.
    m_framework.ClearJournal();
    RunBracket(session, true);
    EXPECT_EQ(m_framework.Count({"WinBioLockUnit", "unit=" + std::to_string(GetParam().unitId)}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioLockUnit"}), 1u);
    // Only an enumerated session's operations reach the unit.
    m_framework.ClearJournal();
    session.DeleteAllTemplates();
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), GetParam().enumerated ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Enumerations, UnitChoiceTest,
    ::testing::Values(
        UnitChoiceCase{"TwoMatchingUnitsFirstWins", Unit(4, kOurSensor) + Unit(7, kOurSensor), true, 4},
        UnitChoiceCase{"UnitWithoutSensorCapabilityIsSkipped",
                       Unit(3, "capabilities=0x6 manufacturer=\"Quelvarin\"") + Unit(5, kOurSensor), true, 5},
        // The sensor bit decides; other capabilities beside it do not.
        UnitChoiceCase{"SensorWithOtherCapabilitiesIsChosen",
                       Unit(3, "capabilities=0x6 manufacturer=\"Quelvarin\"") +
                           Unit(4, "capabilities=0x7 manufacturer=\"Quelvarin\"") + Unit(5, kOurSensor),
                       true, 4},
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

// The enumeration's array goes back whether or not a unit matched.
struct ArrayCase {
    const char* name;
    std::string script;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const ArrayCase& c, std::ostream* os) {
    *os << c.name;
}

class EnumerationArrayTest : public SensorSessionTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(EnumerationArrayTest, ArrayIsFreed) {
    Script(GetParam().script);
    NewSession();
    EXPECT_EQ(m_framework.Count({"WinBioFree", "address=ours"}), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, EnumerationArrayTest,
    ::testing::Values(ArrayCase{"UnitMatched", Unit(1, kOurSensor)},
                      ArrayCase{"NoUnitMatched", Unit(3, "capabilities=0x1 manufacturer=\"Other\"")},
                      ArrayCase{"OtherSuccessCode", Unit(1, kOurSensor) + "result WinBioEnumBiometricUnits S_FALSE\n"}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(KeepsBiometricSession(session, m_framework), c.sessionLeftOpen);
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
        // Only exactly S_OK locks the unit; the unlock and close follow as
        // for any handle.
        BracketCase{"MaintenanceOpenOtherSuccessCode", true, "result WinBioOpenSession S_FALSE\n", "flags=2", 0, 1,
                    1, false},
        BracketCase{"MaintenanceCloseFails", true, "result WinBioCloseSession E_FAIL\n", "flags=2", 1, 1, 1, true},
        BracketCase{"PlainCloseFails", false, "result WinBioCloseSession E_FAIL\n", "flags=0", 0, 0, 1, true},
        // Only exactly S_OK lets the handle go: after another success code
        // it is kept for the next open or the destruction to close.
        BracketCase{"MaintenanceCloseOtherSuccessCode", true, "result WinBioCloseSession S_FALSE\n", "flags=2", 1, 1,
                    1, true},
        BracketCase{"PlainCloseOtherSuccessCode", false, "result WinBioCloseSession S_FALSE\n", "flags=0", 0, 0, 1,
                    true}),
    [](const ::testing::TestParamInfo<BracketCase>& info) { return std::string(info.param.name); });

// The position of the first journal line that holds the tokens; the
// journal's size when none does.
size_t Position(const std::vector<std::string>& journal, const winbiosim::Tokens& tokens) {
    for (size_t i = 0; i < journal.size(); ++i) {
        if (winbiosim::LineHas(journal[i], tokens)) {
            return i;
        }
    }
    return journal.size();
}

struct LeftoverCase {
    const char* name;
    bool maintenance;
    size_t leftoverUnlocks;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftoverHandleTest : public SensorSessionTest, public ::testing::WithParamInterface<LeftoverCase> {};

// A handle kept by a failed close is unlocked (on an enumerated session) and
// closed before the next bracket opens a session of its own; the results of
// both are not consulted, and the new bracket runs as usual.
TEST_P(LeftoverHandleTest, NextBracketClosesHandleThatFailedToClose) {
    const LeftoverCase& c = GetParam();
    Script(Unit(5, kOurSensor) + "result WinBioCloseSession E_FAIL call=1\n");
    CSensorSession& session = NewSession();
    RunBracket(session, c.maintenance);
    // The bracket's session, whose close failed: the session keeps it, as
    // the next bracket's calls show.
    const std::string leftOverToken = OpenedSessionToken(m_framework);
    ASSERT_EQ(m_framework.Count({"WinBioCloseSession", leftOverToken, HrToken(E_FAIL)}), 1u);
    m_framework.ClearJournal();

    RunBracket(session, c.maintenance);

    const std::vector<std::string> journal = m_framework.Journal();
    const size_t open = Position(journal, {"WinBioOpenSession"});
    const size_t leftoverClose = Position(journal, {"WinBioCloseSession", leftOverToken});
    ASSERT_LT(open, journal.size());
    EXPECT_LT(leftoverClose, open);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession", leftOverToken}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", leftOverToken, "unit=5"}), c.leftoverUnlocks);
    if (c.leftoverUnlocks != 0) {
        EXPECT_LT(Position(journal, {"WinBioUnlockUnit", leftOverToken}), leftoverClose);
    }
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession"}), 2u);
    EXPECT_FALSE(KeepsBiometricSession(session, m_framework));
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, LeftoverHandleTest,
    ::testing::Values(LeftoverCase{"Maintenance", true, 1},
                      // The plain bracket never locked, but the session is
                      // enumerated: the unlock comes first, as destruction
                      // does it.
                      LeftoverCase{"Plain", false, 1}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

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
    // The bracket's session, whose close failed and which the session keeps.
    const std::string handleToken = OpenedSessionToken(m_framework);
    ASSERT_EQ(m_framework.Count({"WinBioCloseSession", handleToken, HrToken(E_FAIL)}), 1u);
    const size_t unlocksBefore = m_framework.Count({"WinBioUnlockUnit", handleToken});

    DestroySensorSession(m_cell);
    m_cell = nullptr;

    EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", handleToken}) - unlocksBefore, GetParam().unlocks);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession", handleToken}), 2u);
    EXPECT_EQ(m_calls.LiveRecords(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Destructions, SessionDestructionTest,
    ::testing::Values(
        DestructionCase{"EnumeratedSessionUnlocksFirst",
                        "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\nresult WinBioCloseSession E_FAIL call=1\n",
                        1},
        // The enumeration succeeded without a matching unit: the unlock
        // still comes first, naming unit 0.
        DestructionCase{"EnumeratedWithoutMatchingUnitUnlocksFirst",
                        "unit 3 capabilities=0x1 manufacturer=\"Other\"\nresult WinBioCloseSession E_FAIL call=1\n", 1},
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
    // Memory laid out like a cell, holding a live session's record, is still
    // not a cell the service handed out.
    SensorSessionCell lookalike = *cell;
    EXPECT_EQ(FindSensorSession(&lookalike), nullptr);

    DestroySensorSession(cell);
    m_cell = nullptr;
    EXPECT_EQ(FindSensorSession(cell), nullptr);
    // Sessions opened and closed until the allocation cursor has left the
    // cell's page and the page has gone back: the lookup must still find
    // nothing, without reading it.
    for (size_t i = 0; i <= CellsPerPage() && PageState(cell) == MEM_COMMIT; ++i) {
        SensorSessionCell* passing = CreateSensorSession();
        ASSERT_NE(passing, nullptr);
        DestroySensorSession(passing);
    }
    EXPECT_EQ(PageState(cell), static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(FindSensorSession(cell), nullptr);
    // A second destruction of the same handle does nothing.
    Script(Unit(5, kOurSensor));
    SensorSessionCell* other = CreateSensorSession();
    ASSERT_NE(other, nullptr);
    DestroySensorSession(cell);
    EXPECT_EQ(m_calls.LiveRecords(), 1);
    EXPECT_NE(FindSensorSession(other), nullptr);
    DestroySensorSession(other);
    EXPECT_EQ(m_calls.LiveRecords(), 0);
}

// Cell spaces with ranges of two pages, so that tests cross ranges quickly;
// their memory is watched from before the first cell.
class SessionCellSpaceTest : public ::testing::Test {
protected:
    // Declared first, so that it sees the space's ranges released too.
    SensorCallWatch m_calls;
    CSessionCellSpace m_space{2 * PageSize()};
};

TEST_F(SessionCellSpaceTest, NoAddressIsHandedOutTwice) {
    std::set<SensorSessionCell*> seen;
    std::vector<SensorSessionCell*> kept;
    // Ten ranges' worth of cells; every seventh stays live, the others are
    // freed at once, so freed addresses would be at hand for reuse.
    const size_t total = 20 * CellsPerPage();
    for (size_t i = 0; i < total; ++i) {
        SensorSessionCell* cell = m_space.Allocate();
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(*cell, nullptr);
        ASSERT_TRUE(seen.insert(cell).second) << "address handed out twice after " << i << " cells";
        if (i % 7 == 0) {
            kept.push_back(cell);
        } else {
            m_space.Free(cell);
        }
    }
    EXPECT_EQ(m_calls.reserves, 10u);
    EXPECT_EQ(m_calls.releases, 0u);
    for (SensorSessionCell* cell : kept) {
        m_space.Free(cell);
    }
    // Only the cursor's page is left.
    EXPECT_EQ(m_calls.committedPages, std::set<std::uintptr_t>{PageOf(kept.back())});
}

TEST_F(SessionCellSpaceTest, PagesHoldMemoryWhileTheyHoldLiveCellsOrTheCursor) {
    std::vector<SensorSessionCell*> firstPage;
    for (size_t i = 0; i < CellsPerPage(); ++i) {
        firstPage.push_back(m_space.Allocate());
        ASSERT_NE(firstPage.back(), nullptr);
    }
    SensorSessionCell* secondPage = m_space.Allocate();
    ASSERT_NE(secondPage, nullptr);
    EXPECT_EQ(m_calls.committedPages.size(), 2u);
    EXPECT_EQ(PageState(firstPage[0]), static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(PageState(secondPage), static_cast<DWORD>(MEM_COMMIT));

    // One live cell keeps a page the cursor has left.
    for (size_t i = 0; i + 1 < firstPage.size(); ++i) {
        m_space.Free(firstPage[i]);
    }
    EXPECT_EQ(PageState(firstPage[0]), static_cast<DWORD>(MEM_COMMIT));
    *firstPage.back() = nullptr;
    m_space.Free(firstPage.back());
    EXPECT_EQ(m_calls.committedPages, std::set<std::uintptr_t>{PageOf(secondPage)});
    EXPECT_EQ(PageState(firstPage[0]), static_cast<DWORD>(MEM_RESERVE));

    // The cursor's page stays without a live cell, and goes once the cursor
    // has left it (here into the next range).
    m_space.Free(secondPage);
    EXPECT_EQ(PageState(secondPage), static_cast<DWORD>(MEM_COMMIT));
    std::vector<SensorSessionCell*> rest;
    for (size_t i = 1; i < CellsPerPage(); ++i) {
        rest.push_back(m_space.Allocate());
        ASSERT_NE(rest.back(), nullptr);
        EXPECT_EQ(PageOf(rest.back()), PageOf(secondPage));
    }
    for (SensorSessionCell* cell : rest) {
        m_space.Free(cell);
    }
    EXPECT_EQ(PageState(secondPage), static_cast<DWORD>(MEM_COMMIT));
    SensorSessionCell* nextRange = m_space.Allocate();
    ASSERT_NE(nextRange, nullptr);
    EXPECT_EQ(PageState(secondPage), static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(m_calls.committedPages, std::set<std::uintptr_t>{PageOf(nextRange)});
    EXPECT_EQ(m_calls.reserves, 2u);
    m_space.Free(nextRange);
}

// The cursor leaves a page that still holds a live cell, and the table that
// would keep that page has no memory: the client gets no cell, the page just
// committed for the cursor goes back, and the next try, with memory again,
// carries on where the cursor was.
TEST_F(SessionCellSpaceTest, NoMemoryForTheLeftPagesTableGivesBackThePageItCommitted) {
    std::vector<SensorSessionCell*> firstPage;
    for (size_t i = 0; i < CellsPerPage(); ++i) {
        firstPage.push_back(m_space.Allocate());
        ASSERT_NE(firstPage.back(), nullptr);
    }
    const std::uintptr_t nextPage = PageOf(firstPage[0]) + PageSize();
    m_calls.failTableAllocations = true;
    EXPECT_EQ(m_space.Allocate(), nullptr);
    EXPECT_GT(m_calls.tableAllocationsFailed, 0u);
    EXPECT_EQ(m_calls.committedPages, std::set<std::uintptr_t>{PageOf(firstPage[0])});
    EXPECT_EQ(PageState(reinterpret_cast<const void*>(nextPage)), static_cast<DWORD>(MEM_RESERVE));
    // The cells handed out before are still there to be found.
    EXPECT_EQ(m_space.Find(firstPage.back()), firstPage.back());

    m_calls.failTableAllocations = false;
    SensorSessionCell* next = m_space.Allocate();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(next), nextPage);
    EXPECT_EQ(m_calls.committedPages, (std::set<std::uintptr_t>{PageOf(firstPage[0]), nextPage}));
    for (SensorSessionCell* cell : firstPage) {
        m_space.Free(cell);
    }
    m_space.Free(next);
    EXPECT_EQ(m_calls.committedPages, std::set<std::uintptr_t>{nextPage});
}

// What a late call may find: only an address handed out as a cell, and only
// while its page holds memory; a freed cell reads null.
TEST_F(SessionCellSpaceTest, FindsOnlyCellsHandedOutOnPagesThatHoldMemory) {
    SensorSessionCell* first = m_space.Allocate();
    SensorSessionCell* second = m_space.Allocate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto address = [](SensorSessionCell* cell, std::ptrdiff_t bytes) {
        return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(cell) + bytes);
    };
    EXPECT_EQ(m_space.Find(first), first);
    EXPECT_EQ(m_space.Find(second), second);
    // Inside a cell, past the last cell handed out, and on the next page of
    // the range, which the cursor has not reached.
    EXPECT_EQ(m_space.Find(address(first, 1)), nullptr);
    EXPECT_EQ(m_space.Find(second + 1), nullptr);
    EXPECT_EQ(m_space.Find(address(first, static_cast<std::ptrdiff_t>(PageSize()))), nullptr);

    *first = reinterpret_cast<SensorSessionRecord*>(first);
    m_space.Free(first);
    EXPECT_EQ(m_space.Find(first), first);
    EXPECT_EQ(*first, nullptr);

    // The cursor leaves the page with one live cell on it: the page is
    // still found while that cell lives, and not once it has gone back.
    std::vector<SensorSessionCell*> rest;
    while (rest.empty() || PageOf(rest.back()) == PageOf(first)) {
        rest.push_back(m_space.Allocate());
        ASSERT_NE(rest.back(), nullptr);
    }
    EXPECT_EQ(m_space.Find(first), first);
    for (SensorSessionCell* cell : rest) {
        if (PageOf(cell) == PageOf(first)) {
            m_space.Free(cell);
        }
    }
    EXPECT_EQ(m_space.Find(second), second);
    m_space.Free(second);
    EXPECT_EQ(PageState(first), static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(m_space.Find(first), nullptr);
    EXPECT_EQ(m_space.Find(second), nullptr);
    EXPECT_EQ(m_space.Find(rest.back()), rest.back());
    m_space.Free(rest.back());
}

// The case of the service: one session opened and closed after another.
// Page work comes once per page of cells, never once per session.
TEST_F(SessionCellSpaceTest, OpenAndCloseInTurnCommitOncePerPageOfCells) {
    const size_t pages = 3;
    for (size_t i = 0; i < pages * CellsPerPage(); ++i) {
        SensorSessionCell* cell = m_space.Allocate();
        ASSERT_NE(cell, nullptr);
        m_space.Free(cell);
        ASSERT_EQ(m_calls.committedPages.size(), 1u) << "after " << i << " sessions";
    }
    EXPECT_EQ(m_calls.commits, pages);
    EXPECT_EQ(m_calls.decommits, pages - 1);
}

TEST_F(SessionCellSpaceTest, MemoryFollowsLiveCellsOverAMillionSessions) {
    // Three sessions open at any time, a million opened in all: the cells
    // then lie on at most two pages, one of them the cursor's.
    const size_t sessions = 1000000;
    std::vector<SensorSessionCell*> open;
    size_t mostPages = 0;
    for (size_t i = 0; i < sessions; ++i) {
        SensorSessionCell* cell = m_space.Allocate();
        ASSERT_NE(cell, nullptr);
        open.push_back(cell);
        if (open.size() == 3) {
            m_space.Free(open.front());
            open.erase(open.begin());
        }
        mostPages = std::max(mostPages, m_calls.committedPages.size());
    }
    EXPECT_LE(mostPages, 2u);
    const size_t pagesEntered = (sessions + CellsPerPage() - 1) / CellsPerPage();
    EXPECT_EQ(m_calls.commits, pagesEntered);
    for (SensorSessionCell* cell : open) {
        m_space.Free(cell);
    }
    EXPECT_EQ(m_calls.committedPages.size(), 1u);
    EXPECT_EQ(m_calls.decommits, pagesEntered - 1);
}

}  // namespace
