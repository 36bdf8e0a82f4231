// fpctl doctor against the machine states a support engineer meets, one row
// of a table each: KorHsaService not registered, stopped or running under
// the prefix's real service control manager, its endpoint served or not,
// the Windows Biometric Service absent, stopped or running (Wine has none:
// a service that only runs stands in for it under its name), the simulated
// framework's units, the driver's Sso value in the real registry, and the
// firmware's WMI provider (Wine's own WMI, which has no such class, or our
// stand-in). Each row gives the finding of every check, the exit code and
// what the report must say.
//
// What Wine cannot show: every Wine process runs elevated, so no check
// meets "access denied" and "cannot tell: run elevated" is never seen here;
// the endpoint mapper cannot be made to fail while the endpoint is served;
// Wine's WMI answers a query for a class it lacks with no instance rather
// than with WBEM_E_INVALID_CLASS (both are rows: Wine's own, and the
// stand-in failing Next as Windows does).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FpctlDoctorTexts.h"
#include "FpctlHarness.h"
#include "FpctlTexts.h"
#include "ScmHelpers.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"
#include "WmiSimTesting.h"

#include <wil/resource.h>

namespace {

using fpctl::ExitCode;
using fptest::ProcessResult;

// KorHsaService as the service control manager holds it.
enum class Service {
    NotRegistered,
    Stopped,
    Running,
    // Running, but a program that serves no endpoint.
    RunningWithoutEndpoint,
    // Registered, not started, with an unquoted image path that has a blank.
    UnquotedPathWithBlank,
    // Not registered; fpservice.exe -console serves the endpoint.
    ConsoleRun,
};

enum class Biometric { Absent, Stopped, Running };

enum class Sso { NoKey, NoValue, DwordOne, StringType, TooLarge };

// The findings in the order doctor checks.
struct Findings {
    const char* service;
    const char* endpoint;
    const char* biometricService;
    const char* units;
    const char* unitThroughService;
    const char* sso;
    const char* firmwareSettings;
};

constexpr char ok[] = "ok";
constexpr char problem[] = "problem";
constexpr char cannotTell[] = "cannotTell";

constexpr Findings kAllOk = {ok, ok, ok, ok, ok, ok, ok};

constexpr char kOurUnit[] = "use default\n";
constexpr char kBothPublished[] =
    "instance \"instance of Tarvik_BiosSetting\\n{\\n\\tCurrentSetting = "
    "\\\"FingerprintPredesktopAuthentication,Disable\\\";\\n};\\n\"\n"
    "instance \"instance of Tarvik_BiosSetting\\n{\\n\\tCurrentSetting = "
    "\\\"FingerprintSingleTouchAuthentication,Enable\\\";\\n};\\n\"\n";

struct DoctorCase {
    const char* name;
    Service service;
    Biometric biometric;
    std::string units;  // the simulated framework's script
    Sso sso;
    const char* wmi;  // the stand-in's script; null: Wine's own WMI
    Findings findings;
    ExitCode exitCode;
    // Each must appear in the JSON report.
    std::vector<std::string> seen;
};

void PrintTo(const DoctorCase& c, std::ostream* os) { *os << c.name; }

// The healthy machine, and each row one thing away from it.
const DoctorCase kCases[] = {
    {"Healthy", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne, kBothPublished, kAllOk, ExitCode::Ok,
     {"registered: running, start type demand, account LocalSystem", "the server listens",
      "\"unitId\":1,\"manufacturer\":\"Quelvarin\",\"model\":\"QV-4100\"", "the service chooses it",
      "unit 1: locked for maintenance and unlocked again", "option 257 3, option 256 1, unit data 16 bytes",
      "the answers came from the unit", "option 256 reads 1 from it whatever the unit says",
      "FingerprintPredesktopAuthentication: Disable (disabled): the service answers 0",
      "FingerprintSingleTouchAuthentication: Enable (enabled): the service answers 1"}},

    // The service.
    {"ServiceNotRegistered", Service::NotRegistered, Biometric::Running, kOurUnit, Sso::DwordOne, kBothPublished,
     {problem, problem, ok, ok, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     // Wine's endpoint mapper keeps the entries of a server that has gone:
     // the mapper may still resolve the interface, and the endpoint then
     // does not answer.
     {"not registered with the service control manager", "fpservice.exe -install",
      "ncalrpc:HsaKorRpcEndpoint: not reached, RpcMgmtIsServerListening failed: RPC status",
      "ncalrpc through the endpoint mapper: not reached, ",
      "not tried: the endpoint cannot be reached"}},
    {"ServiceNotRegisteredButRunInAConsole", Service::ConsoleRun, Biometric::Running, kOurUnit, Sso::DwordOne,
     kBothPublished, {problem, ok, ok, ok, ok, ok, ok}, ExitCode::DoctorProblem,
     {"not registered with the service control manager",
      "the endpoint is served all the same, by a program that the service control manager does not run",
      "end that program (fpservice.exe -console) before you start or install the service",
      "the answers came from the unit"}},
    {"ServiceStopped", Service::Stopped, Biometric::Running, kOurUnit, Sso::DwordOne, kBothPublished,
     {problem, problem, ok, ok, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"registered: stopped, start type demand", "start it: sc start KorHsaService (as an administrator)",
      "\"imageQuoted\":true,\"imagePresent\":true", "fpservice.exe: present, file version"}},
    {"ServiceRunsButServesNoEndpoint", Service::RunningWithoutEndpoint, Biometric::Running, kOurUnit, Sso::DwordOne,
     kBothPublished, {ok, problem, ok, ok, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"registered: running", "the service runs but does not serve its endpoint"}},
    {"ImagePathUnquotedWithABlank", Service::UnquotedPathWithBlank, Biometric::Running, kOurUnit, Sso::DwordOne,
     kBothPublished, {problem, problem, ok, ok, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"the image path is not quoted and its program's path has a blank",
      "C:\\\\Program Files\\\\Fingerprint Maintenance\\\\fpservice.exe: no such file", "\"imageQuoted\":false"}},

    // The biometric service.
    {"BiometricServiceAbsent", Service::Running, Biometric::Absent, kOurUnit, Sso::DwordOne, kBothPublished,
     {ok, ok, problem, ok, ok, ok, ok}, ExitCode::DoctorProblem,
     {"this Windows has no biometric framework service"}},
    {"BiometricServiceStopped", Service::Running, Biometric::Stopped, kOurUnit, Sso::DwordOne, kBothPublished,
     {ok, ok, problem, ok, ok, ok, ok}, ExitCode::DoctorProblem,
     {"registered: stopped", "start it: sc start WbioSrvc (as an administrator)"}},

    // The units.
    {"NoUnit", Service::Running, Biometric::Running, "", Sso::NoKey, kBothPublished,
     {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"WinBioEnumBiometricUnits lists no fingerprint unit", "option 257 0, option 256 0, unit data 0 bytes",
      "the service may not have reached the unit"}},
    {"ForeignUnit", Service::Running, Biometric::Running,
     "unit 1 manufacturer=\"Other\" model=\"X-1\"\noption 257 3\nunitdata 01020304\n", Sso::NoKey, kBothPublished,
     {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"unit 1: manufacturer \\\"Other\\\"", "passed over: another manufacturer than \\\"Quelvarin\\\"",
      "no unit is ours", "\"fit\":\"otherManufacturer\",\"chosen\":false"}},
    {"ManufacturerInOtherCase", Service::Running, Biometric::Running,
     "unit 1 manufacturer=\"QUELVARIN\"\noption 257 3\n", Sso::NoKey, kBothPublished,
     {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"passed over: its manufacturer differs from \\\"Quelvarin\\\" only in letter case"}},
    {"ManufacturerWithSuffix", Service::Running, Biometric::Running,
     "unit 1 manufacturer=\"Quelvarin Inc.\"\noption 257 3\n", Sso::NoKey, kBothPublished,
     {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"passed over: its manufacturer is \\\"Quelvarin\\\" with more after it"}},
    {"UnitWithoutSensorCapability", Service::Running, Biometric::Running,
     "unit 1 capabilities=0x6 manufacturer=\"Quelvarin\"\noption 257 3\n", Sso::NoKey, kBothPublished,
     {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"capabilities 0x6: passed over: it lacks the sensor capability"}},
    {"TwoMatchingUnits", Service::Running, Biometric::Running,
     "unit 4 manufacturer=\"Quelvarin\" serial=\"A\"\nunit 7 manufacturer=\"Quelvarin\" serial=\"B\"\n"
     "option 257 5\nunitdata 0102\n",
     Sso::NoKey, kBothPublished, kAllOk, ExitCode::Ok,
     {"unit 4: manufacturer \\\"Quelvarin\\\", model \\\"\\\", serial number \\\"A\\\"",
      "the service chooses it", "unit 7: manufacturer \\\"Quelvarin\\\", model \\\"\\\", serial number \\\"B\\\"",
      "fits too, but the service chooses the first", "unit 4: locked for maintenance"}},
    {"EnumerationFails", Service::Running, Biometric::Running, "use default\nresult EnumBiometricUnits E_FAIL\n",
     Sso::NoKey, kBothPublished, {ok, ok, ok, problem, problem, ok, ok}, ExitCode::DoctorProblem,
     {"WinBioEnumBiometricUnits failed w/err 0x80004005", "option 257 no value, option 256 no value",
      "the values fpctl sent came back"}},
    {"LockFails", Service::Running, Biometric::Running, "use default\nresult LockUnit E_FAIL\n", Sso::NoKey,
     kBothPublished, {ok, ok, ok, problem, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"unit 1: WinBioLockUnit failed w/err 0x80004005", "another maintenance session may hold the unit",
      "the service may not have reached the unit"}},
    // Every process under Wine is elevated: the framework's refusal stands
    // in for Windows refusing a standard user its maintenance session (the
    // service is not there, so that only doctor's own session is refused).
    {"MaintenanceSessionRefused", Service::NotRegistered, Biometric::Running, "use default\nresult OpenSession E_ACCESSDENIED\n",
     Sso::NoKey, kBothPublished, {problem, problem, ok, cannotTell, cannotTell, ok, ok}, ExitCode::DoctorProblem,
     {"cannot tell: run elevated (WinBioOpenSession failed w/err 0x80070005: access denied)",
      "run fpctl doctor from an elevated prompt", "\"locked\":null"}},

    // Sso.
    {"SsoKeyAbsent", Service::Running, Biometric::Running, kOurUnit, Sso::NoKey, kBothPublished, kAllOk,
     ExitCode::Ok, {"(64-bit view) is absent: option 256 is the unit's own answer", "\"keyPresent\":false"}},
    {"SsoValueAbsent", Service::Running, Biometric::Running, kOurUnit, Sso::NoValue, kBothPublished, kAllOk,
     ExitCode::Ok, {"has no value Sso", "\"keyPresent\":true,\"valuePresent\":false"}},
    {"SsoOfAnotherType", Service::Running, Biometric::Running, kOurUnit, Sso::StringType, kBothPublished,
     {ok, ok, ok, ok, ok, problem, ok}, ExitCode::DoctorProblem,
     {"Sso: REG_SZ, 4 bytes, data 31000000", "not REG_DWORD: the service still reads its bytes as 49",
      "/t REG_DWORD"}},
    {"SsoLargerThanADword", Service::Running, Biometric::Running, kOurUnit, Sso::TooLarge, kBothPublished,
     {ok, ok, ok, ok, ok, problem, ok}, ExitCode::DoctorProblem,
     {"Sso: REG_BINARY, 8 bytes", "more than 4 bytes: the service takes it for no setting", "\"option256\":null"}},

    // The firmware settings.
    {"FirmwareClassAbsentUnderWine", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne, nullptr,
     {ok, ok, ok, ok, ok, ok, problem}, ExitCode::DoctorProblem,
     {"ROOT\\\\WMI holds no instance of Tarvik_BiosSetting", "the firmware's WMI provider is missing"}},
    {"FirmwareClassAbsent", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "result Next WBEM_E_INVALID_CLASS\n", {ok, ok, ok, ok, ok, ok, problem}, ExitCode::DoctorProblem,
     {"ROOT\\\\WMI has no class Tarvik_BiosSetting (Next failed w/err 0x80041010)", "\"classPresent\":false"}},
    // The provider's data may be refused to a standard user; a semisynchronous
    // query tells so only in Next.
    {"FirmwareRefused", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "result Next WBEM_E_ACCESS_DENIED\n", {ok, ok, ok, ok, ok, ok, cannotTell}, ExitCode::DoctorCannotTell,
     {"cannot tell: run elevated (Next failed w/err 0x80041003: access denied)", "\"classPresent\":null"}},
    {"FirmwareQueryFails", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "result Next WBEM_E_TRANSPORT_FAILURE\n", {ok, ok, ok, ok, ok, ok, cannotTell}, ExitCode::DoctorCannotTell,
     {"the enumeration of Tarvik_BiosSetting failed: Next failed w/err 0x80041015", "\"classPresent\":null"}},
    {"FirmwareSettingsEnabled", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "instance \"FingerprintPredesktopAuthentication,Enable;FingerprintSingleTouchAuthentication,Enable\"\n", kAllOk,
     ExitCode::Ok,
     {"FingerprintPredesktopAuthentication: Enable (enabled)", "FingerprintSingleTouchAuthentication: Enable (enabled)",
      "\"predesktopAuthentication\":{\"value\":\"Enable\",\"serviceAnswers\":1}"}},
    {"FirmwareSettingsDisabled", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "instance \"FingerprintPredesktopAuthentication,Disable\"\ninstance \"FingerprintSingleTouchAuthentication,Disable\"\n",
     kAllOk, ExitCode::Ok,
     {"FingerprintPredesktopAuthentication: Disable (disabled): the service answers 0",
      "\"singleTouchAuthentication\":{\"value\":\"Disable\",\"serviceAnswers\":0}"}},
    // Only cannot tell: its own exit code.
    {"FirmwareSettingNotPublished", Service::Running, Biometric::Running, kOurUnit, Sso::DwordOne,
     "instance \"FingerprintPredesktopAuthentication,Enable\"\n", {ok, ok, ok, ok, ok, ok, cannotTell},
     ExitCode::DoctorCannotTell,
     {"FingerprintSingleTouchAuthentication: not published by any instance: the service answers 1",
      "\"singleTouchAuthentication\":{\"value\":null,\"serviceAnswers\":1}"}},
};

std::string CaseName(const ::testing::TestParamInfo<DoctorCase>& info) { return info.param.name; }

// fpctl doctor run to its report's last line (JSON is one line) and its end.
ProcessResult RunDoctor(const std::wstring& arguments, const char* lastText) {
    fptest::RunOptions options;
    options.separateErrors = true;
    options.nullInput = true;
    options.lastText = lastText;
    return fptest::RunToEnd(fptest::ProgramCommandLine(L"fpctl.exe", arguments), options);
}

constexpr char kJsonEnd[] = "}\n";
constexpr char kTextEnd[] = "\nWorst finding: problem (exit code 19).\n";

// The finding of one check in doctor's JSON object; empty when missing.
std::string FindingOf(const std::string& json, const char* member) {
    const std::string key = std::string("\"") + member + "\":{\"finding\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

// --- The Windows Biometric Service's stand-in under the real SCM -----------

constexpr wchar_t kBiometricService[] = L"WbioSrvc";
constexpr DWORD kAccess = SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | DELETE;

wil::unique_schandle OpenNamedService(const wchar_t* name) {
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    return manager ? wil::unique_schandle(OpenServiceW(manager.get(), name, kAccess)) : wil::unique_schandle();
}

bool WaitForState(SC_HANDLE service, DWORD state) {
    return fptest::WaitUntil(
        [&] {
            SERVICE_STATUS status{};
            return QueryServiceStatus(service, &status) && status.dwCurrentState == state;
        },
        30000);
}

void RemoveNamedService(const wchar_t* name) {
    wil::unique_schandle service = OpenNamedService(name);
    if (!service) {
        return;
    }
    wil::unique_handle process = OpenServiceProcess(service.get());
    SERVICE_STATUS status{};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        WaitForState(service.get(), SERVICE_STOPPED);
    }
    if (process) {
        WaitForSingleObject(process.get(), kServiceProcessExitBound);
    }
    DeleteService(service.get());
}

// The idle service registered under name with commandLine; started when asked.
bool RegisterIdleService(const wchar_t* name, const std::wstring& commandLine, bool start) {
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        return false;
    }
    wil::unique_schandle service(CreateServiceW(manager.get(), name, name, kAccess, SERVICE_WIN32_OWN_PROCESS,
                                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
                                                nullptr, nullptr, L"\0", nullptr, nullptr));
    if (!service) {
        return false;
    }
    return !start || (StartServiceW(service.get(), 0, nullptr) && WaitForState(service.get(), SERVICE_RUNNING));
}

class NamedServiceCleanup {
public:
    explicit NamedServiceCleanup(const wchar_t* name) : m_name(name) { RemoveNamedService(m_name); }
    ~NamedServiceCleanup() { RemoveNamedService(m_name); }
    NamedServiceCleanup(const NamedServiceCleanup&) = delete;
    NamedServiceCleanup& operator=(const NamedServiceCleanup&) = delete;

private:
    const wchar_t* m_name;
};

const std::wstring kIdleService = fptest::ProgramCommandLine(L"fpctl_idle_service.exe", L"");

// --- The machine state of a row --------------------------------------------

class FpctlDoctorTest : public ::testing::TestWithParam<DoctorCase> {
protected:
    void SetUpMachine(const DoctorCase& c) {
        ASSERT_TRUE(m_framework.Ready());
        ASSERT_TRUE(m_framework.SetScript(std::string("# ") + c.name + "\n" + c.units));
        ASSERT_TRUE(m_sso.Ready());
        switch (c.sso) {
        case Sso::NoKey:
            ASSERT_TRUE(m_sso.RemoveKey());
            break;
        case Sso::NoValue:
            ASSERT_TRUE(m_sso.RemoveValue());
            break;
        case Sso::DwordOne:
            ASSERT_TRUE(m_sso.SetDword(1));
            break;
        case Sso::StringType:
            ASSERT_TRUE(m_sso.SetRaw(REG_SZ, {'1', 0, 0, 0}));
            break;
        case Sso::TooLarge:
            ASSERT_TRUE(m_sso.SetRaw(REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}));
            break;
        }
        if (c.wmi != nullptr) {
            m_provider = std::make_unique<wmisim::ScriptedProvider>();
            ASSERT_TRUE(m_provider->Ready());
            ASSERT_TRUE(m_provider->SetScript(c.wmi));
            m_locator = std::make_unique<wmisim::LocatorRegistration>();
            ASSERT_TRUE(m_locator->Ready());
        }
        if (c.biometric != Biometric::Absent) {
            ASSERT_TRUE(RegisterIdleService(kBiometricService, kIdleService, c.biometric == Biometric::Running));
        }
        switch (c.service) {
        case Service::NotRegistered:
            break;
        case Service::ConsoleRun:
            m_console = std::make_unique<fptest::ConsoleServer>();
            ASSERT_TRUE(m_console->Ready()) << m_console->Output();
            break;
        case Service::Stopped:
            ASSERT_TRUE(CreateKorHsaService(fptest::ProgramCommandLine(L"fpservice.exe", L"")));
            break;
        case Service::UnquotedPathWithBlank:
            ASSERT_TRUE(CreateKorHsaService(L"C:\\Program Files\\Fingerprint Maintenance\\fpservice.exe"));
            break;
        case Service::RunningWithoutEndpoint:
            ASSERT_TRUE(RegisterIdleService(L"KorHsaService", kIdleService, true));
            break;
        case Service::Running: {
            const ProcessResult install = fptest::RunToEnd(fptest::ProgramCommandLine(L"fpservice.exe", L"-install"));
            ASSERT_EQ(install.exitCode, 0u) << install.output;
            const ProcessResult start = fptest::RunToEnd(L"sc.exe start KorHsaService");
            SERVICE_STATUS status{};
            ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, &status)) << start.output;
            const ProcessResult answer = fptest::RunFpctlWhenServiceAnswers(L"option get 257");
            ASSERT_NE(answer.exitCode, fptest::UnreachableExitCode()) << answer.errors;
            break;
        }
        }
    }

    // The biometric service first: KorHsaService's guard removes it before
    // the state is set up and again when the row is done.
    NamedServiceCleanup m_biometricCleanup{kBiometricService};
    KorHsaServiceCleanup m_serviceCleanup;
    winbiosim::ScriptedFramework m_framework{winbiosim::Channel::Registry};
    ssotest::SsoRegistryGuard m_sso;
    std::unique_ptr<wmisim::ScriptedProvider> m_provider;
    std::unique_ptr<wmisim::LocatorRegistration> m_locator;
    // Last, so that it ends first.
    std::unique_ptr<fptest::ConsoleServer> m_console;
};

TEST_P(FpctlDoctorTest, FindsWhatTheMachineShows) {
    const DoctorCase& c = GetParam();
    SetUpMachine(c);
    if (HasFatalFailure()) {
        return;
    }
    const bool ssoKeyBefore = ssotest::SsoRegistryGuard::KeyExists();
    const std::optional<ssotest::RegistryValue> ssoBefore = ssotest::SsoRegistryGuard::Read();
    const ProcessResult result = RunDoctor(L"doctor --json", kJsonEnd);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(c.exitCode)) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::string& json = result.output;
    EXPECT_EQ(FindingOf(json, "service"), c.findings.service) << json;
    EXPECT_EQ(FindingOf(json, "endpoint"), c.findings.endpoint) << json;
    EXPECT_EQ(FindingOf(json, "biometricService"), c.findings.biometricService) << json;
    EXPECT_EQ(FindingOf(json, "units"), c.findings.units) << json;
    EXPECT_EQ(FindingOf(json, "unitThroughService"), c.findings.unitThroughService) << json;
    EXPECT_EQ(FindingOf(json, "sso"), c.findings.sso) << json;
    EXPECT_EQ(FindingOf(json, "firmwareSettings"), c.findings.firmwareSettings) << json;
    for (const std::string& part : c.seen) {
        EXPECT_NE(json.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << json;
    }
    // Read only: the unit was asked only to read, and Sso is as it was set up.
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", "code=0x442404"}), 0u);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate"}), 0u);
    EXPECT_EQ(ssotest::SsoRegistryGuard::KeyExists(), ssoKeyBefore);
    const std::optional<ssotest::RegistryValue> ssoAfter = ssotest::SsoRegistryGuard::Read();
    ASSERT_EQ(ssoAfter.has_value(), ssoBefore.has_value());
    if (ssoBefore) {
        EXPECT_EQ(ssoAfter->type, ssoBefore->type);
        EXPECT_EQ(ssoAfter->data, ssoBefore->data);
    }
}

INSTANTIATE_TEST_SUITE_P(MachineStates, FpctlDoctorTest, ::testing::ValuesIn(kCases), CaseName);

// The text for people: every check under its heading, in order, and the
// worst finding with its exit code.
TEST(FpctlDoctorText, ShowsEveryCheckInOrderAndTheWorstFinding) {
    KorHsaServiceCleanup cleanup;
    winbiosim::ScriptedFramework framework;
    ASSERT_TRUE(framework.Ready() && framework.SetScript("use default\n"));
    const ProcessResult result = RunDoctor(L"doctor", kTextEnd);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::DoctorProblem)) << result.output;
    const char* const headings[] = {"fpctl doctor: the fingerprint maintenance on this machine\n",
                                    "\nThe service (KorHsaService): problem\n",
                                    "  not registered with the service control manager\n",
                                    "  next: install the package (msiexec /i fpmaint-<version>-x64.msi)",
                                    "\nThe endpoint: problem\n",
                                    "\nThe Windows Biometric Service (WbioSrvc): ",
                                    "\nThe fingerprint units: ok\n",
                                    "\nThe unit through the service: cannot tell\n",
                                    "\nThe driver's Sso setting: ",
                                    "\nThe firmware settings: ",
                                    "\nWorst finding: problem (exit code 19).\n"};
    size_t at = 0;
    for (const char* heading : headings) {
        const size_t found = result.output.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << heading << "\nin:\n" << result.output;
        at = found;
    }
}

TEST(FpctlDoctorText, HelpNamesTheChecksAndTheExitCodes) {
    ProcessResult result = fptest::RunFpctl(L"doctor --help");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output.rfind("Usage: fpctl doctor [--json]\n", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("Exit code: the worst finding. 0 every check ok; 18 a check could not tell\n"
                                 "and none found a problem; 19 a check found a problem.\n"),
              std::string::npos)
        << result.output;
    result = fptest::RunFpctl(L"--help");
    EXPECT_NE(result.output.find("  doctor                      why the maintenance may not work on this\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("  18  doctor: a check could not tell"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("  19  doctor: a check found a problem"), std::string::npos) << result.output;
    result = fptest::RunFpctl(L"doctor now");
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(ExitCode::Usage));
}

// The service goes away while doctor's session waits for the unit: the
// run time's failure becomes that check's problem, and every other check is
// still reported.
TEST(FpctlDoctorServiceGone, ACallThatFailsStillGivesTheWholeReport) {
    KorHsaServiceCleanup cleanup;
    winbiosim::ScriptedFramework framework;
    winbiosim::BlockPoint gate("fpctl-doctor-midway");
    ASSERT_TRUE(framework.Ready() && gate.Ready());
    fptest::ConsoleServer server;
    ASSERT_TRUE(server.Ready()) << server.Output();
    ASSERT_TRUE(framework.SetScript("use default\nblock ControlUnitPrivileged " + gate.Name() + " call=1\n"));

    fptest::ChildProcess client;
    ASSERT_TRUE(client.Start(fptest::ProgramCommandLine(L"fpctl.exe", L"doctor --json")));
    ASSERT_TRUE(gate.WaitEntered(30000));
    server.Terminate();
    gate.Release();
    // The report's last line, and the end: see RunOptions::lastText.
    ASSERT_TRUE(client.WaitForOutput(kJsonEnd, 30000)) << client.Output();
    ASSERT_EQ(WaitForSingleObject(client.Process(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(client.ExitCode(), static_cast<DWORD>(ExitCode::DoctorProblem)) << client.Output();
    const std::string json = client.Output();
    EXPECT_EQ(FindingOf(json, "unitThroughService"), problem) << json;
    EXPECT_NE(json.find("GetOption257 failed after the service had answered: RPC status"), std::string::npos) << json;
    EXPECT_EQ(FindingOf(json, "units"), ok) << json;
    EXPECT_EQ(FindingOf(json, "sso"), ok) << json;
    EXPECT_NE(FindingOf(json, "firmwareSettings"), "") << json;
}

}  // namespace
