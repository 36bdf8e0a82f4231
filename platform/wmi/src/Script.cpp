#include "Script.h"

#include <wbemcli.h>

#include <ScriptReader.h>
#include <StandIn.h>

#include <cstring>

namespace wmisim {

namespace {

constexpr fpsim::NamedValue<Step> kSteps[kStepCount] = {
    {"CoCreateInstance", Step::CoCreateInstance}, {"ConnectServer", Step::ConnectServer},
    {"CoSetProxyBlanket", Step::CoSetProxyBlanket}, {"ExecQuery", Step::ExecQuery},
    {"Next", Step::Next}, {"GetObjectText", Step::GetObjectText},
};

constexpr fpsim::HresultName kHresultNames[] = {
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

// Quoted text may hold escapes, and a token with quoted text in it is
// always positional, so that object texts can hold '='.
constexpr fpsim::QuotingRules kQuoting = {true, true};

class Parser {
public:
    Parser(const std::wstring& sourceName, Scenario& scenario, std::wstring& message)
        : m_reader(sourceName, kQuoting, message), m_scenario(scenario) {}

    bool Parse(const std::string& text) {
        return m_reader.Read(text, [this] { return ParseLine(); });
    }

private:
    bool ParseLine() {
        if (m_reader.StartDirective("instance")) {
            return ParseInstance();
        }
        if (m_reader.StartDirective("result")) {
            return ParseResult();
        }
        return m_reader.UnknownDirective();
    }

    bool ParseInstance() {
        std::string text;
        if (!m_reader.Positional("object text", text)) {
            return false;
        }
        if (m_reader.HasMore()) {
            return m_reader.Fail("instance: more than one object text (quote text with blanks)");
        }
        m_scenario.instances.push_back(fpsim::Widen(text));
        return true;
    }

    bool ParseResult() {
        ResultRule rule{};
        std::string name;
        if (!m_reader.Positional("step", name)) {
            return false;
        }
        const fpsim::NamedValue<Step>* step = nullptr;
        for (const fpsim::NamedValue<Step>& entry : kSteps) {
            step = (!step && _stricmp(name.c_str(), entry.name) == 0) ? &entry : step;
        }
        if (!step) {
            return m_reader.Fail("result: unknown step '" + name + "'");
        }
        rule.step = step->value;
        if (!m_reader.PositionalHresult(kHresultNames, rule.hr) || !m_reader.WhenKeys(rule.when)) {
            return false;
        }
        m_scenario.results.push_back(rule);
        return true;
    }

    fpsim::ScriptReader m_reader;
    Scenario& m_scenario;
};

}  // namespace

const char* StepName(Step step) {
    return kSteps[static_cast<size_t>(step)].name;
}

std::optional<HRESULT> Scenario::ResultFor(Step step, unsigned call) const {
    const ResultRule* rule = fpsim::FirstMatchingRule(results, &ResultRule::step, step, call);
    return rule ? std::optional<HRESULT>(rule->hr) : std::nullopt;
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
