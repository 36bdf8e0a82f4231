#include "Script.h"

#include <sddl.h>

#include <wil/resource.h>

#include <StandIn.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace winbiosim {

namespace {

struct ApiEntry {
    Api api;
    const char* name;
};

constexpr ApiEntry kApis[kApiCount] = {
    {Api::EnumBiometricUnits, "WinBioEnumBiometricUnits"},
    {Api::Free, "WinBioFree"},
    {Api::OpenSession, "WinBioOpenSession"},
    {Api::CloseSession, "WinBioCloseSession"},
    {Api::LockUnit, "WinBioLockUnit"},
    {Api::UnlockUnit, "WinBioUnlockUnit"},
    {Api::ControlUnitPrivileged, "WinBioControlUnitPrivileged"},
    {Api::DeleteTemplate, "WinBioDeleteTemplate"},
    {Api::EnumEnrollments, "WinBioEnumEnrollments"},
};

struct HresultName {
    const char* name;
    HRESULT value;
};

constexpr HresultName kHresultNames[] = {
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

struct Token {
    std::string key;    // empty for a positional token
    std::string value;  // the whole token when positional
};

class Parser {
public:
    Parser(const std::wstring& sourceName, Scenario& scenario, std::wstring& message)
        : m_sourceName(sourceName), m_scenario(scenario), m_message(message) {}

    bool Parse(const std::string& text) {
        size_t position = 0;
        // A UTF-8 byte order mark is not part of the first line.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            position = 3;
        }
        while (position <= text.size()) {
            size_t end = text.find('\n', position);
            if (end == std::string::npos) {
                end = text.size();
            }
            ++m_line;
            std::string line = text.substr(position, end - position);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!ParseLine(line)) {
                return false;
            }
            position = end + 1;
        }
        return true;
    }

private:
    using Handler = bool (Parser::*)();
    struct Directive {
        const char* name;
        Handler handler;
    };

    bool Fail(const std::string& what) {
        m_message = m_sourceName + L":" + std::to_wstring(m_line) + L": " + Widen(what);
        return false;
    }

    bool Tokenize(const std::string& line) {
        m_tokens.clear();
        size_t i = 0;
        while (i < line.size()) {
            if (line[i] == ' ' || line[i] == '\t') {
                ++i;
                continue;
            }
            if (line[i] == '#') {
                break;
            }
            std::string raw;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                if (line[i] == '"') {
                    size_t close = line.find('"', i + 1);
                    if (close == std::string::npos) {
                        return Fail("unterminated quoted text");
                    }
                    raw.append(line, i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    raw.push_back(line[i++]);
                }
            }
            Token token;
            size_t equals = raw.find('=');
            bool keyed = equals != std::string::npos && equals > 0;
            for (size_t k = 0; keyed && k < equals; ++k) {
                keyed = (raw[k] >= 'a' && raw[k] <= 'z');
            }
            if (keyed) {
                token.key = raw.substr(0, equals);
                token.value = raw.substr(equals + 1);
            } else {
                token.value = raw;
            }
            m_tokens.push_back(std::move(token));
        }
        return true;
    }

    bool ParseLine(const std::string& line) {
        if (!Tokenize(line)) {
            return false;
        }
        if (m_tokens.empty()) {
            return true;
        }
        static const Directive kDirectives[] = {
            {"use", &Parser::ParseUse},           {"unit", &Parser::ParseUnit},
            {"option", &Parser::ParseOption},     {"unitdata", &Parser::ParseUnitData},
            {"template", &Parser::ParseTemplate}, {"result", &Parser::ParseResult},
            {"block", &Parser::ParseBlock},       {"status", &Parser::ParseStatus},
            {"received", &Parser::ParseReceived}, {"reply", &Parser::ParseReply},
        };
        const Token& head = m_tokens.front();
        for (const Directive& directive : kDirectives) {
            if (head.key.empty() && head.value == directive.name) {
                m_directive = directive.name;
                m_next = 1;
                return (this->*directive.handler)();
            }
        }
        return Fail("unknown directive '" + (head.key.empty() ? head.value : head.key + "=" + head.value) + "'");
    }

    // Positional arguments, in order.
    bool Positional(const char* what, std::string& value) {
        if (m_next >= m_tokens.size() || !m_tokens[m_next].key.empty()) {
            return Fail(std::string(m_directive) + ": missing " + what);
        }
        value = m_tokens[m_next++].value;
        return true;
    }

    bool Number(const std::string& text, const char* what, unsigned long long maximum, unsigned long long& value) {
        char* end = nullptr;
        int base = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
        // strtoull itself would take a sign or blanks, also after "0x".
        const char* digits = text.c_str() + (base == 16 ? 2 : 0);
        const bool startsWithDigit =
            base == 16 ? isxdigit(static_cast<unsigned char>(*digits)) : isdigit(static_cast<unsigned char>(*digits));
        errno = 0;
        value = std::strtoull(digits, &end, base);
        if (!startsWithDigit || *end != '\0' || errno != 0 || value > maximum) {
            return Fail(std::string(m_directive) + ": bad " + what + " '" + text + "'");
        }
        return true;
    }

    template <typename T>
    bool PositionalNumber(const char* what, T& out, unsigned long long maximum = 0xFFFFFFFFull) {
        std::string text;
        unsigned long long value = 0;
        if (!Positional(what, text) || !Number(text, what, maximum, value)) {
            return false;
        }
        out = static_cast<T>(value);
        return true;
    }

    bool NoMorePositional() {
        if (m_next < m_tokens.size() && m_tokens[m_next].key.empty()) {
            return Fail(std::string(m_directive) + ": unexpected '" + m_tokens[m_next].value + "'");
        }
        return true;
    }

    // Keyed arguments: each handler consumes the keys it knows; others fail.
    using KeyHandler = std::function<bool(const std::string& value)>;
    struct Key {
        const char* name;
        KeyHandler handler;
    };

    bool Keys(std::initializer_list<Key> keys) { return KeyList(std::vector<Key>(keys)); }

    bool KeyList(const std::vector<Key>& keys) {
        if (!NoMorePositional()) {
            return false;
        }
        for (size_t i = m_next; i < m_tokens.size(); ++i) {
            const Token& token = m_tokens[i];
            const Key* match = nullptr;
            for (const Key& key : keys) {
                if (token.key == key.name) {
                    match = &key;
                }
            }
            if (!match) {
                return Fail(std::string(m_directive) + ": unknown key '" + token.key + "'");
            }
            if (!match->handler(token.value)) {
                return false;
            }
        }
        return true;
    }

    Key WhenKey(const char* name, CallSelector::Kind kind, CallSelector& when) {
        return {name, [this, kind, &when, name](const std::string& value) {
                    unsigned long long n = 0;
                    if (!Number(value, name, 0xFFFFFFFFull, n)) {
                        return false;
                    }
                    if (n == 0) {
                        return Fail(std::string(m_directive) + ": " + name + " counts from 1");
                    }
                    if (when.kind != CallSelector::Kind::Every) {
                        return Fail(std::string(m_directive) + ": only one of call=, first=, from=");
                    }
                    when.kind = kind;
                    when.n = static_cast<unsigned>(n);
                    return true;
                }};
    }

    bool WhenKeys(CallSelector& when, std::initializer_list<Key> extra = {}) {
        std::vector<Key> keys = {WhenKey("call", CallSelector::Kind::Nth, when),
                                 WhenKey("first", CallSelector::Kind::First, when),
                                 WhenKey("from", CallSelector::Kind::From, when)};
        keys.insert(keys.end(), extra.begin(), extra.end());
        return KeyList(keys);
    }

    bool FunctionArgument(Api& api) {
        std::string name;
        if (!Positional("function", name)) {
            return false;
        }
        for (const ApiEntry& entry : kApis) {
            if (EqualsNoCase(name, entry.name) || EqualsNoCase(name, entry.name + 6)) {
                api = entry.api;
                return true;
            }
        }
        return Fail(std::string(m_directive) + ": unknown function '" + name + "'");
    }

    bool HresultArgument(HRESULT& hr) {
        std::string text;
        if (!Positional("result", text)) {
            return false;
        }
        for (const HresultName& known : kHresultNames) {
            if (EqualsNoCase(text, known.name)) {
                hr = known.value;
                return true;
            }
        }
        unsigned long long value = 0;
        if (!Number(text, "result", 0xFFFFFFFFull, value)) {
            return false;
        }
        hr = static_cast<HRESULT>(static_cast<ULONG>(value));
        return true;
    }

    bool HexBytes(const std::string& text, std::vector<UCHAR>& bytes) {
        if (text.size() % 2 != 0) {
            return Fail(std::string(m_directive) + ": odd number of hex digits in '" + text + "'");
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], '\0'};
            char* end = nullptr;
            unsigned long value = std::strtoul(pair, &end, 16);
            if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) {
                return Fail(std::string(m_directive) + ": bad hex '" + text + "'");
            }
            bytes.push_back(static_cast<UCHAR>(value));
        }
        return true;
    }

    // The rest of the positional tokens as one byte string.
    bool RemainingHex(std::vector<UCHAR>& bytes) {
        while (m_next < m_tokens.size() && m_tokens[m_next].key.empty()) {
            if (!HexBytes(m_tokens[m_next++].value, bytes)) {
                return false;
            }
        }
        return true;
    }

    bool ParseUse() {
        std::string what;
        if (!Positional("scenario name", what) || !NoMorePositional() || !Keys({})) {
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
                    if (!Number(value, name, 0xFFFFFFFFull, n)) {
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
        if (!PositionalNumber("unit id", unit.UnitId)) {
            return false;
        }
        Key firmware = {"firmware", [this, &unit](const std::string& value) {
                            size_t dot = value.find('.');
                            unsigned long long major = 0, minor = 0;
                            if (dot == std::string::npos) {
                                return Fail("unit: bad firmware '" + value + "' (want MAJOR.MINOR)");
                            }
                            if (!Number(value.substr(0, dot), "firmware major", 0xFFFFFFFFull, major) ||
                                !Number(value.substr(dot + 1), "firmware minor", 0xFFFFFFFFull, minor)) {
                                return false;
                            }
                            unit.FirmwareVersion.MajorVersion = static_cast<DWORD>(major);
                            unit.FirmwareVersion.MinorVersion = static_cast<DWORD>(minor);
                            return true;
                        }};
        if (!Keys({NumberKey("pool", unit.PoolType), NumberKey("factor", unit.BiometricFactor),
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
        if (!PositionalNumber("selector", selector) || !PositionalNumber("value", value, 0xFF) || !Keys({})) {
            return false;
        }
        m_scenario.options[selector] = value;
        return true;
    }

    bool ParseUnitData() {
        std::vector<UCHAR> bytes;
        if (!RemainingHex(bytes) || !Keys({})) {
            return false;
        }
        m_scenario.unitData = std::move(bytes);
        return true;
    }

    bool ParseTemplate() {
        TemplateRecord record = {};
        std::string sidText, subFactors;
        if (!PositionalNumber("unit id", record.unit) || !Positional("SID", sidText) ||
            !Positional("sub-factors", subFactors) || !Keys({})) {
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
            if (!Number(subFactors.substr(start, comma - start), "sub-factor", 0xFE, value)) {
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
        if (!FunctionArgument(rule.api) || !HresultArgument(rule.hr) || !WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.results.push_back(rule);
        return true;
    }

    bool ParseBlock() {
        BlockRule rule = {};
        rule.timeoutMs = kDefaultBlockTimeoutMs;
        std::string name;
        if (!FunctionArgument(rule.api) || !Positional("event name", name)) {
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
                           if (!Number(value, "timeout", 0xFFFFFFFEull, ms)) {
                               return false;
                           }
                           rule.timeoutMs = static_cast<DWORD>(ms);
                           return true;
                       }};
        if (!WhenKeys(rule.when, {timeout})) {
            return false;
        }
        m_scenario.blocks.push_back(rule);
        return true;
    }

    bool ParseStatus() {
        StatusRule rule = {};
        if (!PositionalNumber("control code", rule.code) || !PositionalNumber("status", rule.status) ||
            !WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.statuses.push_back(rule);
        return true;
    }

    bool ParseReceived() {
        ReceivedRule rule = {};
        if (!PositionalNumber("control code", rule.code) ||
            !PositionalNumber("byte count", rule.count, 0xFFFFFFFFFFFFFFFFull) || !WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.receivedCounts.push_back(rule);
        return true;
    }

    bool ParseReply() {
        ReplyRule rule = {};
        if (!PositionalNumber("control code", rule.code) || !RemainingHex(rule.bytes) || !WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.replies.push_back(rule);
        return true;
    }

    const std::wstring& m_sourceName;
    Scenario& m_scenario;
    std::wstring& m_message;
    unsigned m_line = 0;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    const char* m_directive = "";
};

template <typename Rule, typename Key>
const Rule* FirstMatch(const std::vector<Rule>& rules, Key Rule::*field, Key key, unsigned call) {
    for (const Rule& rule : rules) {
        if (rule.*field == key && rule.when.Matches(call)) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace

const char* ApiName(Api api) {
    return kApis[static_cast<size_t>(api)].name;
}

bool CallSelector::Matches(unsigned call) const {
    switch (kind) {
    case Kind::Every:
        return true;
    case Kind::Nth:
        return call == n;
    case Kind::First:
        return call <= n;
    case Kind::From:
        return call >= n;
    }
    return false;
}

std::optional<HRESULT> Scenario::ResultFor(Api api, unsigned call) const {
    const ResultRule* rule = FirstMatch(results, &ResultRule::api, api, call);
    return rule ? std::optional<HRESULT>(rule->hr) : std::nullopt;
}

const BlockRule* Scenario::BlockFor(Api api, unsigned call) const {
    return FirstMatch(blocks, &BlockRule::api, api, call);
}

std::optional<ULONG> Scenario::StatusFor(ULONG code, unsigned call) const {
    const StatusRule* rule = FirstMatch(statuses, &StatusRule::code, code, call);
    return rule ? std::optional<ULONG>(rule->status) : std::nullopt;
}

std::optional<SIZE_T> Scenario::ReceivedFor(ULONG code, unsigned call) const {
    const ReceivedRule* rule = FirstMatch(receivedCounts, &ReceivedRule::code, code, call);
    return rule ? std::optional<SIZE_T>(rule->count) : std::nullopt;
}

const ReplyRule* Scenario::ReplyFor(ULONG code, unsigned call) const {
    return FirstMatch(replies, &ReplyRule::code, code, call);
}

bool ParseScript(const std::string& text, const std::wstring& sourceName, Scenario& scenario,
                 std::wstring& message) {
    scenario = Scenario();
    Parser parser(sourceName, scenario, message);
    return parser.Parse(text);
}

const char* DefaultScenarioText() {
    return kDefaultScenario;
}

}  // namespace winbiosim
