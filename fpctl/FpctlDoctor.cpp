#include "FpctlDoctor.h"

#include "ClientBinding.h"
#include "FirmwareSettings.h"
#include "FpVersion.h"
#include "FpctlDoctorTexts.h"
#include "FpctlFormat.h"
#include "FpctlFramework.h"
#include "FpctlOptions.h"
#include "FpctlRpcGuard.h"
#include "FpctlSession.h"
#include "FpctlVerdicts.h"
#include "HsaKorRpc.h"
#include "ServiceName.h"
#include "SsoSetting.h"
#include "UnitChoice.h"

#include <objbase.h>
#include <wbemcli.h>

#include <wil/resource.h>

#include <cwchar>
#include <vector>

namespace fpctl {
namespace {

// The Windows Biometric Service, which the framework's client functions talk to.
constexpr wchar_t kBiometricServiceName[] = L"WbioSrvc";

// Worse findings compare greater.
enum class Finding { Ok, CannotTell, Problem };

struct CheckReport {
    CheckReport(const wchar_t* jsonMember, std::wstring heading) : member(jsonMember), title(std::move(heading)) {}

    const wchar_t* member;  // in the JSON object
    std::wstring title;
    Finding finding = Finding::Ok;
    std::vector<std::wstring> seen;
    std::vector<std::wstring> next;
    JsonObject details;

    void See(std::wstring line) { seen.push_back(std::move(line)); }
    // A finding no better than this one, with its next step (none: empty).
    void Find(Finding found, std::wstring step = {}) {
        if (found > finding) {
            finding = found;
        }
        if (!step.empty()) {
            next.push_back(std::move(step));
        }
    }
    void CannotTellElevated(const wchar_t* call, DWORD error) {
        See(FormatText(DoctorText::RunElevated, call, error));
        Find(Finding::CannotTell, DoctorText::RunElevatedNext);
    }
};

// A system message on one line, without its line break.
std::wstring Words(DWORD error) {
    std::wstring text = SystemErrorText(error);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

bool IsWmiAccessDenied(HRESULT hr) { return IsAccessDenied(hr) || hr == static_cast<HRESULT>(WBEM_E_ACCESS_DENIED); }

// --- The service control manager's view of a service -----------------------

struct ServiceFacts {
    const wchar_t* failedCall = nullptr;  // OpenSCManagerW, OpenServiceW, QueryServiceStatusEx, QueryServiceConfigW
    DWORD error = ERROR_SUCCESS;
    bool registered = false;
    DWORD state = 0;
    DWORD startType = 0;
    std::wstring account;
    std::wstring imagePath;
};

// Read only: the service control manager opened to connect, the service to
// query its status and configuration, which a standard user may.
ServiceFacts QueryServiceFacts(const wchar_t* name) {
    ServiceFacts facts;
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        facts.failedCall = L"OpenSCManagerW";
        facts.error = GetLastError();
        return facts;
    }
    wil::unique_schandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        facts.error = GetLastError();
        if (facts.error != ERROR_SERVICE_DOES_NOT_EXIST) {
            facts.failedCall = L"OpenServiceW";
        }
        return facts;
    }
    facts.registered = true;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed)) {
        facts.failedCall = L"QueryServiceStatusEx";
        facts.error = GetLastError();
        return facts;
    }
    facts.state = status.dwCurrentState;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
        facts.failedCall = L"QueryServiceConfigW";
        facts.error = GetLastError();
        return facts;
    }
    facts.startType = config->dwStartType;
    facts.account = config->lpServiceStartName != nullptr ? config->lpServiceStartName : L"";
    facts.imagePath = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"";
    return facts;
}

const wchar_t* StateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return L"stopped";
    case SERVICE_START_PENDING:
        return L"starting";
    case SERVICE_STOP_PENDING:
        return L"stopping";
    case SERVICE_RUNNING:
        return L"running";
    case SERVICE_CONTINUE_PENDING:
        return L"resuming";
    case SERVICE_PAUSE_PENDING:
        return L"pausing";
    case SERVICE_PAUSED:
        return L"paused";
    default:
        return L"in an unknown state";
    }
}

const wchar_t* StartTypeName(DWORD startType) {
    switch (startType) {
    case SERVICE_BOOT_START:
        return L"boot";
    case SERVICE_SYSTEM_START:
        return L"system";
    case SERVICE_AUTO_START:
        return L"automatic";
    case SERVICE_DEMAND_START:
        return L"demand";
    case SERVICE_DISABLED:
        return L"disabled";
    default:
        return L"unknown";
    }
}

// The facts every service check starts from; false when nothing more can
// be read (the finding and next step are set).
bool ReportRegistration(const ServiceFacts& facts, const wchar_t* name, CheckReport* report) {
    report->details.AddBoolean(L"registered", facts.registered);
    if (facts.failedCall != nullptr) {
        if (facts.error == ERROR_ACCESS_DENIED) {
            report->CannotTellElevated(facts.failedCall, facts.error);
        } else {
            report->See(FormatText(DoctorText::ScmFailed, facts.failedCall, facts.error, Words(facts.error).c_str()));
            report->Find(Finding::CannotTell);
        }
        return false;
    }
    if (!facts.registered) {
        report->See(DoctorText::NotRegistered);
        return false;
    }
    report->details.AddString(L"state", StateName(facts.state));
    report->details.AddString(L"startType", StartTypeName(facts.startType));
    report->details.AddString(L"account", facts.account);
    report->See(FormatText(DoctorText::ServiceState, StateName(facts.state), StartTypeName(facts.startType),
                           facts.account.c_str()));
    if (facts.state == SERVICE_STOPPED) {
        report->Find(Finding::Problem, facts.startType == SERVICE_DISABLED
                                           ? FormatText(DoctorText::EnableServiceNext, name, name)
                                           : FormatText(DoctorText::StartServiceNext, name));
    } else if (facts.state != SERVICE_RUNNING) {
        report->Find(Finding::CannotTell, DoctorText::PendingNext);
    }
    return true;
}

bool IsLocalSystem(const std::wstring& account) {
    return account.empty() || _wcsicmp(account.c_str(), L"LocalSystem") == 0 ||
           _wcsicmp(account.c_str(), L".\\LocalSystem") == 0 ||
           _wcsicmp(account.c_str(), L"NT AUTHORITY\\SYSTEM") == 0;
}

// The program of an image path: the quoted part, or up to its .exe.
struct ImageProgram {
    std::wstring path;
    bool quoted = false;
};

ImageProgram ProgramOfImagePath(const std::wstring& imagePath) {
    ImageProgram program;
    if (!imagePath.empty() && imagePath[0] == L'"') {
        const size_t close = imagePath.find(L'"', 1);
        program.quoted = close != std::wstring::npos;
        program.path = imagePath.substr(1, program.quoted ? close - 1 : std::wstring::npos);
        return program;
    }
    for (size_t at = 0; at + 4 <= imagePath.size(); ++at) {
        if (_wcsnicmp(imagePath.c_str() + at, L".exe", 4) == 0) {
            program.path = imagePath.substr(0, at + 4);
            return program;
        }
    }
    program.path = imagePath.substr(0, imagePath.find(L' '));
    return program;
}

std::wstring ExpandedPath(const std::wstring& path) {
    const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (needed == 0) {
        return path;
    }
    std::vector<wchar_t> expanded(needed);
    return ExpandEnvironmentStringsW(path.c_str(), expanded.data(), needed) != 0 ? std::wstring(expanded.data()) : path;
}

// "major.minor.build.revision" of the file's version resource; empty when it has none.
std::wstring FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return L"";
    }
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return L"";
    }
    return FormatText(L"%lu.%lu.%lu.%lu", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                      HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

void ReportImage(const ServiceFacts& facts, CheckReport* report) {
    report->details.AddString(L"imagePath", facts.imagePath);
    report->See(FormatText(DoctorText::ImagePath, facts.imagePath.c_str()));
    const ImageProgram program = ProgramOfImagePath(facts.imagePath);
    report->details.AddBoolean(L"imageQuoted", program.quoted);
    if (!program.quoted && program.path.find(L' ') != std::wstring::npos) {
        report->See(FormatText(DoctorText::ImageUnquoted, facts.account.c_str()));
        report->Find(Finding::Problem, DoctorText::ReinstallNext);
    }
    const std::wstring path = ExpandedPath(program.path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool present = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    report->details.AddBoolean(L"imagePresent", present);
    const std::wstring version = present ? FileVersion(path) : L"";
    if (version.empty()) {
        report->details.AddNull(L"fileVersion");
    } else {
        report->details.AddString(L"fileVersion", version);
    }
    report->details.AddString(L"fpctlVersion", FP_VERSION_WSTRING);
    if (!present) {
        report->See(FormatText(DoctorText::ImageMissing, path.c_str()));
        report->Find(Finding::Problem, DoctorText::ReinstallNext);
    } else if (version.empty()) {
        report->See(FormatText(DoctorText::ImageNoVersion, path.c_str(), FP_VERSION_WSTRING));
    } else {
        report->See(FormatText(DoctorText::ImagePresent, path.c_str(), version.c_str(), FP_VERSION_WSTRING));
    }
}

// running: the SCM runs it; notRun: the SCM surely does not (not registered,
// or stopped), so that whatever serves its endpoint is another program.
CheckReport CheckService(bool* running, bool* notRun) {
    CheckReport report{L"service", FormatText(DoctorText::ServiceTitle, kServiceName)};
    const ServiceFacts facts = QueryServiceFacts(kServiceName);
    *running = facts.registered && facts.state == SERVICE_RUNNING;
    *notRun = facts.failedCall == nullptr && (!facts.registered || facts.state == SERVICE_STOPPED);
    if (!ReportRegistration(facts, kServiceName, &report)) {
        if (!facts.registered && facts.failedCall == nullptr) {
            report.Find(Finding::Problem, DoctorText::InstallServiceNext);
        }
        return report;
    }
    if (!IsLocalSystem(facts.account)) {
        report.See(FormatText(DoctorText::NotLocalSystem, facts.account.c_str()));
        report.Find(Finding::Problem, DoctorText::ReinstallNext);
    }
    ReportImage(facts, &report);
    return report;
}

CheckReport CheckBiometricService() {
    CheckReport report{L"biometricService", FormatText(DoctorText::BiometricServiceTitle, kBiometricServiceName)};
    const ServiceFacts facts = QueryServiceFacts(kBiometricServiceName);
    if (!ReportRegistration(facts, kBiometricServiceName, &report) && !facts.registered &&
        facts.failedCall == nullptr) {
        report.See(DoctorText::BiometricServiceMissing);
        report.Find(Finding::Problem, DoctorText::BiometricServiceMissingNext);
    }
    return report;
}

// --- The endpoint ----------------------------------------------------------

struct EndpointProbe {
    const wchar_t* failedCall = nullptr;
    RPC_STATUS status = RPC_S_OK;
};

// Whether a server listens where a client binds, asked of the run time:
// nothing of the interface is called. Through the endpoint mapper, the
// mapper first resolves the interface to its endpoint.
EndpointProbe ProbeEndpoint(bool useEndpointMapper) {
    wil::unique_rpc_binding binding;
    if (const RPC_STATUS status = BindToHsaKorRpc(useEndpointMapper, binding.put()); status != RPC_S_OK) {
        return {L"the binding", status};
    }
    if (useEndpointMapper) {
        if (const RPC_STATUS status = RpcEpResolveBinding(binding.get(), HsaKorRpc_v1_0_c_ifspec); status != RPC_S_OK) {
            return {L"RpcEpResolveBinding", status};
        }
    }
    if (const RPC_STATUS status = RpcMgmtIsServerListening(binding.get()); status != RPC_S_OK) {
        return {L"RpcMgmtIsServerListening", status};
    }
    return {};
}

void ReportProbe(bool useEndpointMapper, const EndpointProbe& probe, CheckReport* report) {
    const std::wstring target = TargetText(useEndpointMapper);
    report->details.AddNumber(useEndpointMapper ? L"throughEndpointMapperStatus" : L"byNameStatus", probe.status);
    if (probe.failedCall == nullptr) {
        report->See(FormatText(DoctorText::EndpointReachable, target.c_str()));
    } else {
        report->See(FormatText(DoctorText::EndpointUnreachable, target.c_str(), probe.failedCall, probe.status,
                               probe.status, Words(probe.status).c_str()));
    }
}

// reachable: which binding the next check may use; byName first.
CheckReport CheckEndpoint(bool serviceRunning, bool* byName, bool* throughMapper) {
    CheckReport report{L"endpoint", DoctorText::EndpointTitle};
    const EndpointProbe named = ProbeEndpoint(false);
    const EndpointProbe mapped = ProbeEndpoint(true);
    ReportProbe(false, named, &report);
    ReportProbe(true, mapped, &report);
    *byName = named.failedCall == nullptr;
    *throughMapper = mapped.failedCall == nullptr;
    if (!*byName) {
        report.Find(Finding::Problem, serviceRunning ? FormatText(DoctorText::EndpointNotServedNext, kServiceName)
                                                     : std::wstring(DoctorText::EndpointStartServiceNext));
    } else if (!*throughMapper) {
        report.Find(Finding::Problem, FormatText(DoctorText::EndpointMapperNext, kServiceName));
    }
    return report;
}

// --- The units -------------------------------------------------------------

std::wstring FitText(UnitFit fit, bool firstServed) {
    switch (fit) {
    case UnitFit::Served:
        return firstServed ? DoctorText::UnitChosen : DoctorText::UnitAlsoFits;
    case UnitFit::NoSensorCapability:
        return DoctorText::UnitNoSensorCapability;
    case UnitFit::ManufacturerInOtherCase:
        return FormatText(DoctorText::UnitOtherCase, kSensorManufacturer);
    case UnitFit::ManufacturerWithSuffix:
        return FormatText(DoctorText::UnitWithSuffix, kSensorManufacturer);
    default:
        return FormatText(DoctorText::UnitOtherManufacturer, kSensorManufacturer);
    }
}

const wchar_t* FitMember(UnitFit fit) {
    switch (fit) {
    case UnitFit::Served:
        return L"served";
    case UnitFit::NoSensorCapability:
        return L"noSensorCapability";
    case UnitFit::ManufacturerInOtherCase:
        return L"manufacturerInOtherCase";
    case UnitFit::ManufacturerWithSuffix:
        return L"manufacturerWithSuffix";
    default:
        return L"otherManufacturer";
    }
}

JsonObject UnitDetails(const WINBIO_UNIT_SCHEMA& unit, UnitFit fit, bool chosen) {
    JsonObject json;
    json.AddNumber(L"unitId", unit.UnitId);
    json.AddString(L"manufacturer", unit.Manufacturer);
    json.AddString(L"model", unit.Model);
    json.AddString(L"serialNumber", unit.SerialNumber);
    json.AddString(L"firmwareVersion",
                   FormatText(L"%lu.%lu", unit.FirmwareVersion.MajorVersion, unit.FirmwareVersion.MinorVersion));
    json.AddNumber(L"capabilities", unit.Capabilities);
    json.AddString(L"fit", FitMember(fit));
    json.AddBoolean(L"chosen", chosen);
    return json;
}

// The chosen unit locked in a maintenance session, as every operation of the
// service locks it, and unlocked again at once. Nothing is sent to the unit.
void TryLock(const CBiometricFramework& framework, WINBIO_UNIT_ID unitId, CheckReport* report) {
    const CMaintenanceSession session(framework, unitId);
    const HRESULT hr = session.Result();
    if (!session.Opened()) {
        if (IsAccessDenied(hr)) {
            report->CannotTellElevated(L"WinBioOpenSession", static_cast<DWORD>(hr));
        } else {
            report->See(FormatText(DoctorText::MaintenanceSessionFailed, static_cast<DWORD>(hr),
                                   Words(static_cast<DWORD>(hr)).c_str()));
            report->Find(Finding::Problem, DoctorText::UnitLockFailedNext);
        }
        report->details.AddNull(L"locked");
        return;
    }
    report->details.AddBoolean(L"locked", SUCCEEDED(hr));
    if (FAILED(hr)) {
        if (IsAccessDenied(hr)) {
            report->CannotTellElevated(L"WinBioLockUnit", static_cast<DWORD>(hr));
            return;
        }
        report->See(FormatText(DoctorText::UnitLockFailed, unitId, static_cast<DWORD>(hr),
                               Words(static_cast<DWORD>(hr)).c_str()));
        report->Find(Finding::Problem, DoctorText::UnitLockFailedNext);
        return;
    }
    report->See(FormatText(DoctorText::UnitLocked, unitId));
}

CheckReport CheckUnits() {
    CheckReport report{L"units", DoctorText::UnitsTitle};
    const CBiometricFramework framework;
    DWORD loadError = ERROR_SUCCESS;
    if (!framework.Loaded(&loadError)) {
        report.details.AddNull(L"enumeration");
        report.See(FormatText(DoctorText::NoFramework, loadError, Words(loadError).c_str()));
        report.Find(Finding::Problem, DoctorText::BiometricServiceMissingNext);
        return report;
    }
    const CUnitList list(framework);
    const HRESULT hr = list.Result();
    const WINBIO_UNIT_SCHEMA* units = list.Units();
    const SIZE_T count = list.Count();
    report.details.AddNumber(L"enumeration", static_cast<DWORD>(hr));
    const SIZE_T chosen = list.Chosen();
    std::vector<JsonObject> listed;
    for (SIZE_T i = 0; i < count; ++i) {
        const UnitFit fit = FitOfUnit(units[i]);
        listed.push_back(UnitDetails(units[i], fit, i == chosen));
        report.See(FormatText(DoctorText::UnitLine, units[i].UnitId, units[i].Manufacturer, units[i].Model,
                              units[i].SerialNumber, units[i].FirmwareVersion.MajorVersion,
                              units[i].FirmwareVersion.MinorVersion, units[i].Capabilities,
                              FitText(fit, i == chosen).c_str()));
    }
    report.details.AddObjects(L"units", listed);
    if (FAILED(hr)) {
        if (IsAccessDenied(hr)) {
            report.CannotTellElevated(L"WinBioEnumBiometricUnits", static_cast<DWORD>(hr));
        } else {
            report.See(FormatText(DoctorText::EnumerationFailed, static_cast<DWORD>(hr), Words(static_cast<DWORD>(hr)).c_str()));
            report.Find(Finding::Problem, DoctorText::EnumerationFailedNext);
        }
        return report;
    }
    if (hr != S_OK) {
        report.See(FormatText(DoctorText::EnumerationNotOk, static_cast<DWORD>(hr)));
        report.Find(Finding::Problem, DoctorText::EnumerationFailedNext);
    }
    if (count == 0) {
        report.See(DoctorText::NoUnits);
        report.Find(Finding::Problem, DoctorText::NoUnitsNext);
        return report;
    }
    if (chosen == count) {
        report.See(DoctorText::NoUnitChosen);
        report.Find(Finding::Problem, FormatText(DoctorText::NoUnitChosenNext, kSensorManufacturer));
        return report;
    }
    TryLock(framework, units[chosen].UnitId, &report);
    return report;
}

// --- The unit through the service ------------------------------------------

std::wstring OptionText(long value) { return IsAnswer(value) ? std::to_wstring(value) : L"no value"; }

// The reads of fpctl status in one session, judged by the verdict table: a
// session that did not reach the unit is the problem the units check
// explains; both options 0 and no data cannot tell.
CheckReport CheckUnitThroughService(bool useEndpointMapper) {
    CheckReport report{L"unitThroughService", DoctorText::ThroughServiceTitle};
    CServiceSession session;
    if (const ExitCode opened = session.Open(useEndpointMapper); opened != ExitCode::Ok) {
        report.See(FormatText(DoctorText::SessionNotOpened, static_cast<int>(opened)));
        report.Find(Finding::Problem, FormatText(DoctorText::NoSessionNext, kServiceName, kServiceName));
        return report;
    }
    const UnitReads reads = session.ReadUnit();
    for (size_t i = 0; i < std::size(kUnitOptions); ++i) {
        const std::wstring name = FormatText(L"option%lu", kUnitOptions[i].number);
        if (IsAnswer(reads.options[i])) {
            report.details.AddNumber(name.c_str(), reads.options[i]);
        } else {
            report.details.AddNull(name.c_str());
        }
    }
    report.details.AddNumber(L"unitDataLength", reads.unitDataLength);
    report.See(FormatText(DoctorText::ThroughServiceRead, kUnitOptions[0].number, OptionText(reads.options[0]).c_str(),
                          kUnitOptions[1].number, OptionText(reads.options[1]).c_str(), reads.unitDataLength));
    const Verdict verdict = JudgeReach(reads);
    AddVerdict(&report.details, verdict);
    switch (verdict) {
    case Verdict::Reached:
        report.See(DoctorText::ThroughServiceReached);
        break;
    case Verdict::NotReached:
        report.See(DoctorText::ThroughServiceNotReached);
        report.Find(Finding::Problem, DoctorText::ThroughServiceNext);
        break;
    default:
        report.See(DoctorText::ThroughServiceMaybe);
        report.Find(Finding::CannotTell, DoctorText::ThroughServiceNext);
        break;
    }
    report.See(FormatText(DoctorText::ThroughServiceVerdict, VerdictRowOf(verdict).name,
                          static_cast<int>(ExitCodeOf(verdict))));
    return report;
}

// --- Sso -------------------------------------------------------------------

const wchar_t* RegistryTypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return L"REG_NONE";
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_BINARY:
        return L"REG_BINARY";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return L"REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    case REG_QWORD:
        return L"REG_QWORD";
    default:
        return L"another type";
    }
}

CheckReport CheckSso() {
    CheckReport report{L"sso", DoctorText::SsoTitle};
    wil::unique_hkey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
    if (opened != ERROR_SUCCESS) {
        key.release();  // not a key to close
        if (opened == ERROR_ACCESS_DENIED) {
            report.CannotTellElevated(L"RegOpenKeyExW", opened);
            return report;
        }
        report.details.AddBoolean(L"keyPresent", false);
        report.details.AddBoolean(L"valuePresent", false);
        report.See(FormatText(DoctorText::SsoKeyAbsent, kSsoKeyPath));
        return report;
    }
    report.details.AddBoolean(L"keyPresent", true);
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS queried = RegQueryValueExW(key.get(), kSsoValueName, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (queried == ERROR_SUCCESS && size > 0) {
        queried = RegQueryValueExW(key.get(), kSsoValueName, nullptr, &type, data.data(), &size);
        data.resize(size);
    }
    if (queried == ERROR_FILE_NOT_FOUND) {
        report.details.AddBoolean(L"valuePresent", false);
        report.See(FormatText(DoctorText::SsoValueAbsent, kSsoKeyPath));
        return report;
    }
    if (queried != ERROR_SUCCESS) {
        if (queried == ERROR_ACCESS_DENIED) {
            report.CannotTellElevated(L"RegQueryValueExW", queried);
        } else {
            report.See(FormatText(DoctorText::SsoReadFailed, queried, Words(queried).c_str()));
            report.Find(Finding::CannotTell);
        }
        return report;
    }
    report.details.AddBoolean(L"valuePresent", true);
    report.details.AddString(L"type", RegistryTypeName(type));
    report.details.AddNumber(L"size", data.size());
    report.details.AddString(L"data", HexString(data.data(), data.size()));
    report.See(FormatText(DoctorText::SsoValue, RegistryTypeName(type), static_cast<unsigned long>(data.size()),
                          data.empty() ? L"(none)" : HexString(data.data(), data.size()).c_str()));
    // What the service makes of it, by the rule it reads Sso with.
    const std::optional<DWORD> read = ReadSsoSetting();
    if (!read && data.size() <= sizeof(DWORD)) {
        report.details.AddNull(L"option256");
        report.See(DoctorText::SsoNotReadAgain);
        report.Find(Finding::CannotTell);
        return report;
    }
    if (!read) {
        report.details.AddNull(L"option256");
        report.See(DoctorText::SsoTooLarge);
        report.Find(Finding::Problem, FormatText(DoctorText::SsoFixNext, kSsoKeyPath));
        return report;
    }
    const long option256 = OptionValueFromSso(*read);
    report.details.AddNumber(L"option256", option256);
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        report.See(FormatText(DoctorText::SsoDword, option256));
    } else {
        report.See(FormatText(DoctorText::SsoWrongTypeRead, *read, option256));
        report.Find(Finding::Problem, FormatText(DoctorText::SsoFixNext, kSsoKeyPath));
    }
    return report;
}

// --- The firmware settings -------------------------------------------------

struct PublishedSetting {
    const FirmwareSetting& setting;
    const wchar_t* member;
    bool found = false;
    bool disabled = false;
    std::wstring value;
};

// The value after "Name," up to the first character that cannot be part of
// a word: a quote, a semicolon, a blank or the end.
void ReadPublishedValue(const wchar_t* objectText, PublishedSetting* published) {
    if (TextDisablesSetting(objectText, published->setting)) {
        published->disabled = true;
    }
    const std::wstring prefix = std::wstring(published->setting.name) + L",";
    const wchar_t* at = wcsstr(objectText, prefix.c_str());
    if (at == nullptr || published->found) {
        return;
    }
    published->found = true;
    at += prefix.size();
    const size_t length = wcscspn(at, L"\"';, \t\r\n}");
    published->value.assign(at, length);
}

void VisitInstance(const wchar_t* objectText, void* context) {
    for (PublishedSetting& published : *static_cast<std::vector<PublishedSetting>*>(context)) {
        ReadPublishedValue(objectText, &published);
    }
}

CheckReport CheckFirmwareSettings() {
    CheckReport report{L"firmwareSettings", DoctorText::FirmwareTitle};
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wil::unique_couninitialize_call uninitialize(SUCCEEDED(initialized));
    if (FAILED(initialized)) {
        report.See(FormatText(DoctorText::FirmwareStepFailed, L"CoInitializeEx", static_cast<DWORD>(initialized)));
        report.Find(Finding::CannotTell);
        return report;
    }
    std::vector<PublishedSetting> settings = {{kPredesktopAuthentication, L"predesktopAuthentication", false, false, {}},
                                              {kSingleTouchAuthentication, L"singleTouchAuthentication", false, false, {}}};
    const FirmwareQueryOutcome outcome = VisitFirmwareSettingInstances(VisitInstance, &settings);
    if (FAILED(outcome.hr)) {
        report.details.AddNull(L"classPresent");
        if (IsWmiAccessDenied(outcome.hr)) {
            report.CannotTellElevated(outcome.failedStep, static_cast<DWORD>(outcome.hr));
        } else {
            report.See(FormatText(DoctorText::FirmwareStepFailed, outcome.failedStep, static_cast<DWORD>(outcome.hr)));
            // No such namespace: no provider of the settings on this machine.
            if (outcome.hr == static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)) {
                report.Find(Finding::Problem, DoctorText::FirmwareProviderNext);
            } else {
                report.Find(Finding::CannotTell);
            }
        }
        return report;
    }
    report.details.AddNumber(L"instances", outcome.instances);
    const bool classAbsent = outcome.lastNext == static_cast<HRESULT>(WBEM_E_INVALID_CLASS) ||
                             outcome.lastNext == static_cast<HRESULT>(WBEM_E_NOT_FOUND);
    if (outcome.instances == 0 && FAILED(outcome.lastNext) && !classAbsent) {
        // A semisynchronous query meets its failures, a refusal among them,
        // only in Next.
        report.details.AddNull(L"classPresent");
        if (IsWmiAccessDenied(outcome.lastNext)) {
            report.CannotTellElevated(L"Next", static_cast<DWORD>(outcome.lastNext));
        } else {
            report.See(FormatText(DoctorText::FirmwareEnumerationFailed, kFirmwareSettingsClass,
                                  static_cast<DWORD>(outcome.lastNext)));
            report.Find(Finding::CannotTell);
        }
        return report;
    }
    if (outcome.instances == 0) {
        if (classAbsent) {
            report.details.AddBoolean(L"classPresent", false);
            report.See(FormatText(DoctorText::FirmwareClassAbsent, kFirmwareNamespace, kFirmwareSettingsClass,
                                  static_cast<DWORD>(outcome.lastNext)));
        } else {
            report.details.AddNull(L"classPresent");
            report.See(FormatText(DoctorText::FirmwareNoInstance, kFirmwareNamespace, kFirmwareSettingsClass));
        }
        report.Find(Finding::Problem, DoctorText::FirmwareProviderNext);
        return report;
    }
    report.details.AddBoolean(L"classPresent", true);
    report.See(FormatText(DoctorText::FirmwareInstances, kFirmwareNamespace, outcome.instances, kFirmwareSettingsClass));
    if (FAILED(outcome.lastNext)) {
        report.See(FormatText(DoctorText::FirmwareEndedEarly, static_cast<DWORD>(outcome.lastNext)));
        report.Find(Finding::CannotTell);
    }
    for (const PublishedSetting& published : settings) {
        JsonObject json;
        if (published.found) {
            json.AddString(L"value", published.value);
        } else {
            json.AddNull(L"value");
        }
        json.AddNumber(L"serviceAnswers", published.disabled ? 0 : 1);
        report.details.AddObject(published.member, json);
        if (published.disabled) {
            report.See(FormatText(DoctorText::FirmwareDisabled, published.setting.name, published.value.c_str()));
        } else if (published.found) {
            report.See(FormatText(DoctorText::FirmwareEnabled, published.setting.name, published.value.c_str()));
        } else {
            report.See(FormatText(DoctorText::FirmwareNotPublished, published.setting.name));
            report.Find(Finding::CannotTell, DoctorText::FirmwareNotPublishedNext);
        }
    }
    return report;
}

// --- The report ------------------------------------------------------------

const wchar_t* FindingWord(Finding finding) {
    switch (finding) {
    case Finding::Problem:
        return DoctorText::FindingProblem;
    case Finding::CannotTell:
        return DoctorText::FindingCannotTell;
    default:
        return DoctorText::FindingOk;
    }
}

const wchar_t* FindingMember(Finding finding) {
    switch (finding) {
    case Finding::Problem:
        return L"problem";
    case Finding::CannotTell:
        return L"cannotTell";
    default:
        return L"ok";
    }
}

ExitCode ExitCodeOf(Finding worst) {
    switch (worst) {
    case Finding::Problem:
        return ExitCode::DoctorProblem;
    case Finding::CannotTell:
        return ExitCode::DoctorCannotTell;
    default:
        return ExitCode::Ok;
    }
}

// A line as a script reads it: the text's own line breaks and their indent
// become one blank.
std::vector<std::wstring> OneLineEach(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> joined;
    for (const std::wstring& line : lines) {
        std::wstring text;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != L'\n') {
                text += line[i];
                continue;
            }
            text += L' ';
            while (i + 1 < line.size() && line[i + 1] == L' ') {
                ++i;
            }
        }
        joined.push_back(std::move(text));
    }
    return joined;
}

// The checks in the order they are shown.
struct DoctorRun {
    std::vector<CheckReport> checks;
    bool json = false;
};

DoctorRun s_run;

ExitCode PrintReport(const DoctorRun& run) {
    Finding worst = Finding::Ok;
    for (const CheckReport& check : run.checks) {
        worst = check.finding > worst ? check.finding : worst;
    }
    const ExitCode code = ExitCodeOf(worst);
    if (run.json) {
        JsonObject json;
        for (const CheckReport& check : run.checks) {
            JsonObject member;
            member.AddString(L"finding", FindingMember(check.finding));
            member.AddStrings(L"seen", OneLineEach(check.seen));
            member.AddStrings(L"next", OneLineEach(check.next));
            member.Append(check.details);
            json.AddObject(check.member, member);
        }
        return Print(json.Text()) == ExitCode::Ok ? code : ExitCode::OutputLost;
    }
    std::wstring text = DoctorText::Heading;
    for (const CheckReport& check : run.checks) {
        text += FormatText(DoctorText::CheckHeading, check.title.c_str(), FindingWord(check.finding));
        for (const std::wstring& line : check.seen) {
            text += FormatText(DoctorText::SeenLine, line.c_str());
        }
        for (const std::wstring& line : check.next) {
            text += FormatText(DoctorText::NextLine, line.c_str());
        }
    }
    text += FormatText(DoctorText::Worst, FindingWord(worst), static_cast<int>(code));
    return Print(text) == ExitCode::Ok ? code : ExitCode::OutputLost;
}

// A call to the service failed in the run time: that check's finding, and
// the report of every check, which ran before it.
int ReportCallFailure(const RpcFailureReport& failure) {
    for (CheckReport& check : s_run.checks) {
        if (wcscmp(check.member, L"unitThroughService") == 0) {
            std::wstring message = failure.message;
            while (!message.empty() && message.back() == L'\n') {
                message.pop_back();
            }
            check.See(message);
            check.Find(Finding::Problem, FormatText(DoctorText::CallFailedNext, kServiceName));
        }
    }
    return static_cast<int>(PrintReport(s_run));
}

}  // namespace

ExitCode RunDoctor(const Request& request) {
    s_run.json = request.json;
    std::vector<CheckReport>& checks = s_run.checks;
    bool serviceRunning = false;
    bool serviceNotRun = false;
    checks.push_back(CheckService(&serviceRunning, &serviceNotRun));
    bool byName = false;
    bool throughMapper = false;
    checks.push_back(CheckEndpoint(serviceRunning, &byName, &throughMapper));
    if (serviceNotRun && byName) {
        // fpservice.exe -console, most likely: the maintenance works while it
        // runs, and the service cannot start while it holds the endpoint.
        checks.front().See(DoctorText::ServedOutsideScm);
        checks.front().Find(Finding::Problem, DoctorText::EndConsoleRunNext);
    }
    checks.push_back(CheckBiometricService());
    checks.push_back(CheckUnits());
    // The session comes last, so that a call that fails in the run time
    // (which ends the process, see FpctlRpcGuard.h) still finds every other
    // check done; it is shown in its place.
    const size_t throughService = checks.size();
    checks.push_back(CheckReport{L"unitThroughService", DoctorText::ThroughServiceTitle});
    checks.push_back(CheckSso());
    checks.push_back(CheckFirmwareSettings());
    if (byName || throughMapper) {
        SetRpcFailureHandler(ReportCallFailure);
        checks[throughService] = CheckUnitThroughService(!byName);
        SetRpcFailureHandler(nullptr);
    } else {
        checks[throughService].See(DoctorText::ThroughServiceNotTried);
        checks[throughService].Find(Finding::CannotTell, DoctorText::EndpointStartServiceNext);
    }
    return PrintReport(s_run);
}

}  // namespace fpctl
