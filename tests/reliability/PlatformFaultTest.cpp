// Faults of the platform around the running service: the fingerprint
// driver's Sso setting missing, or of another type or size. The service
// answers from the unit where the setting cannot decide, writes only over
// a value that fits, and never creates the key or the value.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReliabilityClient.h"
#include "ReliabilitySupport.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"

namespace reliability {
namespace {

using ssotest::RegistryValue;
using ssotest::SsoRegistryGuard;

// The unit's own option 256 is 1; 0x105 written to it leaves 5.
constexpr char kUnit[] =
    "unit 3 manufacturer=\"Quelvarin\"\n"
    "option 256 1\n";
constexpr DWORD kWritten = 0x105;

enum class Setup { NoKey, NoValue, Value };

struct SsoCase {
    const char* name;
    Setup setup;
    DWORD type;
    std::vector<BYTE> data;
    const char* expected;  // the option256 role's line
    bool rewritten;        // Sso holds REG_DWORD 0x105 afterwards
};

void PrintTo(const SsoCase& c, std::ostream* os) { *os << c.name; }

std::vector<BYTE> Dword(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
}

const SsoCase kCases[] = {
    {"KeyMissing", Setup::NoKey, REG_NONE, {}, "get256=1 get256-after-set=5", false},
    {"ValueMissing", Setup::NoValue, REG_NONE, {}, "get256=1 get256-after-set=5", false},
    {"DwordZero", Setup::Value, REG_DWORD, Dword(0), "get256=0 get256-after-set=1", true},
    {"DwordSeven", Setup::Value, REG_DWORD, Dword(7), "get256=1 get256-after-set=1", true},
    // More than 4 bytes: no setting at all, never overwritten.
    {"QwordTooLarge", Setup::Value, REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, "get256=1 get256-after-set=5", false},
    {"LongText", Setup::Value, REG_SZ, {'0', 0, '0', 0, 0, 0}, "get256=1 get256-after-set=5", false},
    // At most 4 bytes of any type: their value decides, and the write makes
    // it a REG_DWORD.
    {"EmptyText", Setup::Value, REG_SZ, {0, 0}, "get256=0 get256-after-set=1", true},
    {"OneZeroByte", Setup::Value, REG_BINARY, {0}, "get256=0 get256-after-set=1", true},
    {"NoBytes", Setup::Value, REG_BINARY, {}, "get256=0 get256-after-set=1", true},
    {"ShortText", Setup::Value, REG_SZ, {'1', 0, 0, 0}, "get256=1 get256-after-set=1", true},
};

class PlatformFaultTest : public ConsoleServerSuite<PlatformFaultTest, ::testing::TestWithParam<SsoCase>> {
protected:
    static void SetUpTestSuite() { StartServer("platform-faults", kUnit); }
};

TEST_P(PlatformFaultTest, SsoSettingThatCannotDecide) {
    const SsoCase& c = GetParam();
    SsoRegistryGuard guard;
    ASSERT_TRUE(guard.Ready());
    switch (c.setup) {
    case Setup::NoKey: ASSERT_TRUE(guard.RemoveKey()); break;
    case Setup::NoValue: ASSERT_TRUE(guard.RemoveValue()); break;
    case Setup::Value: ASSERT_TRUE(guard.SetRaw(c.type, c.data)); break;
    }
    // A fresh unit for every case.
    ASSERT_TRUE(s_framework->SetScript(std::string(kUnit) + "# " + c.name + "\n"));

    const fptest::ProcessResult result = RunRole(L"option256");
    s_summary.calls += 5;
    s_summary.faultsInjected += c.setup != Setup::Value || c.type != REG_DWORD;
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, std::string(c.expected) + "\n");

    const std::optional<RegistryValue> after = SsoRegistryGuard::Read();
    switch (c.setup) {
    case Setup::NoKey: EXPECT_FALSE(SsoRegistryGuard::KeyExists()); break;
    case Setup::NoValue: EXPECT_FALSE(after.has_value()); break;
    case Setup::Value:
        ASSERT_TRUE(after.has_value());
        if (c.rewritten) {
            EXPECT_EQ(after->type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(after->data, Dword(kWritten));
        } else {
            EXPECT_EQ(after->type, c.type);
            EXPECT_EQ(after->data, c.data);
        }
        break;
    }
    EXPECT_TRUE(s_server->IsRunning()) << s_server->Output();
}

INSTANTIATE_TEST_SUITE_P(Sso, PlatformFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SsoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
