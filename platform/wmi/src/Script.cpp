#include "Script.h"

#include <wbemcli.h>

#include <StandIn.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wmisim {

namespace {

struct StepEntry {
    Step step;
    const char* name;
};

constexpr StepEntry kSteps[kStepCount] = {
    {Step::CoCreateInstance, "CoCreateInstance"}, {Step::ConnectServer, "ConnectServer"},
    {Step::CoSetProxyBlanket, "CoSetProxyBlanket"}, {Step::ExecQuery, "ExecQuery"},
    {Step::Next, "Next"}, {Step::GetObjectText, "GetObjectText"},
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
    {"E_NOINTERFACE", E_NOINTERFACE},
    {"E_ACCESSDENIED", E_ACCESSDENIED},
    {"E_OUTOFMEMORY", E_OUTOFMEMORY},
    {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG},
    {"RPC_E_DISCONNECTED", RPC_E_DISCONNECTED},
    {"WBEM_S_TIMEDOUT", static_cast<HRESULT>(WBEM_S_TIMEDOUT)},
    {"WBEM_E_FAILED", static_cast<HRESULT>(WBEM_E_FAILED)},
    {"WBEM_E_NOT_FOUND", static_cast<HRESULT>(WBEM_E_NOT_FOUND)},
    {"WBEM_E_ACCESS_DENIED", static_cast<HRESULT>(WBEM_E_ACCESS_DENIED)},
    {"WBEM_E_OUT_OF_MEMORY", static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY)},
    {"WBEM_E_INVALID_NAMESPACE", static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)},
    {"WBEM_E_INVALID_CLASS", static_cast<HRESULT>(WBEM_E_INVALID_CLASS)},
    {"WBEM_E_INVALID_QUERY", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
    {"WBEM_E_TRANSPORT_FAILURE", static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE)},
};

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
    bool Fail(const std::string& what) {
        m_message = m_sourceName + L":" + std::to_wstring(m_line) + L": " + fpsim::Widen(what);
        return false;
    }

    // Quoted text: "\\", "\"", "\n", "\r" and "\t" are the only escapes.
    bool Quoted(const std::string& line, size_t& i, std::string& out) {
        for (++i; i < line.size(); ++i) {
            if (line[i] == '"') {
                ++i;
                return true;
            }
            if (line[i] != '\\') {
                out.push_back(line[i]);
                continue;
            }
            if (++i >= line.size()) {
                break;
            }
            static const char kEscapes[] = "\\\\\"\"n\nr\rt\t";
            const char* found = nullptr;
            for (const char* e = kEscapes; *e && !found; e += 2) {
                found = *e == line[i] ? e : nullptr;
            }
            if (!found) {
                return Fail(std::string("unknown escape '\\") + line[i] + "'");
            }
            out.push_back(found[1]);
        }
        return Fail("unterminated quoted text");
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
            bool quoted = false;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                if (line[i] == '"') {
                    quoted = true;
                    if (!Quoted(line, i, raw)) {
                        return false;
                    }
                } else {
                    raw.push_back(line[i++]);
                }
            }
            Token token;
            size_t equals = raw.find('=');
            bool keyed = !quoted && equals != std::string::npos && equals > 0;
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
        const Token& head = m_tokens.front();
        m_next = 1;
        if (head.key.empty() && head.value == "instance") {
            m_directive = "instance";
            return ParseInstance();
        }
        if (head.key.empty() && head.value == "result") {
            m_directive = "result";
            return ParseResult();
        }
        return Fail("unknown directive '" + (head.key.empty() ? head.value : head.key + "=" + head.value) + "'");
    }

    bool Positional(const char* what, std::string& value) {
        if (m_next >= m_tokens.size() || !m_tokens[m_next].key.empty()) {
            return Fail(std::string(m_directive) + ": missing " + what);
        }
        value = m_tokens[m_next++].value;
        return true;
    }

    bool Number(const std::string& text, const char* what, unsigned long long& value) {
        char* end = nullptr;
        int base = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
        // strtoull itself would take a sign or blanks, also after "0x".
        const char* digits = text.c_str() + (base == 16 ? 2 : 0);
        const bool startsWithDigit =
            base == 16 ? isxdigit(static_cast<unsigned char>(*digits)) : isdigit(static_cast<unsigned char>(*digits));
        errno = 0;
        value = std::strtoull(digits, &end, base);
        if (!startsWithDigit || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
            return Fail(std::string(m_directive) + ": bad " + what + " '" + text + "'");
        }
        return true;
    }

    bool ParseInstance() {
        std::string text;
        if (!Positional("object text", text)) {
            return false;
        }
        if (m_next < m_tokens.size()) {
            return Fail("instance: more than one object text (quote text with blanks)");
        }
        m_scenario.instances.push_back(fpsim::Widen(text));
        return true;
    }

    bool ParseResult() {
        ResultRule rule{};
        std::string name;
        std::string hrText;
        if (!Positional("step", name)) {
            return false;
        }
        const StepEntry* step = nullptr;
        for (const StepEntry& entry : kSteps) {
            step = (!step && _stricmp(name.c_str(), entry.name) == 0) ? &entry : step;
        }
        if (!step) {
            return Fail("result: unknown step '" + name + "'");
        }
        rule.step = step->step;
        if (!Positional("result", hrText) || !Hresult(hrText, rule.hr)) {
            return false;
        }
        for (; m_next < m_tokens.size(); ++m_next) {
            if (!When(m_tokens[m_next], rule.when)) {
                return false;
            }
        }
        m_scenario.results.push_back(rule);
        return true;
    }

    bool Hresult(const std::string& text, HRESULT& hr) {
        for (const HresultName& known : kHresultNames) {
            if (_stricmp(text.c_str(), known.name) == 0) {
                hr = known.value;
                return true;
            }
        }
        unsigned long long value = 0;
        if (!Number(text, "result", value)) {
            return false;
        }
        hr = static_cast<HRESULT>(static_cast<ULONG>(value));
        return true;
    }

    bool When(const Token& token, CallSelector& when) {
        static const struct {
            const char* key;
            CallSelector::Kind kind;
        } kKinds[] = {{"call", CallSelector::Kind::Nth},
                      {"first", CallSelector::Kind::First},
                      {"from", CallSelector::Kind::From}};
        if (token.key.empty()) {
            return Fail("result: unexpected '" + token.value + "'");
        }
        for (const auto& kind : kKinds) {
            if (token.key != kind.key) {
                continue;
            }
            unsigned long long n = 0;
            if (!Number(token.value, kind.key, n)) {
                return false;
            }
            if (n == 0) {
                return Fail(std::string("result: ") + kind.key + " counts from 1");
            }
            if (when.kind != CallSelector::Kind::Every) {
                return Fail("result: only one of call=, first=, from=");
            }
            when.kind = kind.kind;
            when.n = static_cast<unsigned>(n);
            return true;
        }
        return Fail("result: unknown key '" + token.key + "'");
    }

    const std::wstring& m_sourceName;
    Scenario& m_scenario;
    std::wstring& m_message;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    unsigned m_line = 0;
    const char* m_directive = "";
};

}  // namespace

const char* StepName(Step step) {
    return kSteps[static_cast<size_t>(step)].name;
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

std::optional<HRESULT> Scenario::ResultFor(Step step, unsigned call) const {
    for (const ResultRule& rule : results) {
        if (rule.step == step && rule.when.Matches(call)) {
            return rule.hr;
        }
    }
    return std::nullopt;
}

bool ParseScript(const std::string& text, const std::wstring& sourceName, Scenario& scenario,
                 std::wstring& message) {
    scenario = Scenario();
    Parser parser(sourceName, scenario, message);
    if (!parser.Parse(text)) {
        scenario = Scenario();
        return false;
    }
    return true;
}

}  // namespace wmisim
