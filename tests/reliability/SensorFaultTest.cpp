// Faults of the sensor, through the real interface: fpservice.exe -console
// on a simulated unit whose calls fail in turn, whose close keeps failing,
// whose adapter reports absurd lengths and received counts, or whose call
// hangs. The service must keep serving, report no more than it holds and
// leave no unit locked.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "ReliabilityClient.h"
#include "ReliabilitySupport.h"
#include "WinBioSimTesting.h"

namespace reliability {
namespace {

using fptest::ProcessResult;
using winbiosim::BlockPoint;

// The unit every case starts from: option 257 = 42, option 256 = 1 and an
// 8-byte data block.
constexpr char kUnit[] =
    "unit 3 manufacturer=\"Quelvarin\"\n"
    "option 257 42\n"
    "option 256 1\n"
    "unitdata 01 02 03 04 05 06 07 08\n";

// What the sequence role prints when everything works; 0x105 written to
// option 257 reads back as its low 8 bits.
constexpr char kServed[] = "get257=42 get256=1 data=8:0102030405060708 get257-after-set=5";

struct SensorFaultCase {
    const char* name;
    const char* faults;    // script lines added to kUnit
    const char* expected;  // a regular expression for the sequence's line
    bool requireClosed;    // every biometric session ends closed
};

void PrintTo(const SensorFaultCase& c, std::ostream* os) { *os << c.name; }

const SensorFaultCase kCases[] = {
    {"NoFault", "", kServed, true},
    // An inert session: every out value comes back as sent.
    {"EnumerationFails", "result EnumBiometricUnits E_FAIL\n", "get257=7 get256=9 data=0:null get257-after-set=7",
     true},
    {"EnumerationAnswersOtherSuccess", "result EnumBiometricUnits S_FALSE\n",
     "get257=7 get256=9 data=0:null get257-after-set=7", true},
    {"OpenFails", "result OpenSession E_FAIL\n", "get257=0 get256=0 data=0:null get257-after-set=0", true},
    {"LockFails", "result LockUnit WINBIO_E_DEVICE_BUSY\n", "get257=0 get256=0 data=0:null get257-after-set=0", true},
    {"ControlFails", "result ControlUnitPrivileged E_FAIL\n", "get257=0 get256=0 data=0:null get257-after-set=0",
     true},
    // Calls 3 and 4 of the control are the two halves of the data read.
    {"SecondDataCallFails", "result ControlUnitPrivileged E_FAIL call=4\n",
     "get257=42 get256=1 data=0:null get257-after-set=5", true},
    {"UnlockFails", "result UnlockUnit E_FAIL\n", kServed, true},
    // The last operation's close fails; closing the session closes it.
    {"LastCloseFailsOnce", "result CloseSession E_FAIL call=6\n", kServed, true},
    // Every close fails: the unit keeps its sessions, but no lock stays.
    {"CloseFailsAgainAndAgain", "result CloseSession E_FAIL\n", kServed, false},
    {"DeleteFails", "result DeleteTemplate E_FAIL\n", kServed, true},
    {"OptionStatusUnknown", "status 0x442408 7\n", "get257=0 get256=0 data=8:0102030405060708 get257-after-set=0",
     true},
    // Length 0xFFFFFFFF: either the allocation fails (nothing) or the unit
    // fills what it has; never more than it sent.
    {"AbsurdDataLength", "reply 0x442440 ffffffff call=1\n",
     "get257=42 get256=1 data=(0:null|8:0102030405060708) get257-after-set=5", true},
    // A received count beyond the buffer: never more than the buffer holds.
    {"ReceivedBeyondBuffer", "received 0x442440 4096 call=2\n",
     "get257=42 get256=1 data=(0:null|8:0102030405060708) get257-after-set=5", true},
    {"ReceivedAbsurd", "received 0x442440 0xFFFFFFFF call=2\n",
     "get257=42 get256=1 data=(0:null|8:0102030405060708) get257-after-set=5", true},
    {"ReceivedLessThanLength", "received 0x442440 3 call=2\n", "get257=42 get256=1 data=3:010203 get257-after-set=5",
     true},
    // A call that hangs until the test sees it waiting and lets it go on
    // (the timeout only bounds a test that never sees it).
    {"ControlHangs", "block ControlUnitPrivileged reliability-hang call=1 timeout=20000\n", kServed, true},
};

class SensorFaultTest : public ConsoleServerSuite<SensorFaultTest, ::testing::TestWithParam<SensorFaultCase>> {
protected:
    static void SetUpTestSuite() { StartServer("sensor-faults", kUnit); }
    void SetUp() override {
        ConsoleServerSuite::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(s_server->IsRunning()) << s_server->Output();
    }
};

long long FailedCalls(const std::vector<std::string>& journal) {
    long long failed = 0;
    for (const std::string& line : journal) {
        failed += line.rfind("WinBio", 0) == 0 && Number(line, "hr") >= 0x80000000LL;
    }
    return failed;
}

TEST_P(SensorFaultTest, ServiceKeepsServingAndLeavesNoLock) {
    const SensorFaultCase& c = GetParam();
    // The block's name is unique per test process; the script names it.
    BlockPoint hang("reliability-hang");
    std::string faults = c.faults;
    const std::string placeholder = "reliability-hang";
    const size_t at = faults.find(placeholder);
    const bool hangs = at != std::string::npos;
    if (hangs) {
        faults.replace(at, placeholder.size(), hang.Name());
    }
    ASSERT_TRUE(s_framework->SetScript(std::string(kUnit) + faults));
    s_framework->ClearJournal();

    // A hanging call is let go once it is seen waiting.
    bool hangSeen = false;
    std::thread releaser;
    if (hangs) {
        releaser = std::thread([&] {
            hangSeen = hang.WaitEntered(20000);
            hang.Release();
        });
    }
    const ProcessResult result = RunRole(L"sequence");
    if (releaser.joinable()) {
        releaser.join();
        EXPECT_TRUE(hangSeen) << "the scripted hang was never reached";
    }
    s_summary.calls += 9;
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(std::regex_match(result.output, std::regex(std::string(c.expected) + "\n"))) << result.output;

    const std::vector<std::string> journal = s_framework->Journal();
    EXPECT_EQ(LeftBehind(journal, c.requireClosed), "");
    const long long failed = FailedCalls(journal);
    s_summary.faultsInjected += failed > 0 ? failed : (*c.faults != '\0');

    // Still serving: the same sequence on a unit without faults.
    ASSERT_TRUE(s_framework->SetScript(kUnit));
    const ProcessResult after = RunRole(L"sequence");
    s_summary.calls += 9;
    EXPECT_EQ(after.output, std::string(kServed) + "\n");
    EXPECT_TRUE(s_server->IsRunning()) << s_server->Output();
}

INSTANTIATE_TEST_SUITE_P(Faults, SensorFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SensorFaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SensorFaultTest, OtherClientsWaitForHangingCallThenAreServed) {
    BlockPoint hang("reliability-hang");
    ASSERT_TRUE(hang.Ready());
    ASSERT_TRUE(s_framework->SetScript(std::string(kUnit) + "block ControlUnitPrivileged " + hang.Name() +
                                       " call=1 timeout=20000\n"));
    s_framework->ClearJournal();
    fptest::ChildProcess hanging;
    ASSERT_TRUE(hanging.Start(RoleCommandLine(L"single-call")));
    ASSERT_TRUE(hang.WaitEntered(20000));
    fptest::ChildProcess waiting;
    ASSERT_TRUE(waiting.Start(RoleCommandLine(L"single-call")));
    // The second client's call waits behind the hanging one (ServiceLock).
    EXPECT_FALSE(waiting.WaitForExit(1000));
    hang.Release();
    ASSERT_TRUE(hanging.WaitForExit());
    ASSERT_TRUE(waiting.WaitForExit());
    s_summary.calls += 6;
    s_summary.faultsInjected += 1;
    EXPECT_EQ(hanging.Output(), "session\nget257=42\n");
    EXPECT_EQ(waiting.Output(), "session\nget257=42\n");
    EXPECT_EQ(LeftBehind(s_framework->Journal()), "");
}

}  // namespace
}  // namespace reliability
