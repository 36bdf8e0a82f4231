// fpctl.exe against fpservice.exe and the simulated fingerprint unit under
// Wine: a table of command lines with what each prints and its exit code,
// first against the console server, then a few through the service under
// the prefix's service control manager. The simulated framework's journal
// shows what reached the unit, and that nothing did for input that fpctl
// rejects itself.
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FpVersion.h"
#include "FpctlHarness.h"
#include "FpctlTexts.h"
#include "ScmHelpers.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"

namespace {

using fpctl::ExitCode;
using fptest::ProcessResult;
using winbiosim::Tokens;

// An account with templates in the default scenario.
constexpr char kEnrolledUser[] = "S-1-5-21-3623811015-3361044348-30300820-1001";
// Every Wine process runs as this account.
constexpr char kWineUser[] = "S-1-5-21-0-0-0-1000";

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// This machine's name, the domain of its local accounts.
std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = ARRAYSIZE(name);
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
}

std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

// {me}: this process's account name; {temp}: a fresh temporary folder;
// {computer}: this machine's name.
std::wstring Expand(const std::string& arguments, const std::wstring& tempFolder) {
    std::wstring expanded = Widen(arguments);
    const std::pair<std::wstring, std::wstring> placeholders[] = {
        {L"{me}", fptest::OwnAccountName()},
        {L"{temp}", tempFolder},
        {L"{computer}", ComputerName()},
        {L"{lowercomputer}", LowerCase(ComputerName())}};
    for (const auto& [placeholder, value] : placeholders) {
        for (size_t at = expanded.find(placeholder); at != std::wstring::npos; at = expanded.find(placeholder)) {
            expanded.replace(at, placeholder.size(), value);
        }
    }
    return expanded;
}

enum class Sso { Absent, Zero, One };

std::optional<DWORD> SsoValue(Sso sso) {
    switch (sso) {
    case Sso::Zero:
        return 0;
    case Sso::One:
        return 1;
    default:
        return std::nullopt;
    }
}

struct FpctlCase {
    const char* name;
    const char* arguments;
    ExitCode exitCode;
    // Standard output: exactly this when exact, else each line must appear.
    std::vector<std::string> output;
    bool exact = false;
    // Standard error must hold this; empty: standard error stays empty.
    std::string error;
    // Lines added to the default scenario.
    std::string script = {};
    Sso ssoBefore = Sso::Absent;
    // A journal line holding all of these; empty: nothing reached the unit.
    Tokens journal = {};
    // Sso after the run (only checked where the case sets one before).
    std::optional<DWORD> ssoAfter = std::nullopt;
    // The script starts from the default scenario; false: from nothing.
    bool useDefault = true;
    // No journal line holds all of these (where given): what must not have
    // reached the unit.
    Tokens notInJournal = {};
    // The script that fpctl's own calls of the framework see, where it
    // differs from the service's: what the framework lets fpctl do on a
    // machine where it runs with fewer rights than the service.
    std::string fpctlScript = {};
};

// FP_WINBIO_SCRIPT pointed at a script of fpctl's own for as long as it
// lives; the console server, already started, keeps the case's script.
class FpctlOwnScript {
public:
    FpctlOwnScript(const std::string& text, const std::wstring& folder) {
        if (text.empty()) {
            return;
        }
        m_path = folder + L"fpctl-own-script-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        wil::unique_hfile file(
            CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        m_ready = file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
        wchar_t saved[MAX_PATH * 2] = {};
        m_hadScript = GetEnvironmentVariableW(L"FP_WINBIO_SCRIPT", saved, ARRAYSIZE(saved)) != 0;
        m_saved = saved;
        m_ready = m_ready && SetEnvironmentVariableW(L"FP_WINBIO_SCRIPT", m_path.c_str());
    }
    ~FpctlOwnScript() {
        if (m_path.empty()) {
            return;
        }
        SetEnvironmentVariableW(L"FP_WINBIO_SCRIPT", m_hadScript ? m_saved.c_str() : nullptr);
        DeleteFileW(m_path.c_str());
    }
    bool Ready() const { return m_path.empty() || m_ready; }

private:
    std::wstring m_path;
    std::wstring m_saved;
    bool m_hadScript = false;
    bool m_ready = false;
};

// Sso as a DWORD, or nothing when it is missing.
std::optional<DWORD> SsoNow() {
    const std::optional<ssotest::RegistryValue> value = ssotest::SsoRegistryGuard::Read();
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) {
        return std::nullopt;
    }
    DWORD data = 0;
    memcpy(&data, value->data.data(), sizeof(data));
    return data;
}

void PrintTo(const FpctlCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<FpctlCase>& info) { return info.param.name; }

const std::string kSetCode = winbiosim::CodeToken(0x442404);
const std::string kGetCode = winbiosim::CodeToken(0x442408);
const std::string kDataCode = winbiosim::CodeToken(0x442440);

const FpctlCase kConsoleCases[] = {
    // Reading.
    {"StatusText", "status", ExitCode::Ok,
     {"  option 257                    3\n", "  option 256                    0\n",
      "  predesktop authentication     1 (enabled, or not found disabled)\n",
      "  single-touch authentication   1 (enabled, or not found disabled)\n",
      "  unit data                     16 bytes, as the unit declares\n"},
     false, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},
    {"StatusJson", "status --json", ExitCode::Ok,
     {"{\"option257\":3,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
      "\"unitDataLength\":16,\"unitDataDeclaredLength\":16,\"unitReached\":true,\"verdict\":\"reached\"}\n"},
     true, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kGetCode}},
    {"StatusThroughEndpointMapper", "--epmapper status --json", ExitCode::Ok,
     {"{\"option257\":3,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
      "\"unitDataLength\":16,\"unitDataDeclaredLength\":16,\"unitReached\":true,\"verdict\":\"reached\"}\n"},
     true, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kGetCode}},
    {"StatusOfUnreachableUnitHasNoValues", "status --json", ExitCode::NoValue,
     {"{\"option257\":null,\"option256\":null,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
      "\"unitDataLength\":0,\"unitDataDeclaredLength\":null,\"unitReached\":false,\"verdict\":\"notReached\"}\n"},
     true, "", "result EnumBiometricUnits E_FAIL\n", Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"OptionGet257", "option get 257", ExitCode::Ok, {"option 257: 3\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kGetCode, "send=01010000"}},
    {"OptionGet256IsZeroAndSaysZeroMayBeAFailure", "option get 256", ExitCode::Ok,
     {"option 256: 0\n", "also what the service reports when the unit read fails"}, false, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kGetCode, "send=00010000"}},
    {"OptionGet256Json", "option get 256 --json", ExitCode::Ok, {"{\"option\":256,\"value\":0,\"unitReached\":true,\"verdict\":\"reached\"}\n"}, true, "", "",
     Sso::Absent, {"WinBioControlUnitPrivileged", kGetCode}},
    {"OptionGet256FollowsTheDriversSetting", "option get 256 --json", ExitCode::Ok,
     {"{\"option\":256,\"value\":1,\"unitReached\":true,\"verdict\":\"reached\"}\n"}, true, "", "", Sso::One, {"WinBioControlUnitPrivileged", kGetCode}, 1},
    {"OptionGetOfUnreachableUnitHasNoValue", "option get 257", ExitCode::NoValue,
     {"option 257: no value (the service did not reach the fingerprint unit)\n"}, true, "",
     "result EnumBiometricUnits E_FAIL\n", Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"UnitDataListing", "unit-data", ExitCode::Ok,
     {"unit data: 16 bytes, the length the unit declares\n"
      "00000000  46 50 55 44 01 00 10 00  de ad be ef 01 23 45 67  |FPUD.........#Eg|\n"},
     true, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},
    {"UnitDataJson", "unit-data --json", ExitCode::Ok,
     {"{\"length\":16,\"declaredLength\":16,\"data\":\"4650554401001000deadbeef01234567\",\"verdict\":\"data\"}\n"},
     true, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},
    // The unit delivers 8 of the 16 bytes it declares with a success code:
    // the service gives them as a whole block of 8, and only the length
    // fpctl reads itself shows the block cut short. Nothing is written to
    // the unit.
    {"UnitDataCutShortIsIncomplete", "unit-data", ExitCode::UnitDataIncomplete, {}, true,
     "fpctl: the unit data is incomplete: the unit declares 16 bytes, and the service\ngave 8 ",
     "received 0x442440 8\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode, "recvsize=16", "received=8"},
     std::nullopt, true, {kSetCode}},
    {"UnitDataJsonCutShortLeavesStandardOutputEmpty", "unit-data --json", ExitCode::UnitDataIncomplete, {}, true,
     "the unit declares 16 bytes", "received 0x442440 8\n", Sso::Absent,
     {"WinBioControlUnitPrivileged", kDataCode, "received=8"}, std::nullopt, true, {kSetCode}},
    {"UnitDataNoneOfADeclaredBlockIsIncomplete", "unit-data", ExitCode::UnitDataIncomplete, {}, true,
     "the unit declares 16 bytes, and the service\ngave 0 ", "result ControlUnitPrivileged E_FAIL call=2\n",
     Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode, "hr=0x80004005"}, std::nullopt, true, {kSetCode}},
    {"StatusOfUnitDataCutShortIsIncomplete", "status --json", ExitCode::UnitDataIncomplete,
     {"{\"option257\":3,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
      "\"unitDataLength\":8,\"unitDataDeclaredLength\":16,\"unitReached\":true,\"verdict\":\"incomplete\"}\n"},
     true, "", "received 0x442440 8\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode, "received=8"},
     std::nullopt, true, {kSetCode}},
    {"StatusTextOfUnitDataCutShort", "status", ExitCode::UnitDataIncomplete,
     {"  unit data                     8 bytes of the 16 the unit declares: incomplete\n"}, false, "",
     "received 0x442440 8\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode, "received=8"}},
    // fpctl's own read of the length gets 2 bytes: it cannot tell, and says
    // so beside the data the service gave.
    {"UnitDataWithTheLengthUnreadCannotTell", "unit-data", ExitCode::CannotTell,
     {"unit data: 16 bytes\n"
      "00000000  46 50 55 44 01 00 10 00  de ad be ef 01 23 45 67  |FPUD.........#Eg|\n"
      "fpctl could not check this against the length the unit declares: the unit answered 2 bytes, not the 4 of a "
      "length.\n"},
     false, "", "received 0x442440 2 call=1\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode, "received=2"},
     std::nullopt, true, {kSetCode}},
    // fpctl without an administrator's rights: the framework refuses it a
    // maintenance session, and the service's answers stand unchecked.
    {"UnitDataNotElevatedCannotTell", "unit-data --json", ExitCode::CannotTell,
     {"{\"length\":16,\"declaredLength\":null,\"data\":\"4650554401001000deadbeef01234567\","
      "\"verdict\":\"cannotTell\"}\n"},
     true, "", "", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}, std::nullopt, true, {kSetCode},
     "use default\nresult OpenSession E_ACCESSDENIED\n"},
    {"UnitDataTextNotElevatedSaysRunElevated", "unit-data", ExitCode::CannotTell,
     {"WinBioOpenSession failed w/err 0x80070005: it needs an administrator; run fpctl elevated.\n"}, false, "", "",
     Sso::Absent, {"WinBioOpenSession", "hr=0x80070005"}, std::nullopt, true, {}, "use default\nresult OpenSession E_ACCESSDENIED\n"},
    {"StatusNotElevatedStandsOnTheServicesReads", "status", ExitCode::Ok,
     {"  unit data                     16 bytes (not checked against the unit)\n",
      "  fpctl could not read the length the unit declares: WinBioOpenSession failed w/err 0x80070005: it needs an "
      "administrator; run fpctl elevated.\n"},
     false, "", "", Sso::Absent, {"WinBioOpenSession", "hr=0x80070005"}, std::nullopt, true, {},
     "use default\nresult OpenSession E_ACCESSDENIED\n"},
    {"UnitDataEmptyIsNoData", "unit-data", ExitCode::NoValue, {}, true,
     "no unit data (0 bytes): the unit has none, its read failed, or the service did not\nreach the unit", "unitdata\n",
     Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},
    {"UnitDataEmptyJsonLeavesStandardOutputEmpty", "unit-data --json", ExitCode::NoValue, {}, true, "no unit data",
     "unitdata\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},
    // The unit gave a length, and its read of the block delivered nothing.
    {"UnitDataEmptyBlockIsIncomplete", "unit-data --json", ExitCode::UnitDataIncomplete, {}, true,
     "fpctl: the unit data is incomplete", "received 0x442440 0 call=2\n", Sso::Absent,
     {"WinBioControlUnitPrivileged", kDataCode, "received=0"}},
    // A FILE that cannot take the data is named in words before anything
    // is read: nothing reaches the unit.
    {"UnitDataToAFolderThatIsNotThere", "unit-data --out {temp}missing\\data.bin", ExitCode::OutputFileFailed, {},
     true, "missing\\data.bin: the folder ", "", Sso::Absent, {}},
    {"UnitDataToAFolder", "unit-data --out {temp}", ExitCode::OutputFileFailed, {}, true,
     "is a folder; give the name of a file in it", "", Sso::Absent, {}},
    {"UnitDataToTheNullDevice", "unit-data --out NUL", ExitCode::OutputFileFailed, {}, true,
     "fpctl: --out NUL names the device NUL, not a file. Nothing was read.\n", "", Sso::Absent, {}},
    {"UnitDataToTheConsoleWithAnExtension", "unit-data --out {temp}Con.bin", ExitCode::OutputFileFailed, {}, true,
     "names the device Con, not a file", "", Sso::Absent, {}},
    {"UnitDataOutGivenTwice", "unit-data --out a.bin --out=b.bin", ExitCode::Usage, {}, true,
     "fpctl: --out is given twice ('a.bin' and 'b.bin'); give one FILE.\n", "", Sso::Absent, {}},
    // No data for a file that never existed: nothing to leave "as it was".
    {"UnitDataNoneForAFileThatNeverExisted", "unit-data --out {temp}fpctl-never-written.bin", ExitCode::NoValue, {},
     true, "the service does not say which.\n", "unitdata\n", Sso::Absent, {"WinBioControlUnitPrivileged", kDataCode}},

    // Writing.
    {"OptionSetSaysItCannotConfirm", "option set 257 7", ExitCode::Ok,
     {"option 257: sent 7. The reads before it came from the unit, but the service\n"
      "reports no status: fpctl cannot tell whether the unit took it.\n"
      "fpctl option set --verify reads it back.\n"},
     true, "", "",
     Sso::Absent, {"WinBioControlUnitPrivileged", kSetCode, "send=010100000100000007000000"}},
    {"OptionSetVerifyReadsBack", "option set 257 5 --verify", ExitCode::Ok,
     {"option 257: sent 5, read back 5: confirmed.\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=010100000100000005000000"}},
    {"OptionSetVerifyOfRefusedValue", "option set 257 9 --verify", ExitCode::VerifyMismatch,
     {"option 257: sent 9, read back 3: the unit did not take it.\n"}, true, "", "status 0x442404 1\n",
     Sso::Absent, {"WinBioControlUnitPrivileged", kSetCode, "status=1"}},
    {"OptionSet256UpdatesTheDriversSetting", "option set 256 1 --verify", ExitCode::Ok,
     {"option 256: sent 1, read back 1: confirmed. The driver's Sso setting changed\n"
      "from 0 to 1, which the service writes only after the unit took the byte;\n"
      "option 256 reads back as on or off from it.\n"},
     true, "", "", Sso::Zero,
     {"WinBioControlUnitPrivileged", kSetCode, "send=000100000100000001000000"}, 1},
    {"OptionSet256WithoutDriversSettingCreatesNone", "option set 256 1 --verify", ExitCode::Ok,
     {"option 256: sent 1, read back 1: confirmed.\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=000100000100000001000000"}, std::nullopt},
    // The unit gets the low byte, 0, and reads off; Sso holds 256 beside it
    // and the read-back, 1, comes from Sso: nothing shows the unit's byte.
    {"OptionSetRawSendsTheLowByteToTheUnitAndAllToSso", "option set 256 256 --raw --verify", ExitCode::CannotTell,
     {"option 256: sent 256 (the unit takes its low 8 bits, 0).\n"
      "The driver's Sso setting now holds 256 beside it, and option 256 reads back\n"
      "1 from Sso, while the byte the unit took, 0, is off: no read through the\n"
      "service shows the unit's own byte, so fpctl cannot tell.\n"},
     true, "", "", Sso::Zero, {"WinBioControlUnitPrivileged", kSetCode, "send=000100000100000000000000"}, 256},
    // A unit that refuses every write (status 1) and holds option 256 = 1:
    // without Sso the read-back is the unit's byte; with Sso, only Sso
    // holding the value sent shows that the unit took it.
    {"RefusedWriteWithoutSsoIsAMismatch", "option set 256 5 --verify", ExitCode::VerifyMismatch,
     {"option 256: sent 5, read back 1: the unit did not take it.\n"}, true, "", "option 256 1\nstatus 0x442404 1\n",
     Sso::Absent, {"WinBioControlUnitPrivileged", kSetCode, "status=1"}, std::nullopt},
    {"RefusedWriteOfOneWithoutSsoIsAMismatch", "option set 256 1 --verify", ExitCode::VerifyMismatch,
     {"option 256: sent 1, read back 0: the unit did not take it.\n"}, true, "", "status 0x442404 1\n",
     Sso::Absent, {"WinBioControlUnitPrivileged", kSetCode, "status=1"}, std::nullopt},
    {"RefusedWriteWithSsoIsAMismatch", "option set 256 5 --verify", ExitCode::VerifyMismatch,
     {"option 256: sent 5, read back 1; the driver's Sso setting holds 1:\nthe unit did not take it.\n"}, true, "",
     "option 256 1\nstatus 0x442404 1\n", Sso::One, {"WinBioControlUnitPrivileged", kSetCode, "status=1"}, 1},
    // The unit takes the byte and the service writes Sso, but the read-back
    // (the fourth option read: two before the write, 257 and 256 after it)
    // is refused by the unit and gives 0: Sso alone confirms nothing.
    {"SsoWrittenButReadBackDisagreesIsAMismatch", "option set 256 1 --verify", ExitCode::VerifyMismatch,
     {"option 256: sent 1, read back 0, but the driver's Sso setting holds 1, which\n"
      "reads back as 1: the read-back does not agree, and nothing is confirmed.\n"},
     true, "", "status 0x442408 1 call=4\n", Sso::Zero, {"WinBioControlUnitPrivileged", kGetCode, "codecall=4", "status=1"},
     1},
    {"SsoHoldingTheValueAlreadyCannotTell", "option set 256 1 --verify", ExitCode::CannotTell,
     {"option 256: sent 1, read back 1; the driver's Sso setting held 1 already and\n"
      "decides the read-back: fpctl cannot tell whether the unit took it.\n"},
     true, "", "status 0x442404 1\n", Sso::One, {"WinBioControlUnitPrivileged", kSetCode, "status=1"}, 1},
    {"OptionSetRawJsonReportsTheValueTyped", "option set 257 4294967295 --raw --json", ExitCode::Ok,
     {"{\"sent\":\"SetOption257\",\"option\":257,\"value\":4294967295,\"verdict\":\"sent\"}\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=0101000001000000ff000000"}},
    {"OptionSetRawNegativeJsonReportsTheValueTyped", "option set 256 -1 --raw --json", ExitCode::Ok,
     {"{\"sent\":\"SetOption256\",\"option\":256,\"value\":-1,\"verdict\":\"sent\"}\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=0001000001000000ff000000"}},
    {"OptionSetRawNegative", "option set 257 -1 --raw --verify", ExitCode::Ok,
     {"option 257: sent -1 (the unit takes its low 8 bits, 255), read back 255: confirmed.\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=0101000001000000ff000000"}},

    {"OptionSetEchoesTheParsedNumber", "option set 0x101 00000000000000000005", ExitCode::Ok,
     {"option 257: sent 5. "}, false, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=010100000100000005000000"}},
    {"OptionSetRawHexEchoesTheParsedNumber", "option set 0257 0x0000FFFFFFFF --raw --verify", ExitCode::Ok,
     {"option 257: sent 4294967295 (the unit takes its low 8 bits, 255), read back 255: confirmed.\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=0101000001000000ff000000"}},
    {"OptionSetJson", "option set 257 6 --json", ExitCode::Ok,
     {"{\"sent\":\"SetOption257\",\"option\":257,\"value\":6,\"verdict\":\"sent\"}\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kSetCode, "send=010100000100000006000000"}},
    {"OptionSetVerifyJson", "option set 256 1 --verify --json", ExitCode::Ok,
     {"{\"sent\":\"SetOption256\",\"option\":256,\"value\":1,\"readBack\":1,\"unitReached\":true,\"sso\":null,"
      "\"verdict\":\"confirmed\"}\n"}, true, "",
     "", Sso::Absent, {"WinBioControlUnitPrivileged", kSetCode, "send=000100000100000001000000"}},
    {"OptionGetInAnyCaseWithLeadingZeros", "OPTION Get 0257 --JSON", ExitCode::Ok,
     {"{\"option\":257,\"value\":3,\"unitReached\":true,\"verdict\":\"reached\"}\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kGetCode, "send=01010000"}},

    // Deleting.
    {"DeleteAllWithYes", "templates delete-all --yes", ExitCode::Ok,
     {"fpctl cannot tell how many templates were deleted, or whether there were any.\n",
      "The reads before it came from the unit; no read-back can tell what the\n"
      "deletion did.\n"},
     false, "", "",
     Sso::Absent, {"WinBioDeleteTemplate", "identity=wildcard", "subfactor=255", "deleted=5"}},
    {"DeleteAllWithoutConsoleSendsNothing", "templates delete-all", ExitCode::NotConfirmed, {}, true,
     "standard input is not a console", "", Sso::Absent, {}},
    {"DeleteBySid", "templates delete S-1-5-21-3623811015-3361044348-30300820-1001 --unchecked", ExitCode::Ok,
     {"Asked the service to delete the templates of S-1-5-21-3623811015-3361044348-30300820-1001.",
      "fpctl cannot tell how many templates were deleted",
      "fpctl did not check that S-1-5-21-3623811015-3361044348-30300820-1001 is a user account",
      "no read-back can tell what the\ndeletion did.\n"},
     false, "", "", Sso::Absent, {"WinBioDeleteTemplate", "identity=sid", std::string("sid=") + kEnrolledUser, "sidsize=28", "deleted=2"}},
    {"DeleteMe", "templates delete me", ExitCode::Ok, {"({computer}\\{me}, the account fpctl runs as)"}, false, "", "",
     Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", std::string("sid=") + kWineUser, "sidtail=zero"}},
    {"DeleteByAccountName", "templates delete {me}", ExitCode::Ok, {kWineUser}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", std::string("sid=") + kWineUser}},
    {"DeleteAllJson", "TEMPLATES DELETE-ALL --YES --JSON", ExitCode::Ok, {"{\"sent\":\"DeleteAllTemplates\",\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", "identity=wildcard"}},
    {"DeleteBySidJson", "templates delete S-1-5-21-3623811015-3361044348-30300820-1001 --unchecked --json", ExitCode::Ok,
     {"{\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-5-21-3623811015-3361044348-30300820-1001\","
      "\"account\":null,\"checked\":false,\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kEnrolledUser, "deleted=2"}},
    {"DeleteByNameJson", "templates delete {computer}\\{me} --json", ExitCode::Ok,
     {"{\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-5-21-0-0-0-1000\",\"account\":\"{computer}\\\\{me}\","
      "\"checked\":true,\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},
    // This computer's account as Windows users type it, and me: looked up
    // and named like a typed name.
    {"DeleteByDotBackslashNameJson", "templates delete .\\{me} --json", ExitCode::Ok,
     {"{\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-5-21-0-0-0-1000\",\"account\":\"{computer}\\\\{me}\","
      "\"checked\":true,\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},
    {"DeleteByBackslashName", "templates delete \\{me}", ExitCode::Ok, {std::string(kWineUser) + " ({computer}\\{me})"},
     false, "", "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},
    {"DeleteMeJsonNamesTheAccount", "templates delete me --json", ExitCode::Ok,
     {"{\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-5-21-0-0-0-1000\",\"account\":\"{computer}\\\\{me}\","
      "\"checked\":true,\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},
    // A SID that no account here resolves to: refused before anything is
    // sent, saying what is known, unless --unchecked asks for it.
    {"UnresolvedSidSendsNothing", "templates delete S-1-5-21-3623811015-3361044348-30300820-1001", ExitCode::NotConfirmed,
     {}, true, "no account of this computer or its\ndomain resolves to it", "", Sso::Absent, {}},
    {"UnresolvedSidJsonLeavesStandardOutputEmpty", "templates delete S-1-5-21-3623811015-3361044348-30300820-1001 --json",
     ExitCode::NotConfirmed, {}, true, "add --unchecked", "", Sso::Absent, {}},

    // Help: printed, nothing sent.
    {"ToolHelp", "--help", ExitCode::Ok, {"Usage: fpctl [--epmapper] COMMAND", "Exit codes:\n", "  13  "}, false, "",
     "", Sso::Absent, {}},
    {"StatusHelp", "status --help", ExitCode::Ok, {"Usage: fpctl status [--json]\n"}, false, "", "", Sso::Absent, {}},
    {"OptionSetHelp", "option set --help", ExitCode::Ok, {"Usage: fpctl option set 257|256 VALUE", "--raw"}, false,
     "", "", Sso::Absent, {}},
    {"OptionGetHelpIsItsOwn", "option get --help", ExitCode::Ok, {"Usage: fpctl option get 257|256 [--json]\n"}, false,
     "", "", Sso::Absent, {}},
    {"UnknownCommandWithHelpOption", "bogus --help", ExitCode::Usage, {}, true, "unknown command 'bogus'", "",
     Sso::Absent, {}},
    {"HelpOfAnUnknownCommand", "help bogus", ExitCode::Usage, {}, true, "unknown command 'bogus'", "", Sso::Absent,
     {}},
    {"HelpCommand", "HELP option get", ExitCode::Ok, {"Usage: fpctl option get 257|256 [--json]\n"}, false, "", "",
     Sso::Absent, {}},
    {"HelpQuestionMark", "-?", ExitCode::Ok, {"Usage: fpctl [--epmapper] COMMAND", "--verify", "--raw", "--out FILE",
     "--yes", "--json", "--epmapper", "--version"}, false, "", "", Sso::Absent, {}},
    {"Version", "--VERSION", ExitCode::Ok, {std::string("fpctl ") + FP_VERSION_STRING + "\n"}, true, "", "",
     Sso::Absent, {}},
    {"UnitDataHelp", "unit-data --help", ExitCode::Ok, {"Usage: fpctl unit-data [--out FILE] [--json]\n"}, false, "",
     "", Sso::Absent, {}},
    {"DeleteHelp", "templates delete --help", ExitCode::Ok, {"Usage: fpctl templates delete ACCOUNT [--unchecked] [--json]\n"}, false,
     "", "", Sso::Absent, {}},

    // Rejected before anything is sent.
    {"NoCommand", "", ExitCode::Usage, {}, true, "no command given", "", Sso::Absent, {}},
    {"UnknownCommand", "frobnicate", ExitCode::Usage, {}, true, "unknown command 'frobnicate'", "", Sso::Absent, {}},
    {"UnknownSubcommand", "option toggle 257", ExitCode::Usage, {}, true, "unknown command 'option toggle'", "",
     Sso::Absent, {}},
    {"GroupWithoutCommand", "templates", ExitCode::Usage, {}, true,
     "templates needs one of: templates delete-all, templates delete;", "", Sso::Absent, {}},
    {"UnknownOption", "status --colour", ExitCode::Usage, {}, true, "unknown option '--colour' for status", "",
     Sso::Absent, {}},
    {"UnknownOptionWithoutCommand", "--Hilfe", ExitCode::Usage, {}, true, "unknown option '--Hilfe';", "",
     Sso::Absent, {}},
    {"VerifyIsNotForReading", "option get 257 --verify", ExitCode::Usage, {}, true,
     "unknown option '--verify' for option get", "", Sso::Absent, {}},
    {"MissingArgument", "option get", ExitCode::Usage, {}, true, "option get needs an option number", "",
     Sso::Absent, {}},
    {"ExtraArgument", "status now", ExitCode::Usage, {}, true, "unexpected argument 'now' for status", "",
     Sso::Absent, {}},
    {"OptionNumberNotOfTheUnit", "option get 258", ExitCode::BadOptionNumber, {}, true,
     "'258' is not an option number of the unit", "", Sso::Absent, {}},
    {"OptionNumberOnSet", "option set 0x102 1", ExitCode::BadOptionNumber, {}, true,
     "'0x102' is not an option number of the unit: it has options 257 and 256", "", Sso::Absent, {}},
    {"ValueAboveAByte", "option set 257 256", ExitCode::BadValue, {}, true, "only the low 8 bits reach the unit",
     "", Sso::Absent, {}},
    {"ValueBelowZero", "option set 256 -1", ExitCode::BadValue, {}, true, "add --raw", "", Sso::Absent, {}},
    {"ValueNotANumber", "option set 257 five", ExitCode::BadValue, {}, true, "VALUE 'five' is not a number", "",
     Sso::Absent, {}},
    {"RawValueBeyond32Bits", "option set 257 0x100000000 --raw", ExitCode::BadValue, {}, true,
     "does not fit in 32 bits", "", Sso::Absent, {}},
    {"MalformedSid", "templates delete S-1-5-21-x", ExitCode::MalformedSid, {}, true,
     "'S-1-5-21-x' is not a valid SID string", "", Sso::Absent, {}},
    {"MalformedSidJsonLeavesStandardOutputEmpty", "templates delete S-1-5--21 --json", ExitCode::MalformedSid, {},
     true, "'S-1-5--21' is not a valid SID string", "", Sso::Absent, {}},
    {"UnknownAccount", "templates delete no-such-account-here", ExitCode::UnknownAccount, {}, true,
     "no account named 'no-such-account-here'", "", Sso::Absent, {}},
    {"GroupIsNotAUserAccount", "templates delete Administrators", ExitCode::UnknownAccount, {}, true,
     "not a user account", "", Sso::Absent, {}},
    {"EmptyAccount", "templates delete \"\"", ExitCode::Usage, {}, true, "templates delete needs an ACCOUNT, and '' is empty",
     "", Sso::Absent, {}},
    // A flag given a value is refused, never taken as the flag: --yes=no
    // deletes nothing.
    {"YesWithAValueSendsNothing", "templates delete-all --yes=no", ExitCode::Usage, {}, true,
     "option --yes takes no value ('--yes=no')", "", Sso::Absent, {}},
    {"JsonWithAValue", "status --json=1", ExitCode::Usage, {}, true, "option --json takes no value", "", Sso::Absent,
     {}},
    {"OutBeforeAnOptionWord", "unit-data --out --json", ExitCode::Usage, {}, true,
     "A file whose name begins with - is given as a path: --out .\\--json", "", Sso::Absent, {}},
};

// templates delete ACCOUNT: exactly what was typed, or nothing. A refused
// SID string or account reaches no part of the unit: the journal stays
// empty, so nothing was deleted.
const FpctlCase kSidCases[] = {
    // Out of range: today's platform conversion would wrap or clamp these.
    {"SubAuthorityBeyond32Bits", "templates delete S-1-5-21-4294967296-1", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"SubAuthorityLargest32Bits", "templates delete S-1-5-21-4294967295-1-2-3 --unchecked", ExitCode::Ok,
     {"S-1-5-21-4294967295-1-2-3"}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", "sid=S-1-5-21-4294967295-1-2-3", "sidsize=28"}},
    {"NegativeSubAuthority", "templates delete S-1-5--21", ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"AuthorityBeyond48Bits", "templates delete S-1-281474976710656-1", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"AuthorityLargest48Bits", "templates delete S-1-281474976710655-1 --unchecked", ExitCode::Ok,
     {"S-1-0xFFFFFFFFFFFF-1", "did not check"}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", "sidsize=12"}},
    {"AuthorityInHex", "templates delete S-1-0x000000000005-21-3623811015-3361044348-30300820-1001 --unchecked", ExitCode::Ok,
     {kEnrolledUser}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", std::string("sid=") + kEnrolledUser, "deleted=2"}},
    // The simulation's journal prints this SID through Wine's conversion,
    // which shows an authority of 2^32-1 as -1: the size tells it arrived.
    {"AuthorityLargest32BitsInHex", "templates delete S-1-0x0000FFFFFFFF-1 --unchecked", ExitCode::Ok, {"S-1-4294967295-1"}, false,
     "", "", Sso::Absent, {"WinBioDeleteTemplate", "identity=sid", "sidsize=12"}},
    {"AuthorityInHexTooShort", "templates delete S-1-0xFFFF-1", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"FifteenSubAuthorities", "templates delete S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15 --unchecked", ExitCode::Ok,
     {"S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15"}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "sid=S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "sidsize=68"}},
    {"SixteenSubAuthorities", "templates delete S-1-5-21-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
     ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"NoSubAuthority", "templates delete S-1-5", ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"EmptyPartInTheMiddle", "templates delete S-1-5-21--1001", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"EmptyPartAtTheEnd", "templates delete S-1-5-21-", ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"EmptyRevision", "templates delete S--1-5-21", ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"BlankInside", "templates delete \"S-1-5-21 -1001\"", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"BlankAtTheEnd", "templates delete \"S-1-5-21-1001 \"", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"LeadingZero", "templates delete S-1-5-21-3623811015-3361044348-30300820-01001", ExitCode::MalformedSid, {}, true,
     "not a valid SID string"},
    {"PlusSign", "templates delete S-1-5-+21-1", ExitCode::MalformedSid, {}, true, "not a valid SID string"},
    {"LowerCaseS", "templates delete s-1-5-21-3623811015-3361044348-30300820-1001 --unchecked", ExitCode::Ok,
     {"S-1-5-21-3623811015-3361044348-30300820-1001"}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", std::string("sid=") + kEnrolledUser, "deleted=2"}},
    // Authorities from 2^32 to 2^48-1 are written back as 0x and 12 hex
    // digits, the form the parser takes back; the size tells they arrived.
    {"AuthorityJustAbove32Bits", "templates delete S-1-4294967296-1 --unchecked", ExitCode::Ok,
     {"the templates of S-1-0x000100000000-1."}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", "sidsize=12"}},
    {"AuthorityJustAbove32BitsInHex", "templates delete S-1-0x000100000000-1 --unchecked --json", ExitCode::Ok,
     {"{\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-0x000100000000-1\",\"account\":null,\"checked\":false,"
      "\"verdict\":\"sent\"}\n"},
     true, "", "", Sso::Absent, {"WinBioDeleteTemplate", "identity=sid", "sidsize=12"}},
    {"AuthorityJustBelow44Bits", "templates delete S-1-17592186044415-7 --unchecked", ExitCode::Ok,
     {"the templates of S-1-0x0FFFFFFFFFFF-7."}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", "identity=sid", "sidsize=12"}},

    // Groups and service identities, known without a lookup.
    {"Everyone", "templates delete S-1-1-0", ExitCode::UnknownAccount, {}, true, "is a well-known group"},
    {"Administrators", "templates delete S-1-5-32-544", ExitCode::UnknownAccount, {}, true,
     "is a built-in local group"},
    {"LocalSystem", "templates delete S-1-5-18", ExitCode::UnknownAccount, {}, true,
     "is a well-known group or service identity"},
    {"DomainUsers", "templates delete S-1-5-21-3623811015-3361044348-30300820-513", ExitCode::UnknownAccount, {},
     true, "is a domain group"},
    {"DomainAdmins", "templates delete S-1-5-21-3623811015-3361044348-30300820-512 --unchecked", ExitCode::UnknownAccount,
     {}, true, "is a domain group"},
    {"DomainOwnSid", "templates delete S-1-5-21-1-2-3 --unchecked", ExitCode::UnknownAccount, {}, true,
     "'S-1-5-21-1-2-3' is a domain, not a user account"},
    {"IntegrityLabel", "templates delete S-1-16-12288", ExitCode::UnknownAccount, {}, true, "is an integrity label"},
    // S-1-5-21 alone, or with less than a domain's three numbers, names no
    // account: refused with --unchecked too, nothing sent.
    {"DomainPrefixAloneUnchecked", "templates delete S-1-5-21 --unchecked", ExitCode::UnknownAccount, {}, true,
     "'S-1-5-21' is only the beginning of a domain's SIDs"},
    {"DomainPrefixWithOneNumber", "templates delete S-1-5-21-1", ExitCode::UnknownAccount, {}, true,
     "'S-1-5-21-1' is only the beginning of a domain's SIDs"},
    // A domain's own SID without --unchecked: refused as a domain, before
    // any lookup.
    {"DomainItself", "templates delete S-1-5-21-0-0-0", ExitCode::UnknownAccount, {}, true, "is a domain"},
    // Found by the lookup.
    {"UserFoundByLookup", "templates delete S-1-5-21-0-0-0-1000", ExitCode::Ok,
     {std::string(kWineUser) + " ({computer}\\{me})"}, false, "", "", Sso::Absent,
     {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},

    // A domain typed is the domain meant.
    {"NameOfAnotherDomain", "templates delete NOSUCHDOM\\{me}", ExitCode::UnknownAccount, {}, true,
     "an account of another domain than NOSUCHDOM"},
    {"NameOfThisMachineInOtherCase", "templates delete {lowercomputer}\\{me}", ExitCode::Ok, {kWineUser}, false, "",
     "", Sso::Absent, {"WinBioDeleteTemplate", std::string("sid=") + kWineUser}},
};

// A unit that does not match, a failing enumeration, a unit that cannot be
// locked: no read presents the failure as a healthy value, and every write
// says what it cannot know.
const char kForeignUnit[] =
    "unit 1 manufacturer=\"Other\"\noption 257 3\noption 256 1\nunitdata 01020304\n"
    "template 1 S-1-5-21-3623811015-3361044348-30300820-1001 2\n";
const char kFailingEnumeration[] = "result EnumBiometricUnits E_FAIL\n";
const char kFailingLock[] = "result LockUnit E_FAIL\n";
const char kMaybeNotReached[] = "The service may not have reached the fingerprint unit: both options read 0";
const char kBusyUnit[] = "result LockUnit WINBIO_E_DEVICE_BUSY\n";
const char kNoUnitFound[] = "the service's session found no fingerprint unit (its enumeration of\nunits failed";
const char kMaybeNotReachedRefusal[] =
    "fpctl: the service may not have reached the fingerprint unit: both options\n"
    "read 0 and the unit data is empty";

const FpctlCase kUnitNotReachedCases[] = {
    {"StatusForeignUnit", "status", ExitCode::UnitMaybeNotReached,
     {"  option 257                    0\n", "  unit data                     0 bytes (not checked against the unit)\n",
      "  fpctl could not read the length the unit declares: the framework lists no unit of Quelvarin.\n", kMaybeNotReached}, false, "",
     kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0", kDataCode}, std::nullopt, false},
    {"StatusJsonForeignUnit", "status --json", ExitCode::UnitMaybeNotReached,
     {"{\"option257\":0,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
      "\"unitDataLength\":0,\"unitDataDeclaredLength\":null,\"unitReached\":null,\"verdict\":\"maybeNotReached\"}\n"},
     true, "", kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0"}, std::nullopt, false},
    {"StatusFailingEnumeration", "status", ExitCode::NoValue,
     {"  option 257                    no value (the service did not reach the fingerprint unit)\n"}, false, "",
     kFailingEnumeration, Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"StatusFailingLock", "status --json", ExitCode::UnitMaybeNotReached,
     {"\"unitReached\":null,\"verdict\":\"maybeNotReached\"}\n"}, false, "", kFailingLock, Sso::Absent,
     {"WinBioLockUnit", "hr=0x80004005"}},
    {"StatusFailingLockWithSso", "status", ExitCode::UnitMaybeNotReached,
     {"  option 256                    0\n", kMaybeNotReached}, false, "", kFailingLock, Sso::One,
     {"WinBioLockUnit", "hr=0x80004005"}, 1},
    {"OptionGetForeignUnit", "option get 257", ExitCode::UnitMaybeNotReached, {"option 257: 0\n", kMaybeNotReached},
     false, "", kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0", kDataCode}, std::nullopt, false},
    {"OptionGetFailingLock", "option get 256 --json", ExitCode::UnitMaybeNotReached,
     {"{\"option\":256,\"value\":0,\"unitReached\":null,\"verdict\":\"maybeNotReached\"}\n"}, true, "", kFailingLock,
     Sso::Absent, {"WinBioLockUnit", "hr=0x80004005"}},
    {"OptionGetZeroOfAReachedUnit", "option get 256 --json", ExitCode::Ok,
     {"{\"option\":256,\"value\":0,\"unitReached\":true,\"verdict\":\"reached\"}\n"}, true, "", "", Sso::Absent,
     {"WinBioControlUnitPrivileged", kGetCode, "send=01010000"}},
    // The reads before a write show the signs of a unit not reached, as
    // status does: nothing is sent, with --verify or without.
    {"OptionSetVerifyForeignUnit", "option set 257 0 --verify", ExitCode::UnitMaybeNotReached, {}, true,
     kMaybeNotReachedRefusal, kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0", kDataCode},
     std::nullopt, false, {kSetCode}},
    {"OptionSetVerifyFailingLock", "option set 257 5 --verify --json", ExitCode::UnitMaybeNotReached, {}, true,
     "Nothing was sent: SetOption257 could not be told", kFailingLock, Sso::Absent, {"WinBioLockUnit"},
     std::nullopt, true, {kSetCode}},
    {"OptionSetForeignUnitSendsNothing", "option set 257 5", ExitCode::UnitMaybeNotReached, {}, true,
     kMaybeNotReachedRefusal, kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0", kDataCode},
     std::nullopt, false, {kSetCode}},
    {"OptionSet256BusyUnitSendsNothing", "option set 256 1 --json", ExitCode::UnitMaybeNotReached, {}, true,
     "Nothing was sent: SetOption256 could not be told", kBusyUnit, Sso::One, {"WinBioLockUnit"}, 1, true,
     {kSetCode}},
    {"OptionSetVerifyFailingEnumeration", "option set 257 5 --verify", ExitCode::NoValue, {}, true,
     "Nothing was sent: SetOption257 would do nothing.", kFailingEnumeration, Sso::Absent,
     {"WinBioEnumBiometricUnits"}},
    {"UnitDataForeignUnit", "unit-data", ExitCode::NoValue, {}, true, "no unit data (0 bytes)", kForeignUnit,
     Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0", kDataCode}, std::nullopt, false},
    {"DeleteAllForeignUnitSendsNothing", "templates delete-all --yes", ExitCode::UnitMaybeNotReached, {}, true,
     "Nothing was sent: DeleteAllTemplates could not be told", kForeignUnit, Sso::Absent,
     {"WinBioControlUnitPrivileged", "unit=0", kDataCode}, std::nullopt, false, {"WinBioDeleteTemplate"}},
    {"DeleteAllJsonForeignUnitSendsNothing", "templates delete-all --yes --json", ExitCode::UnitMaybeNotReached, {},
     true, kMaybeNotReachedRefusal, kForeignUnit, Sso::Absent, {"WinBioControlUnitPrivileged", "unit=0"},
     std::nullopt, false, {"WinBioDeleteTemplate"}},
    {"DeleteMeBusyUnitSendsNothing", "templates delete me", ExitCode::UnitMaybeNotReached, {}, true,
     "Nothing was sent: DeleteTemplatesForSid could not be told", kBusyUnit, Sso::Absent, {"WinBioLockUnit"},
     std::nullopt, true, {"WinBioDeleteTemplate"}},
    // A session that found no unit: a write sends nothing and says so.
    {"DeleteFailingEnumeration", "templates delete S-1-5-21-3623811015-3361044348-30300820-1001 --unchecked",
     ExitCode::NoValue, {}, true, kNoUnitFound, kFailingEnumeration, Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"DeleteMeFailingEnumerationJson", "templates delete me --json", ExitCode::NoValue, {}, true,
     "Nothing was sent: DeleteTemplatesForSid would do nothing.", kFailingEnumeration, Sso::Absent,
     {"WinBioEnumBiometricUnits"}},
    {"DeleteAllFailingEnumeration", "templates delete-all --yes", ExitCode::NoValue, {}, true,
     "Nothing was sent: DeleteAllTemplates would do nothing.", kFailingEnumeration, Sso::Absent,
     {"WinBioEnumBiometricUnits"}},
    {"DeleteAllFailingEnumerationJson", "templates delete-all --yes --json", ExitCode::NoValue, {}, true, kNoUnitFound,
     kFailingEnumeration, Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"OptionSetFailingEnumeration", "option set 257 5", ExitCode::NoValue, {}, true,
     "Nothing was sent: SetOption257 would do nothing.", kFailingEnumeration, Sso::Absent, {"WinBioEnumBiometricUnits"}},
    {"OptionSetFailingEnumerationJson", "option set 256 1 --json", ExitCode::NoValue, {}, true,
     "Nothing was sent: SetOption256 would do nothing.", kFailingEnumeration, Sso::One, {"WinBioEnumBiometricUnits"}, 1},
};

// One console server for a whole table: each case loads its own script,
// which starts the simulated unit over.
template <typename Base>
class WithConsoleServer : public Base {
protected:
    static void SetUpTestSuite() {
        s_framework = new winbiosim::ScriptedFramework();
        s_server = new fptest::ConsoleServer();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
        delete s_framework;
        s_framework = nullptr;
    }

    static winbiosim::ScriptedFramework* s_framework;
    static fptest::ConsoleServer* s_server;
};

template <typename Base>
winbiosim::ScriptedFramework* WithConsoleServer<Base>::s_framework = nullptr;
template <typename Base>
fptest::ConsoleServer* WithConsoleServer<Base>::s_server = nullptr;

using FpctlConsoleTest = WithConsoleServer<::testing::TestWithParam<FpctlCase>>;

void ExpectOutput(const FpctlCase& c, const ProcessResult& result, const std::wstring& tempFolder) {
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(c.exitCode)) << result.output << result.errors;
    std::vector<std::string> output;
    for (const std::string& part : c.output) {
        output.push_back(fptest::Narrow(Expand(part, tempFolder)));
    }
    if (c.exact) {
        std::string expected;
        for (const std::string& part : output) {
            expected += part;
        }
        EXPECT_EQ(result.output, expected);
    } else {
        for (const std::string& part : output) {
            EXPECT_NE(result.output.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << result.output;
        }
    }
    if (c.error.empty()) {
        EXPECT_EQ(result.errors, "");
    } else {
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    }
}

TEST_P(FpctlConsoleTest, PrintsAndExitsAsDocumented) {
    const FpctlCase& c = GetParam();
    ASSERT_TRUE(s_framework->Ready());
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    // The comment makes every case's script new, so the unit starts over.
    ASSERT_TRUE(s_framework->SetScript(std::string("# ") + c.name + "\n" + (c.useDefault ? "use default\n" : "") + c.script));
    ssotest::SsoRegistryGuard sso;
    ASSERT_TRUE(sso.Ready());
    const std::optional<DWORD> ssoBefore = SsoValue(c.ssoBefore);
    ASSERT_TRUE(ssoBefore ? sso.SetDword(*ssoBefore) : sso.RemoveValue());
    s_framework->ClearJournal();

    wchar_t tempFolder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tempFolder), 0u);
    ProcessResult result;
    {
        const FpctlOwnScript ownScript(c.fpctlScript, tempFolder);
        ASSERT_TRUE(ownScript.Ready());
        result = fptest::RunFpctl(Expand(c.arguments, tempFolder));
    }
    ASSERT_TRUE(result.finished) << result.output << result.errors;
    ExpectOutput(c, result, tempFolder);

    if (c.journal.empty()) {
        EXPECT_EQ(s_framework->Journal(), std::vector<std::string>{}) << "something reached the unit";
    } else {
        EXPECT_GE(s_framework->Count(c.journal), 1u) << ::testing::PrintToString(s_framework->Journal());
    }
    if (!c.notInJournal.empty()) {
        EXPECT_EQ(s_framework->Count(c.notInJournal), 0u) << ::testing::PrintToString(s_framework->Journal());
    }

    if (c.ssoBefore != Sso::Absent || c.ssoAfter) {
        EXPECT_EQ(SsoNow(), c.ssoAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FpctlConsoleTest, ::testing::ValuesIn(kConsoleCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Sids, FpctlConsoleTest, ::testing::ValuesIn(kSidCases), CaseName);
INSTANTIATE_TEST_SUITE_P(UnitNotReached, FpctlConsoleTest, ::testing::ValuesIn(kUnitNotReachedCases), CaseName);

// A folder of its own for each file test, so that a temporary file left
// behind shows; removed with what is in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"fpctl-" + Widen(name) + L"-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~ScratchFolder() {
        for (const std::wstring& file : Files()) {
            const std::wstring path = m_path + L"\\" + file;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
        RemoveDirectoryW(m_path.c_str());
    }
    std::wstring Path(const wchar_t* file) const { return m_path + L"\\" + file; }
    std::vector<std::wstring> Files() const {
        std::vector<std::wstring> files;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return files;
        }
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                files.push_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return files;
    }

private:
    std::wstring m_path;
};

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    wil::unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::string ReadWholeFile(const std::wstring& path) {
    wil::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return "(no file)";
    }
    std::string bytes(4096, '\0');
    DWORD read = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    return bytes;
}

constexpr char kOldContents[] = "what the file held before fpctl ran, longer than the unit data";

struct KeptFileCase {
    const char* name;
    const char* script;
    ExitCode exitCode;
    const char* error;
    // The target held open without sharing, so that it cannot be replaced.
    bool held;
    // The target read-only: Windows' own tools do not replace it either.
    bool readOnly = false;
};

void PrintTo(const KeptFileCase& c, std::ostream* os) { *os << c.name; }

using FpctlKeptFileTest = WithConsoleServer<::testing::TestWithParam<KeptFileCase>>;

// Without data to write, or when the new file cannot take the old one's
// place, the file holds what it held, and no temporary file is left.
TEST_P(FpctlKeptFileTest, UnitDataOutLeavesTheFileAsItWas) {
    const KeptFileCase& c = GetParam();
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript(std::string("# ") + c.name + "\nuse default\n" + c.script));
    ScratchFolder folder(c.name);
    const std::wstring path = folder.Path(L"unit.bin");
    ASSERT_TRUE(WriteWholeFile(path, kOldContents));
    if (c.readOnly) {
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    wil::unique_hfile holder;
    if (c.held) {
        holder.reset(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
    }
    const ProcessResult result = fptest::RunFpctl(L"unit-data --out \"" + path + L"\"");
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(c.exitCode)) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    holder.reset();
    EXPECT_EQ(ReadWholeFile(path), kOldContents);
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"unit.bin"});
    const DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FpctlKeptFileTest,
    ::testing::Values(KeptFileCase{"EmptyUnitData", "unitdata\n", ExitCode::NoValue, "unit.bin was left as it was.", false},
                      KeptFileCase{"FailingEnumeration", "result EnumBiometricUnits E_FAIL\n", ExitCode::NoValue,
                                   "unit.bin was left as it was.", false},
                      KeptFileCase{"FailingLock", "result LockUnit E_FAIL\n", ExitCode::NoValue,
                                   "unit.bin was left as it was.", false},
                      // The unit declares 16 bytes (fpctl reads that itself) and the
                      // service gave none.
                      KeptFileCase{"SecondReadFails", "result ControlUnitPrivileged E_FAIL call=2\n",
                                   ExitCode::UnitDataIncomplete, "unit.bin was left as it was.", false},
                      KeptFileCase{"TargetInUse", "", ExitCode::OutputFileFailed, "MoveFileExW failed", true},
                      KeptFileCase{"ReadOnlyTarget", "", ExitCode::OutputFileFailed,
                                   "unit.bin is a read-only file, which fpctl does not replace", false, true},
                      // Incomplete data replaces nothing either.
                      KeptFileCase{"EmptyBlock", "received 0x442440 0 call=2\n", ExitCode::UnitDataIncomplete,
                                   "unit.bin was left as it was.", false},
                      KeptFileCase{"BlockCutShort", "received 0x442440 8\n", ExitCode::UnitDataIncomplete,
                                   "unit.bin was left as it was.", false}),
    [](const ::testing::TestParamInfo<KeptFileCase>& info) { return std::string(info.param.name); });

TEST_F(FpctlConsoleTest, UnitDataOutReplacesALongerFileWhole) {
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript("# replaces whole\nuse default\n"));
    ScratchFolder folder("replace");
    const std::wstring path = folder.Path(L"unit.bin");
    ASSERT_TRUE(WriteWholeFile(path, kOldContents));
    const ProcessResult result = fptest::RunFpctl(L"unit-data --out \"" + path + L"\" --json");
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    EXPECT_EQ(result.output.rfind(
                  "{\"length\":16,\"declaredLength\":16,\"data\":\"4650554401001000deadbeef01234567\",\"file\":", 0),
              0u)
        << result.output;
    const std::string bytes = ReadWholeFile(path);
    EXPECT_EQ(winbiosim::HexBytes(bytes.data(), bytes.size()), "4650554401001000deadbeef01234567");
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"unit.bin"});
}

// Where fpctl cannot read the length the unit declares (here: not elevated),
// --out still writes what the service gave, and the exit code and the words
// say that nothing checked it.
TEST_F(FpctlConsoleTest, UnitDataOutUncheckedWritesTheBlockAndCannotTell) {
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript("# out unchecked\nuse default\n"));
    ScratchFolder folder("unchecked");
    const std::wstring path = folder.Path(L"unit.bin");
    ASSERT_TRUE(WriteWholeFile(path, kOldContents));
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    ProcessResult result;
    {
        const FpctlOwnScript ownScript("use default\nresult OpenSession E_ACCESSDENIED\n", temp);
        ASSERT_TRUE(ownScript.Ready());
        result = fptest::RunFpctl(L"unit-data --out \"" + path + L"\"");
    }
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::CannotTell)) << result.output << result.errors;
    EXPECT_EQ(result.output.rfind("unit data: 16 bytes written to ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("\nfpctl could not check this against the length the unit declares: "
                                 "WinBioOpenSession failed w/err 0x80070005"),
              std::string::npos)
        << result.output;
    const std::string bytes = ReadWholeFile(path);
    EXPECT_EQ(winbiosim::HexBytes(bytes.data(), bytes.size()), "4650554401001000deadbeef01234567");
}

// --out never takes an option word as its FILE: no file named --json comes
// into being; a name that begins with - is written when given as a path.
TEST_F(FpctlConsoleTest, UnitDataOutTakesADashNameOnlyAsAPath) {
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript("# dash names\nuse default\n"));
    ScratchFolder folder("dash-name");
    s_framework->ClearJournal();
    ProcessResult result = fptest::RunFpctl(L"unit-data --out --json", folder.Path(L""));
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::Usage)) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{});
    EXPECT_EQ(s_framework->Journal(), std::vector<std::string>{}) << "something reached the unit";

    result = fptest::RunFpctl(L"unit-data --out .\\-data.bin", folder.Path(L""));
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"-data.bin"});
    const std::string bytes = ReadWholeFile(folder.Path(L"-data.bin"));
    EXPECT_EQ(winbiosim::HexBytes(bytes.data(), bytes.size()), "4650554401001000deadbeef01234567");
}

TEST_F(FpctlConsoleTest, UnitDataOutWritesTheRawBytes) {
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript("# raw bytes\nuse default\n"));
    wchar_t folder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"fpctl-unit-data-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    const ProcessResult result = fptest::RunFpctl(L"unit-data --out \"" + path + L"\"");
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    EXPECT_EQ(result.output.rfind("unit data: 16 bytes written to ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find(", the length the unit declares\n"), std::string::npos) << result.output;

    wil::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file);
    unsigned char bytes[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.get(), bytes, sizeof(bytes), &read, nullptr));
    EXPECT_EQ(winbiosim::HexBytes(bytes, read), "4650554401001000deadbeef01234567");
}

enum class LostStream { FullDevice, ClosedOutput, FullErrorDevice };

struct LostOutputCase {
    const char* name;
    const wchar_t* arguments;
    LostStream stream;
    // What reached the unit before the output was lost (a journal line
    // holding all of these); empty: nothing.
    Tokens journal;
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

using FpctlLostOutputTest = WithConsoleServer<::testing::TestWithParam<LostOutputCase>>;

// Output that cannot be written (a full device: Wine passes /dev/full
// through, and writes fail with ERROR_DISK_FULL; a standard output that is
// not there) is exit code 17, not success, said on standard error where
// that still works.
TEST_P(FpctlLostOutputTest, IsItsOwnFailure) {
    const LostOutputCase& c = GetParam();
    ASSERT_TRUE(s_server->Ready()) << s_server->Output();
    ASSERT_TRUE(s_framework->SetScript(std::string("# ") + c.name + "\nuse default\n"));
    s_framework->ClearJournal();
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    wil::unique_hfile full(CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(full) << "no /dev/full: " << GetLastError();
    wil::unique_hfile input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(input);
    fptest::ChildProcess child;
    child.SetInput(input.get());
    switch (c.stream) {
    case LostStream::FullDevice:
        child.SetOutput(full.get());
        break;
    case LostStream::ClosedOutput:
        child.SetOutput(nullptr);
        break;
    case LostStream::FullErrorDevice:
        child.SetErrorOutput(full.get());
        break;
    }
    ASSERT_TRUE(child.Start(fptest::ProgramCommandLine(L"fpctl.exe", c.arguments))) << child.StartFailure();
    ASSERT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.ExitCode(), static_cast<DWORD>(ExitCode::OutputLost)) << child.Output();
    if (c.stream == LostStream::FullErrorDevice) {
        EXPECT_EQ(child.Output(), "");
    } else {
        EXPECT_NE(child.Output().find("fpctl: standard output could not be written: error 0x"), std::string::npos)
            << child.Output();
    }
    if (c.journal.empty()) {
        EXPECT_EQ(s_framework->Journal(), std::vector<std::string>{}) << "something reached the unit";
    } else {
        EXPECT_GE(s_framework->Count(c.journal), 1u) << ::testing::PrintToString(s_framework->Journal());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FpctlLostOutputTest,
    ::testing::Values(
        LostOutputCase{"StatusToAFullDevice", L"status", LostStream::FullDevice, {"WinBioControlUnitPrivileged"}},
        LostOutputCase{"StatusWithOutputClosed", L"status", LostStream::ClosedOutput, {"WinBioControlUnitPrivileged"}},
        LostOutputCase{"StatusJsonWithOutputClosed", L"status --json", LostStream::ClosedOutput,
                       {"WinBioControlUnitPrivileged"}},
        LostOutputCase{"UnitDataJsonToAFullDevice", L"unit-data --json", LostStream::FullDevice,
                       {"WinBioControlUnitPrivileged", kDataCode}},
        LostOutputCase{"DeleteAllJsonToAFullDevice", L"templates delete-all --yes --json", LostStream::FullDevice,
                       {"WinBioDeleteTemplate", "identity=wildcard"}},
        LostOutputCase{"DeleteAllWithOutputClosed", L"templates delete-all --yes", LostStream::ClosedOutput,
                       {"WinBioDeleteTemplate", "identity=wildcard"}},
        LostOutputCase{"OptionSetVerifyJsonToAFullDevice", L"option set 257 5 --verify --json", LostStream::FullDevice,
                       {"WinBioControlUnitPrivileged", kSetCode}},
        LostOutputCase{"HelpToAFullDevice", L"--help", LostStream::FullDevice, {}},
        // An error whose message cannot be written: the command line's, and a
        // refusal before anything is sent.
        LostOutputCase{"UsageErrorToAFullErrorDevice", L"option get 258", LostStream::FullErrorDevice, {}},
        LostOutputCase{"RefusedDeletionToAFullErrorDevice", L"templates delete-all", LostStream::FullErrorDevice, {}}),
    [](const ::testing::TestParamInfo<LostOutputCase>& info) { return std::string(info.param.name); });

// The service goes away while fpctl waits for an answer: the call fails
// after the service had answered, which is not "unreachable".
TEST(FpctlServiceGone, CallThatFailsMidwayHasItsOwnExitCode) {
    winbiosim::ScriptedFramework framework;
    winbiosim::BlockPoint gate("fpctl-midway");
    ASSERT_TRUE(framework.Ready() && gate.Ready());
    fptest::ConsoleServer server;
    ASSERT_TRUE(server.Ready()) << server.Output();
    ASSERT_TRUE(framework.SetScript("use default\nblock ControlUnitPrivileged " + gate.Name() + " call=1\n"));

    fptest::ChildProcess client;
    ASSERT_TRUE(client.Start(fptest::ProgramCommandLine(L"fpctl.exe", L"option get 257")));
    ASSERT_TRUE(gate.WaitEntered(30000));
    server.Terminate();
    ASSERT_TRUE(client.WaitForExit());
    EXPECT_EQ(client.ExitCode(), static_cast<DWORD>(ExitCode::CallFailed)) << client.Output();
    EXPECT_NE(client.Output().find("GetOption257 failed after the service had answered: RPC status"),
              std::string::npos)
        << client.Output();
    gate.Release();
}

struct UnreachableCase {
    const char* name;
    const wchar_t* arguments;
    const char* where;
};

void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class FpctlUnreachableTest : public ::testing::TestWithParam<UnreachableCase> {};

// No server runs: the message names the service, where it was looked for,
// the RPC status in words and how to start it.
TEST_P(FpctlUnreachableTest, NamesServiceEndpointStatusAndRemedy) {
    const ProcessResult result = fptest::RunFpctl(GetParam().arguments);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::ServiceUnreachable)) << result.errors;
    EXPECT_EQ(result.output, "");
    const std::regex message(std::string("cannot reach the fingerprint maintenance service KorHsaService at ") +
                             GetParam().where +
                             "\\.\nRPC status [0-9]+ \\(0x[0-9a-f]{8}\\): [A-Za-z].*\n"
                             "Is the service running\\? Check with: sc query KorHsaService\n"
                             "Start it with: sc start KorHsaService .*fpservice.exe -console\\.\n");
    EXPECT_TRUE(std::regex_search(result.errors, message)) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, FpctlUnreachableTest,
    ::testing::Values(UnreachableCase{"ByEndpointName", L"status", "ncalrpc:HsaKorRpcEndpoint"},
                      UnreachableCase{"ThroughEndpointMapper", L"--epmapper option get 257 --json",
                                      "ncalrpc through the endpoint mapper"},
                      UnreachableCase{"DeleteOfKnownAccount", L"templates delete me", "ncalrpc:HsaKorRpcEndpoint"}),
    [](const ::testing::TestParamInfo<UnreachableCase>& info) { return std::string(info.param.name); });

// The same few through KorHsaService under the service control manager,
// which hands the simulated framework its script through the registry.
class FpctlUnderScmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_framework.Ready());
        ASSERT_TRUE(m_framework.SetScript("use default\n"));
        const ProcessResult install = fptest::RunToEnd(fptest::ProgramCommandLine(L"fpservice.exe", L"-install"));
        ASSERT_EQ(install.exitCode, 0u) << install.output;
        const ProcessResult start = fptest::RunToEnd(L"sc.exe start KorHsaService");
        SERVICE_STATUS status{};
        ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status)) << start.output;
    }

    KorHsaServiceCleanup m_cleanup;
    winbiosim::ScriptedFramework m_framework{winbiosim::Channel::Registry};
};

TEST_F(FpctlUnderScmTest, ReadsWritesAndDeletesThroughTheService) {
    const std::string status =
        "{\"option257\":3,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
        "\"unitDataLength\":16,\"unitDataDeclaredLength\":16,\"unitReached\":true,\"verdict\":\"reached\"}\n";
    ProcessResult result = fptest::RunFpctlWhenServiceAnswers(L"status --json");
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, status);

    result = fptest::RunFpctl(L"--epmapper status --json");
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, status);

    result = fptest::RunFpctl(L"option set 257 9 --verify");
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "option 257: sent 9, read back 9: confirmed.\n");

    m_framework.ClearJournal();
    result = fptest::RunFpctl(L"templates delete S-1-5-21-3623811015-3361044348-30300820-1002 --unchecked");
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "identity=sid", "deleted=3"}), 1u)
        << ::testing::PrintToString(m_framework.Journal());

    result = fptest::RunFpctl(L"templates delete-all");
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::NotConfirmed));
}

}  // namespace
