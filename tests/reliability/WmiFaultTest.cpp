// Faults of WMI around the running service: each step of the firmware
// settings query failing in turn, on our stand-in for the firmware's
// provider. The service answers 1 for what it could not learn, answers the
// same from then on, releases every object it obtained and keeps serving.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "ReliabilityClient.h"
#include "ReliabilitySupport.h"
#include "WmiSimTesting.h"

namespace reliability {
namespace {

// Two instances, each disabling one setting.
constexpr char kInstances[] =
    "instance \"CurrentSetting = \\\"FingerprintPredesktopAuthentication,Disable\\\";\"\n"
    "instance \"CurrentSetting = \\\"FingerprintSingleTouchAuthentication,Disable\\\";\"\n";

struct WmiFaultCase {
    const char* name;
    const char* fault;
    const char* expected;  // the firmware role's line
};

void PrintTo(const WmiFaultCase& c, std::ostream* os) { *os << c.name; }

const WmiFaultCase kCases[] = {
    {"NoFault", "", "predesktop=0 singletouch=0 again=0,0"},
    {"CreateInstanceFails", "result CoCreateInstance REGDB_E_CLASSNOTREG\n", "predesktop=1 singletouch=1 again=1,1"},
    {"ConnectServerFails", "result ConnectServer WBEM_E_INVALID_NAMESPACE\n", "predesktop=1 singletouch=1 again=1,1"},
    {"ProxyBlanketFails", "result CoSetProxyBlanket E_ACCESSDENIED\n", "predesktop=1 singletouch=1 again=1,1"},
    {"ExecQueryFails", "result ExecQuery WBEM_E_INVALID_CLASS\n", "predesktop=1 singletouch=1 again=1,1"},
    {"FirstNextFails", "result Next WBEM_E_TRANSPORT_FAILURE call=1\n", "predesktop=1 singletouch=1 again=1,1"},
    // The first object was read; the enumeration breaks before the second.
    {"SecondNextFails", "result Next RPC_E_DISCONNECTED call=2\n", "predesktop=0 singletouch=1 again=0,1"},
    {"FirstTextFails", "result GetObjectText WBEM_E_FAILED call=1\n", "predesktop=1 singletouch=0 again=1,0"},
    {"EveryTextFails", "result GetObjectText WBEM_E_OUT_OF_MEMORY\n", "predesktop=1 singletouch=1 again=1,1"},
};

// Objects the stand-in handed out and never saw released, from its journal.
std::string Unreleased(const std::vector<std::string>& journal) {
    std::set<std::string> live;
    for (const std::string& line : journal) {
        const bool failed = Number(line, "hr") >= 0x80000000LL;
        if (line.rfind("WmiSimRelease ", 0) == 0) {
            live.erase(Token(line, "object"));
        } else if (!failed && (line.rfind("IClassFactory::CreateInstance ", 0) == 0 ||
                               line.rfind("IWbemLocator::ConnectServer ", 0) == 0 ||
                               line.rfind("IWbemServices::ExecQuery ", 0) == 0)) {
            live.insert(Token(line, "object"));
        } else if (line.rfind("IEnumWbemClassObject::Next ", 0) == 0) {
            std::stringstream objects(Token(line, "objects"));
            std::string object;
            while (std::getline(objects, object, ',')) {
                if (object != "-") {
                    live.insert(object);
                }
            }
        }
    }
    std::string left;
    for (const std::string& object : live) {
        left += object + " ";
    }
    return left;
}

class WmiFaultTest : public ::testing::TestWithParam<WmiFaultCase> {
protected:
    static void TearDownTestSuite() { WriteSummary(s_summary); }
    static AreaSummary s_summary;
};

AreaSummary WmiFaultTest::s_summary{"wmi-faults"};

TEST_P(WmiFaultTest, ServiceAnswersWhatItLearntAndReleasesEverything) {
    const WmiFaultCase& c = GetParam();
    wmisim::ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(std::string(kInstances) + c.fault));
    wmisim::LocatorRegistration registration;
    ASSERT_TRUE(registration.Ready());
    // A new process: the query runs once per process.
    ConsoleServer server;
    ASSERT_TRUE(server.Start()) << server.Output();

    const fptest::ProcessResult first = RunRole(L"firmware");
    const fptest::ProcessResult second = RunRole(L"firmware");
    s_summary.calls += 12;
    s_summary.faultsInjected += *c.fault != '\0';
    EXPECT_EQ(first.output, std::string(c.expected) + "\n");
    EXPECT_EQ(second.output, std::string(c.expected) + "\n");
    EXPECT_EQ(provider.Count({"IClassFactory::CreateInstance"}), 1u);
    EXPECT_EQ(Unreleased(provider.Journal()), "");
    EXPECT_TRUE(server.IsRunning()) << server.Output();
    if (!server.IsRunning()) {
        s_summary.lost = "the service process";
    }
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Steps, WmiFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WmiFaultCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
