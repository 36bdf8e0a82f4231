// The firmware settings that a script publishes, the failures it scripts,
// and the parser that builds them.
#pragma once

#include <windows.h>

#include <ScriptReader.h>

#include <optional>
#include <string>
#include <vector>

namespace wmisim {

// The steps of a client's query that a script can make fail, in the order a
// client takes them.
enum class Step {
    CoCreateInstance,   // IClassFactory::CreateInstance of the locator
    ConnectServer,      // IWbemLocator::ConnectServer
    CoSetProxyBlanket,  // IClientSecurity::SetBlanket of the services object
    ExecQuery,          // IWbemServices::ExecQuery
    Next,               // IEnumWbemClassObject::Next
    GetObjectText,      // IWbemClassObject::GetObjectText
};
constexpr size_t kStepCount = 6;

const char* StepName(Step step);

using fpsim::CallSelector;

struct ResultRule {
    Step step;
    HRESULT hr;
    CallSelector when;
};

struct Scenario {
    // The object texts of the published instances, in script order.
    std::vector<std::wstring> instances;
    std::vector<ResultRule> results;

    // First matching rule in script order, if any.
    std::optional<HRESULT> ResultFor(Step step, unsigned call) const;
};

// Parses script text (UTF-8). On failure returns false and sets message to
// "<sourceName>:<line>: <what is wrong>".
bool ParseScript(const std::string& text, const std::wstring& sourceName, Scenario& scenario,
                 std::wstring& message);

}  // namespace wmisim
