#include "Script.h"

#include <sddl.h>

#include <wil/resource.h>

#include <ScriptReader.h>
#include <StandIn.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace winbiosim {

namespace {

constexpr fpsim::NamedValue<Api> kApis[kApiCount] = {
    {"WinBioEnumBiometricUnits", Api::EnumBiometricUnits},
    {"WinBioFree", Api::Free},
    {"WinBioOpenSession", Api::OpenSession},
    {"WinBioCloseSession", Api::CloseSession},
    {"WinBioLockUnit", Api::LockUnit},
    {"WinBioUnlockUnit", Api::UnlockUnit},
    {"WinBioControlUnitPrivileged", Api::ControlUnitPrivileged},
    {"WinBioDeleteTemplate", Api::DeleteTemplate},
    {"WinBioEnumEnrollments", Api::EnumEnrollments},
};

constexpr fpsim::HresultName kHresultNames[] = {
    {"S_OK", S_OK},
    {"S_FALSE", S_FALSE},
    {"E_FAIL", E_FAIL},
    {"E_INVALIDARG", E_INVALIDARG},
    {"E_ACCESSDENIED", E_ACCESSDENIED},
    {"E_HANDLE", E_HANDLE},
    {"E_POINTER", E_POINTER},
    {"E_OUTOFMEMORY", E_OUTOFMEMORY},
    {"E_NOTIMPL", E_NOTIMPL},
    {"WINBIO_E_UNSUPPORTED_FACTOR", WINBIO_E_UNSUPPORTED_FACTOR},
    {"WINBIO_E_INVALID_UNIT", WINBIO_E_INVALID_UNIT},
    {"WINBIO_E_UNKNOWN_ID", WINBIO_E_UNKNOWN_ID},
    {"WINBIO_E_CANCELED", WINBIO_E_CANCELED},
    {"WINBIO_E_NO_MATCH", WINBIO_E_NO_MATCH},
    {"WINBIO_E_INVALID_CONTROL_CODE", WINBIO_E_INVALID_CONTROL_CODE},
    {"WINBIO_E_INVALID_DEVICE_STATE", WINBIO_E_INVALID_DEVICE_STATE},
    {"WINBIO_E_DEVICE_BUSY", WINBIO_E_DEVICE_BUSY},
    {"WINBIO_E_LOCK_VIOLATION", WINBIO_E_LOCK_VIOLATION},
};

constexpr DWORD kDefaultBlockTimeoutMs = 60000;

const char kDefaultScenario[] =
    "# One touch fingerprint sensor made by Quelvarin.\n"
    "unit 1 pool=1 factor=8 subtype=2 capabilities=0x1"
    " instance=\"ACPI\\QVN0A11\\1\" description=\"Quelvarin Touch Fingerprint Sensor\""
    " manufacturer=\"Quelvarin\" model=\"QV-4100\" serial=\"QV41-0000-1729\" firmware=2.7\n"
    "option 256 0\n"
    "option 257 3\n"
    "unitdata 46505544 01001000 deadbeef 01234567\n"
    "template 1 S-1-5-21-3623811015-3361044348-30300820-1001 2,7\n"
    "template 1 S-1-5-21-3623811015-3361044348-30300820-1002 1,2,3\n";

bool EqualsNoCase(const std::string& a, const char* b) {
    return _stricmp(a.c_str(), b) == 0;
}

using fpsim::Widen;

// Quoted text is taken as it stands; a key may be followed by it
// (instance="ACPI\...").
constexpr fpsim::QuotingRules kQuoting = {false, false};

class Parser {
public:
    Parser(const std::wstring& sourceName, Scenario& scenario, std::wstring& message)
        : m_reader(sourceName, kQuoting, message), m_scenario(scenario), m_message(message) {}

    bool Parse(const std::string& text) {
        return m_reader.Read(text, [this] { return ParseLine(); });
    }

private:
    using Handler = bool (Parser::*)();
    struct Directive {
        const char* name;
        Handler handler;
    };
    using Key = fpsim::ScriptReader::Key;

    bool ParseLine() {
        static const Directive kDirectives[] = {
            {"use", &Parser::ParseUse},           {"unit", &Parser::ParseUnit},
            {"option", &Parser::ParseOption},     {"unitdata", &Parser::ParseUnitData},
            {"template", &Parser::ParseTemplate}, {"result", &Parser::ParseResult},
            {"block", &Parser::ParseBlock},       {"status", &Parser::ParseStatus},
            {"received", &Parser::ParseReceived}, {"reply", &Parser::ParseReply},
            {"reenrol", &Parser::ParseReenrol},
        };
        for (const Directive& directive : kDirectives) {
            if (m_reader.StartDirective(directive.name)) {
                return (this->*directive.handler)();
            }
        }
        return m_reader.UnknownDirective();
    }

    bool Fail(const std::string& what) { return m_reader.Fail(what); }
    std::string DirectiveName() const { return m_reader.Directive(); }

    bool FunctionArgument(Api& api) {
        std::string name;
        if (!m_reader.Positional("function", name)) {
            return false;
        }
        for (const fpsim::NamedValue<Api>& entry : kApis) {
            if (EqualsNoCase(name, entry.name) || EqualsNoCase(name, entry.name + 6)) {
                api = entry.value;
                return true;
            }
        }
        return Fail(DirectiveName() + ": unknown function '" + name + "'");
    }

    bool HexBytes(const std::string& text, std::vector<UCHAR>& bytes) {
        if (text.size() % 2 != 0) {
            return Fail(DirectiveName() + ": odd number of hex digits in '" + text + "'");
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], '\0'};
            char* end = nullptr;
            unsigned long value = std::strtoul(pair, &end, 16);
            if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) {
                return Fail(DirectiveName() + ": bad hex '" + text + "'");
            }
            bytes.push_back(static_cast<UCHAR>(value));
        }
        return true;
    }

    // The rest of the positional tokens as one byte string.
    bool RemainingHex(std::vector<UCHAR>& bytes) {
        std::string text;
        while (m_reader.HasPositional()) {
            if (!m_reader.Positional("hex", text) || !HexBytes(text, bytes)) {
                return false;
            }
        }
        return true;
    }

    bool ParseUse() {
        std::string what;
        if (!m_reader.Positional("scenario name", what) || !m_reader.NoMorePositional() || !m_reader.Keys({})) {
            return false;
        }
        if (what != "default") {
            return Fail("use: unknown scenario '" + what + "'");
        }
        Parser inner(L"<default scenario>", m_scenario, m_message);
        return inner.Parse(kDefaultScenario);
    }

    Key StringKey(const char* name, WCHAR (&field)[WINBIO_MAX_STRING_LEN]) {
        return {name, [this, name, &field](const std::string& value) {
                   std::wstring wide = Widen(value);
                   if (wide.size() >= WINBIO_MAX_STRING_LEN) {
                       return Fail(std::string("unit: ") + name + " longer than 255 characters");
                   }
                   wcscpy_s(field, wide.c_str());
                   return true;
               }};
    }

    Key NumberKey(const char* name, ULONG& field) {
        return {name, [this, name, &field](const std::string& value) {
                    unsigned long long n = 0;
                    if (!m_reader.Number(value, name, 0xFFFFFFFFull, n)) {
                        return false;
                    }
                    field = static_cast<ULONG>(n);
                    return true;
                }};
    }

    bool ParseUnit() {
        WINBIO_UNIT_SCHEMA unit = {};
        unit.PoolType = WINBIO_POOL_SYSTEM;
        unit.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        unit.SensorSubType = WINBIO_FP_SENSOR_SUBTYPE_TOUCH;
        unit.Capabilities = WINBIO_CAPABILITY_SENSOR;
        if (!m_reader.PositionalNumber("unit id", unit.UnitId)) {
            return false;
        }
        Key firmware = {"firmware", [this, &unit](const std::string& value) {
                            size_t dot = value.find('.');
                            unsigned long long major = 0, minor = 0;
                            if (dot == std::string::npos) {
                                return Fail("unit: bad firmware '" + value + "' (want MAJOR.MINOR)");
                            }
                            if (!m_reader.Number(value.substr(0, dot), "firmware major", 0xFFFFFFFFull, major) ||
                                !m_reader.Number(value.substr(dot + 1), "firmware minor", 0xFFFFFFFFull, minor)) {
                                return false;
                            }
                            unit.FirmwareVersion.MajorVersion = static_cast<DWORD>(major);
                            unit.FirmwareVersion.MinorVersion = static_cast<DWORD>(minor);
                            return true;
                        }};
        if (!m_reader.Keys({NumberKey("pool", unit.PoolType), NumberKey("factor", unit.BiometricFactor),
                   NumberKey("subtype", unit.SensorSubType), NumberKey("capabilities", unit.Capabilities),
                   StringKey("instance", unit.DeviceInstanceId), StringKey("description", unit.Description),
                   StringKey("manufacturer", unit.Manufacturer), StringKey("model", unit.Model),
                   StringKey("serial", unit.SerialNumber), firmware})) {
            return false;
        }
        for (const WINBIO_UNIT_SCHEMA& other : m_scenario.units) {
            if (other.UnitId == unit.UnitId) {
                return Fail("unit: duplicate unit id " + std::to_string(unit.UnitId));
            }
        }
        m_scenario.units.push_back(unit);
        return true;
    }

    bool ParseOption() {
        ULONG selector = 0;
        UCHAR value = 0;
        if (!m_reader.PositionalNumber("selector", selector) || !m_reader.PositionalNumber("value", value, 0xFF) || !m_reader.Keys({})) {
            return false;
        }
        m_scenario.options[selector] = value;
        return true;
    }

    bool ParseUnitData() {
        std::vector<UCHAR> bytes;
        if (!RemainingHex(bytes) || !m_reader.Keys({})) {
            return false;
        }
        m_scenario.unitData = std::move(bytes);
        return true;
    }

    bool ParseTemplate() {
        TemplateRecord record = {};
        std::string sidText, subFactors;
        if (!m_reader.PositionalNumber("unit id", record.unit) || !m_reader.Positional("SID", sidText) ||
            !m_reader.Positional("sub-factors", subFactors) || !m_reader.Keys({})) {
            return false;
        }
        wil::unique_hlocal sid;
        if (!ConvertStringSidToSidW(Widen(sidText).c_str(), reinterpret_cast<PSID*>(sid.put()))) {
            return Fail("template: bad SID '" + sidText + "'");
        }
        const UCHAR* sidBytes = static_cast<const UCHAR*>(sid.get());
        record.sid.assign(sidBytes, sidBytes + GetLengthSid(sid.get()));
        size_t start = 0;
        while (start <= subFactors.size()) {
            size_t comma = subFactors.find(',', start);
            if (comma == std::string::npos) {
                comma = subFactors.size();
            }
            unsigned long long value = 0;
            if (!m_reader.Number(subFactors.substr(start, comma - start), "sub-factor", 0xFE, value)) {
                return false;
            }
            record.subFactor = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(value);
            m_scenario.templates.push_back(record);
            start = comma + 1;
        }
        return true;
    }

    bool ParseResult() {
        ResultRule rule = {};
        if (!FunctionArgument(rule.api) || !m_reader.PositionalHresult(kHresultNames, rule.hr) ||
            !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.results.push_back(rule);
        return true;
    }

    bool ParseReenrol() {
        ReenrolRule rule = {};
        if (!FunctionArgument(rule.api) || !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.reenrolments.push_back(rule);
        return true;
    }

    bool ParseBlock() {
        BlockRule rule = {};
        rule.timeoutMs = kDefaultBlockTimeoutMs;
        std::string name;
        if (!FunctionArgument(rule.api) || !m_reader.Positional("event name", name)) {
            return false;
        }
        for (char c : name) {
            if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
                return Fail("block: event name '" + name + "' may hold only letters, digits, '_', '-', '.'");
            }
        }
        rule.eventName = Widen(name);
        Key timeout = {"timeout", [this, &rule](const std::string& value) {
                           unsigned long long ms = 0;
                           if (!m_reader.Number(value, "timeout", 0xFFFFFFFEull, ms)) {
                               return false;
                           }
                           rule.timeoutMs = static_cast<DWORD>(ms);
                           return true;
                       }};
        if (!m_reader.WhenKeys(rule.when, {timeout})) {
            return false;
        }
        m_scenario.blocks.push_back(rule);
        return true;
    }

    bool ParseStatus() {
        StatusRule rule = {};
        if (!m_reader.PositionalNumber("control code", rule.code) || !m_reader.PositionalNumber("status", rule.status) ||
            !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.statuses.push_back(rule);
        return true;
    }

    bool ParseReceived() {
        ReceivedRule rule = {};
        if (!m_reader.PositionalNumber("control code", rule.code) ||
            !m_reader.PositionalNumber("byte count", rule.count, 0xFFFFFFFFFFFFFFFFull) || !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.receivedCounts.push_back(rule);
        return true;
    }

    bool ParseReply() {
        ReplyRule rule = {};
        if (!m_reader.PositionalNumber("control code", rule.code) || !RemainingHex(rule.bytes) || !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.replies.push_back(rule);
        return true;
    }

    fpsim::ScriptReader m_reader;
    Scenario& m_scenario;
    std::wstring& m_message;
};

}  // namespace

const char* ApiName(Api api) {
    return kApis[static_cast<size_t>(api)].name;
}

std::optional<HRESULT> Scenario::ResultFor(Api api, unsigned call) const {
    const ResultRule* rule = fpsim::FirstMatchingRule(results, &ResultRule::api, api, call);
    return rule ? std::optional<HRESULT>(rule->hr) : std::nullopt;
}

const BlockRule* Scenario::BlockFor(Api api, unsigned call) const {
    return fpsim::FirstMatchingRule(blocks, &BlockRule::api, api, call);
}

std::optional<ULONG> Scenario::StatusFor(ULONG code, unsigned call) const {
    const StatusRule* rule = fpsim::FirstMatchingRule(statuses, &StatusRule::code, code, call);
    return rule ? std::optional<ULONG>(rule->status) : std::nullopt;
}

std::optional<SIZE_T> Scenario::ReceivedFor(ULONG code, unsigned call) const {
    const ReceivedRule* rule = fpsim::FirstMatchingRule(receivedCounts, &ReceivedRule::code, code, call);
    return rule ? std::optional<SIZE_T>(rule->count) : std::nullopt;
}

const ReplyRule* Scenario::ReplyFor(ULONG code, unsigned call) const {
    return fpsim::FirstMatchingRule(replies, &ReplyRule::code, code, call);
}

bool Scenario::ReenrolsAt(Api api, unsigned call) const {
    return fpsim::FirstMatchingRule(reenrolments, &ReenrolRule::api, api, call) != nullptr;
}

bool ParseScript(const std::string& text, const std::wstring& sourceName, Scenario& scenario,
                 std::wstring& message) {
    scenario = Scenario();
    Parser parser(sourceName, scenario, message);
    if (!parser.Parse(text)) {
        return false;
    }
    scenario.enrolled = scenario.templates;
    return true;
}

const char* DefaultScenarioText() {
    return kDefaultScenario;
}

}  // namespace winbiosim
