// The scenario that a script describes, and the parser that builds it.
#pragma once

#include <windows.h>
#include <winbio.h>

#include <ScriptReader.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace winbiosim {

// The framework functions that a script can aim a rule at.
enum class Api {
    EnumBiometricUnits,
    Free,
    OpenSession,
    CloseSession,
    LockUnit,
    UnlockUnit,
    ControlUnitPrivileged,
    DeleteTemplate,
    EnumEnrollments,
};
constexpr size_t kApiCount = 9;

// "WinBioOpenSession" for Api::OpenSession.
const char* ApiName(Api api);

using fpsim::CallSelector;

struct ResultRule {
    Api api;
    HRESULT hr;
    CallSelector when;
};

struct BlockRule {
    Api api;
    std::wstring eventName;
    DWORD timeoutMs;
    CallSelector when;
};

// Rules on the adapter's answer to one control code; calls are counted per
// control code.
struct StatusRule {
    ULONG code;
    ULONG status;
    CallSelector when;
};

struct ReceivedRule {
    ULONG code;
    SIZE_T count;
    CallSelector when;
};

struct ReplyRule {
    ULONG code;
    std::vector<UCHAR> bytes;
    CallSelector when;
};

// At a matching call the store holds again the templates that the script
// declares, before the call does its own work.
struct ReenrolRule {
    Api api;
    CallSelector when;
};

struct TemplateRecord {
    WINBIO_UNIT_ID unit;
    std::vector<UCHAR> sid;
    WINBIO_BIOMETRIC_SUBTYPE subFactor;
};

struct Scenario {
    std::vector<WINBIO_UNIT_SCHEMA> units;
    std::map<ULONG, UCHAR> options;
    std::vector<UCHAR> unitData;
    // The store: what the calls see and change.
    std::vector<TemplateRecord> templates;
    // The templates as the script declares them, for re-enrolment.
    std::vector<TemplateRecord> enrolled;
    std::vector<ReenrolRule> reenrolments;
    std::vector<ResultRule> results;
    std::vector<BlockRule> blocks;
    std::vector<StatusRule> statuses;
    std::vector<ReceivedRule> receivedCounts;
    std::vector<ReplyRule> replies;

    // First matching rule in script order, if any.
    std::optional<HRESULT> ResultFor(Api api, unsigned call) const;
    const BlockRule* BlockFor(Api api, unsigned call) const;
    std::optional<ULONG> StatusFor(ULONG code, unsigned call) const;
    std::optional<SIZE_T> ReceivedFor(ULONG code, unsigned call) const;
    const ReplyRule* ReplyFor(ULONG code, unsigned call) const;
    bool ReenrolsAt(Api api, unsigned call) const;
};

// Parses script text (UTF-8). On failure returns false and sets message to
// "<sourceName>:<line>: <what is wrong>".
bool ParseScript(const std::string& text, const std::wstring& sourceName, Scenario& scenario,
                 std::wstring& message);

// The scenario used when no script is configured; also what "use default"
// brings into a script.
const char* DefaultScenarioText();

}  // namespace winbiosim
