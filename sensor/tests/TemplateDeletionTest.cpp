// Template deletion against the simulated framework's template store: the
// identities as the framework receives them, the plain bracket, and client
// blocks that hold no SID that fits.
#include "UnitOperationFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

using unittest::UnitOperationTest;
using winbiosim::HrToken;

namespace {

// Templates of two accounts on our unit and one on another unit.
const std::string kTemplates =
    std::string(unittest::kOurUnit) +
    "unit 6 capabilities=0x1 manufacturer=\"Other\"\n"
    "template 5 S-1-5-21-1-2-3-1001 2,7\n"
    "template 5 S-1-5-21-1-2-3-1002 1,2,3\n"
    "template 5 S-1-5-18 1\n"
    "template 6 S-1-5-21-1-2-3-1001 4\n";

// The 68-byte block a client sends: revision, sub-authority count, the
// identifier authority (big-endian), the sub-authorities (little-endian),
// then whatever padding the client chose.
std::vector<BYTE> SidBlock(BYTE revision, BYTE authority, const std::vector<DWORD>& subAuthorities,
                           BYTE padding = 0) {
    std::vector<BYTE> block = {revision, static_cast<BYTE>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
    for (DWORD sub : subAuthorities) {
        for (int i = 0; i < 4; ++i) {
            block.push_back(static_cast<BYTE>(sub >> (8 * i)));
        }
    }
    block.resize(68, padding);
    return block;
}

std::vector<BYTE> RandomBlock() {
    // Fixed seed: the same bytes in every run.
    std::mt19937 generator(0x5eed);
    std::vector<BYTE> block(68);
    for (BYTE& b : block) {
        b = static_cast<BYTE>(generator());
    }
    return block;
}

TEST_F(UnitOperationTest, DeleteAllRemovesEveryTemplateOfTheUnit) {
    Script(kTemplates);
    CSensorSession& session = NewSession();
    session.DeleteAllTemplates();
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", OpenedSessionToken(), "unit=5", "identity=wildcard",
                                 "wildcard=0x25066282", "subfactor=255", "deleted=6", "remaining=1", HrToken(S_OK)}),
              1u);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate"}), 1u);
    ExpectOneBalancedBracket(session, false);
}

struct SidCase {
    const char* name;
    std::vector<BYTE> block;
    const char* sidSize;  // "sidsize=N" as the framework receives it
    const char* deleted;  // "deleted=N"
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const SidCase& c, std::ostream* os) {
    *os << c.name;
}

class DeleteForSidTest : public UnitOperationTest, public ::testing::WithParamInterface<SidCase> {};

TEST_P(DeleteForSidTest, DeletesTheAccountsTemplates) {
    const SidCase& c = GetParam();
    Script(kTemplates + "template 5 S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14 6\n");
    CSensorSession& session = NewSession();
    session.DeleteTemplatesForSid(c.block.data());
    // The bytes after the SID are not copied: the identity's tail is zero.
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", OpenedSessionToken(), "unit=5", "identity=sid", c.sidSize,
                                 "sidtail=zero", "subfactor=255", c.deleted, HrToken(S_OK)}),
              1u);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate"}), 1u);
    ExpectOneBalancedBracket(session, false);
}

INSTANTIATE_TEST_SUITE_P(
    Sids, DeleteForSidTest,
    ::testing::Values(SidCase{"OneSubAuthority", SidBlock(1, 5, {18}), "sidsize=12", "deleted=1"},
                      SidCase{"FiveSubAuthorities", SidBlock(1, 5, {21, 1, 2, 3, 1002}), "sidsize=28", "deleted=3"},
                      SidCase{"FifteenSubAuthorities",
                              SidBlock(1, 5, {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), "sidsize=68",
                              "deleted=1"},
                      SidCase{"TrailingBytesAreNotCopied", SidBlock(1, 5, {21, 1, 2, 3, 1001}, 0xAB), "sidsize=28",
                              "deleted=2"}),
    [](const ::testing::TestParamInfo<SidCase>& info) { return std::string(info.param.name); });

class UnfitSidTest : public UnitOperationTest, public ::testing::WithParamInterface<SidCase> {};

TEST_P(UnfitSidTest, DeletesNothingAndCallsNothing) {
    Script(kTemplates);
    CSensorSession& session = NewSession();
    session.DeleteTemplatesForSid(GetParam().block.data());
    EXPECT_TRUE(m_framework.Journal().empty());
    EXPECT_TRUE(unittest::SessionLockIsFree(session));
    // The session goes on serving.
    session.DeleteTemplatesForSid(SidBlock(1, 5, {18}).data());
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "sidsize=12", "deleted=1"}), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, UnfitSidTest,
    ::testing::Values(
        // Sixteen sub-authorities would be 72 bytes: past the block and the
        // identity's field.
        SidCase{"SixteenSubAuthorities", [] {
                    std::vector<BYTE> block = SidBlock(1, 5, {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
                    block[1] = 16;
                    return block;
                }(), "", ""},
        SidCase{"CountOfAllOnes", [] {
                    std::vector<BYTE> block = SidBlock(1, 5, {18});
                    block[1] = 0xFF;
                    return block;
                }(), "", ""},
        SidCase{"RevisionZero", SidBlock(0, 5, {18}), "", ""},
        SidCase{"RevisionTwo", SidBlock(2, 5, {18}), "", ""},
        SidCase{"RandomBytes", RandomBlock(), "", ""}),
    [](const ::testing::TestParamInfo<SidCase>& info) { return std::string(info.param.name); });

TEST_F(UnitOperationTest, RandomBlockIsNoSid) {
    // The premise of the RandomBytes case above.
    const std::vector<BYTE> block = RandomBlock();
    EXPECT_TRUE(block[0] != SID_REVISION || block[1] > SID_MAX_SUB_AUTHORITIES);
}

struct FailingDeletionCase {
    const char* name;
    const char* script;
    size_t closes;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const FailingDeletionCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingDeletionTest : public UnitOperationTest, public ::testing::WithParamInterface<FailingDeletionCase> {};

TEST_P(FailingDeletionTest, ClosesWhatItOpened) {
    Script(kTemplates + GetParam().script);
    CSensorSession& session = NewSession();
    session.DeleteAllTemplates();
    session.DeleteTemplatesForSid(SidBlock(1, 5, {18}).data());
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate"}), 2u);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "flags=0"}), 2u);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession"}), GetParam().closes);
    EXPECT_EQ(m_framework.Count({"WinBioLockUnit"}) + m_framework.Count({"WinBioUnlockUnit"}), 0u);
    EXPECT_TRUE(unittest::SessionLockIsFree(session));
    EXPECT_FALSE(unittest::KeepsBiometricSession(session, m_framework));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingDeletionTest,
    ::testing::Values(FailingDeletionCase{"DeleteFails", "result WinBioDeleteTemplate E_FAIL\n", 2},
                      // No handle, nothing to close; the deletion is still asked.
                      FailingDeletionCase{"OpenFails", "result WinBioOpenSession E_ACCESSDENIED\n", 0}),
    [](const ::testing::TestParamInfo<FailingDeletionCase>& info) { return std::string(info.param.name); });

TEST_F(UnitOperationTest, InertSessionDeletesNothing) {
    Script(kTemplates + "result WinBioEnumBiometricUnits E_FAIL\n");
    CSensorSession& session = NewSession();
    session.DeleteAllTemplates();
    session.DeleteTemplatesForSid(SidBlock(1, 5, {18}).data());
    EXPECT_TRUE(m_framework.Journal().empty());
}

}  // namespace
