// The session's own lock around every unit operation: each operation is held
// inside one of its biometric calls by the simulation's block point, and
// another thread then finds m_cs taken, and a second operation on the same
// session does not start until the first has closed its bracket.
#include "LockWaiters.h"
#include "UnitOperationFixture.h"

#include <gtest/gtest.h>

#include <rpcndr.h>
#include <wil/resource.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using unittest::kOurUnit;
using unittest::SessionLockIsFree;
using unittest::SessionLockOf;
using unittest::UnitOperationTest;
using winbiosim::BlockPoint;
using winbiosim::HrToken;

namespace {

// The SID of S-1-5-18 in the client's 68-byte block.
std::vector<BYTE> LocalSystemBlock() {
    std::vector<BYTE> block = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    block.resize(68, 0);
    return block;
}

using Operation = std::function<void(CSensorSession&)>;

void ReadOption257(CSensorSession& session) {
    LONG value = 0;
    session.GetOption(257, &value);
}
void WriteOption257(CSensorSession& session) {
    session.SetOption(257, 4);
}
void ReadUnitData(CSensorSession& session) {
    LONG size = 0;
    BYTE* data = nullptr;
    session.GetUnitData(&size, &data);
    MIDL_user_free(data);
}
void DeleteAll(CSensorSession& session) {
    session.DeleteAllTemplates();
}
void DeleteForLocalSystem(CSensorSession& session) {
    session.DeleteTemplatesForSid(LocalSystemBlock().data());
}

struct HeldCallCase {
    const char* name;
    Operation operation;
    // Where the operation is held: the function and its call, as the
    // script names them.
    const char* function;
    const char* call;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const HeldCallCase& c, std::ostream* os) {
    *os << c.name;
}

class OperationLockTest : public UnitOperationTest, public ::testing::WithParamInterface<HeldCallCase> {
protected:
    // The position of the first journal line that holds the tokens; the
    // journal's size when none does.
    static size_t Position(const std::vector<std::string>& journal, const winbiosim::Tokens& tokens) {
        for (size_t i = 0; i < journal.size(); ++i) {
            if (winbiosim::LineHas(journal[i], tokens)) {
                return i;
            }
        }
        return journal.size();
    }
};

TEST_P(OperationLockTest, HoldsTheSessionLockInsideEveryBiometricCall) {
    const HeldCallCase& c = GetParam();
    BlockPoint held("held");
    ASSERT_TRUE(held.Ready());
    // The second operation's open is call 2 of WinBioOpenSession.
    Script(std::string(kOurUnit) + "option 257 5\nunitdata 0102\ntemplate 5 S-1-5-18 1\nblock " + c.function + " " +
           held.Name() + " " + c.call + "\n");
    CSensorSession& session = NewSession();

    const std::string heldIn = std::string(c.function) + " " + c.call;
    std::thread first([&] { c.operation(session); });
    std::thread second;
    auto endBoth = [&] {
        held.Release();
        for (std::thread* operation : {&first, &second}) {
            if (operation->joinable()) {
                operation->join();
            }
        }
    };
    // Whatever fails below, both operations end before the session goes.
    auto endOnFailure = wil::scope_exit([&endBoth] { endBoth(); });
    ASSERT_TRUE(held.WaitEntered()) << "the operation never reached " << heldIn;
    EXPECT_FALSE(SessionLockIsFree(session)) << "m_cs is free while the operation is in " << heldIn;

    // A second operation on the same session waits for the first: the
    // section itself counts it among its waiters, unless it ran through.
    wil::unique_event secondEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(secondEnded);
    second = std::thread([&] {
        ReadOption257(session);
        SetEvent(secondEnded.get());
    });
    constexpr DWORD kBound = 10000;
    EXPECT_TRUE(fptest::WaitForCriticalSectionWaiters(*SessionLockOf(session), 1, kBound, secondEnded.get()))
        << "a second operation did not wait for m_cs while the first was in " << heldIn;
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "call=2"}), 0u)
        << "a second operation opened a biometric session while the first was in " << heldIn;
    endBoth();

    // The second operation's bracket follows the first's whole bracket.
    const std::vector<std::string> journal = m_framework.Journal();
    const size_t firstClose = Position(journal, {"WinBioCloseSession", "call=1"});
    const size_t secondOpen = Position(journal, {"WinBioOpenSession", "call=2"});
    ASSERT_LT(firstClose, journal.size());
    ASSERT_LT(secondOpen, journal.size());
    EXPECT_LT(firstClose, secondOpen);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession", HrToken(S_OK)}), 2u);
    EXPECT_TRUE(SessionLockIsFree(session));
}

INSTANTIATE_TEST_SUITE_P(
    HeldCalls, OperationLockTest,
    ::testing::Values(
        // The unit data read holds m_cs from before its bracket to after it,
        // across both control calls.
        HeldCallCase{"UnitDataInOpen", ReadUnitData, "OpenSession", "call=1"},
        HeldCallCase{"UnitDataInLock", ReadUnitData, "LockUnit", "call=1"},
        HeldCallCase{"UnitDataInLengthCall", ReadUnitData, "ControlUnitPrivileged", "call=1"},
        HeldCallCase{"UnitDataInBlockCall", ReadUnitData, "ControlUnitPrivileged", "call=2"},
        HeldCallCase{"UnitDataInUnlock", ReadUnitData, "UnlockUnit", "call=1"},
        HeldCallCase{"UnitDataInClose", ReadUnitData, "CloseSession", "call=1"},
        // The options' bracket, open to close, lies inside m_cs.
        HeldCallCase{"GetOptionInOpen", ReadOption257, "OpenSession", "call=1"},
        HeldCallCase{"GetOptionInControl", ReadOption257, "ControlUnitPrivileged", "call=1"},
        HeldCallCase{"GetOptionInClose", ReadOption257, "CloseSession", "call=1"},
        HeldCallCase{"SetOptionInOpen", WriteOption257, "OpenSession", "call=1"},
        HeldCallCase{"SetOptionInControl", WriteOption257, "ControlUnitPrivileged", "call=1"},
        HeldCallCase{"SetOptionInClose", WriteOption257, "CloseSession", "call=1"},
        // So does the deletions' plain bracket.
        HeldCallCase{"DeleteAllInOpen", DeleteAll, "OpenSession", "call=1"},
        HeldCallCase{"DeleteAllInDelete", DeleteAll, "DeleteTemplate", "call=1"},
        HeldCallCase{"DeleteAllInClose", DeleteAll, "CloseSession", "call=1"},
        HeldCallCase{"DeleteForSidInOpen", DeleteForLocalSystem, "OpenSession", "call=1"},
        HeldCallCase{"DeleteForSidInDelete", DeleteForLocalSystem, "DeleteTemplate", "call=1"},
        HeldCallCase{"DeleteForSidInClose", DeleteForLocalSystem, "CloseSession", "call=1"}),
    [](const ::testing::TestParamInfo<HeldCallCase>& info) { return std::string(info.param.name); });

}  // namespace
