// The simulated Windows Biometric Framework: units, sessions, locks, the
// storage adapter's private controls and a template store, all following the
// scenario of the configured script, with one journal line per call.
#include <windows.h>
#include <winbio.h>

#include <sddl.h>

#include <wil/resource.h>

#include "Environment.h"
#include "Script.h"
#include "StorageAdapterControls.h"
#include "WinBioSim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace winbiosim {
namespace {

const wchar_t kDefaultSourceName[] = L"<default scenario>";

struct Session {
    WINBIO_SESSION_FLAGS flags;
};

class Simulation {
public:
    SRWLOCK lock = SRWLOCK_INIT;
    bool broken = false;
    Scenario scenario;
    std::map<WINBIO_SESSION_HANDLE, Session> sessions;
    std::map<WINBIO_UNIT_ID, WINBIO_SESSION_HANDLE> locks;
    unsigned calls[kApiCount] = {};
    std::map<ULONG, unsigned> controlCalls;
    // Survives reloads: memory handed out stays the caller's to free.
    std::set<void*> allocations;

    // Loads the configured script when its path, content or time changed;
    // gives the journal configured at this moment.
    void Refresh(std::wstring& journal) {
        ScriptIdentity identity;
        const bool readable = Configuration().CurrentScript(identity, &journal);
        const std::wstring& path = identity.path;
        if (m_loaded && identity == m_identity) {
            return;
        }
        m_loaded = true;
        m_identity = identity;
        ResetState();
        JournalLine line("WinBioSimScript");
        line.Add("pid", GetCurrentProcessId());
        std::wstring message;
        if (!readable) {
            message = UnreadableScriptMessage(identity);
        } else if (!ParseScript(path.empty() ? DefaultScenarioText() : identity.content,
                                path.empty() ? kDefaultSourceName : path, scenario, message)) {
        } else {
            line.Add("status", path.empty() ? "default" : "loaded");
            if (!path.empty()) {
                line.Add("path", Narrow(path));
            }
            AppendToJournalFile(journal, line.Text());
            return;
        }
        broken = true;
        scenario = Scenario();
        line.Add("status", "error").Add("message", Narrow(message));
        AppendToJournalFile(journal, line.Text());
    }

    bool HasUnit(WINBIO_UNIT_ID unit) const {
        return std::any_of(scenario.units.begin(), scenario.units.end(),
                           [unit](const WINBIO_UNIT_SCHEMA& schema) { return schema.UnitId == unit; });
    }

    WINBIO_SESSION_HANDLE NewSession(WINBIO_SESSION_FLAGS flags) {
        WINBIO_SESSION_HANDLE handle = m_nextHandle++;
        sessions[handle] = Session{flags};
        return handle;
    }

    const Session* FindSession(WINBIO_SESSION_HANDLE handle) const {
        auto found = sessions.find(handle);
        return found == sessions.end() ? nullptr : &found->second;
    }

    void* Allocate(size_t size) {
        void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
        if (memory) {
            allocations.insert(memory);
        }
        return memory;
    }

private:
    void ResetState() {
        broken = false;
        scenario = Scenario();
        sessions.clear();
        locks.clear();
        std::fill(std::begin(calls), std::end(calls), 0u);
        controlCalls.clear();
        m_nextHandle = 1;
    }

    bool m_loaded = false;
    ScriptIdentity m_identity;
    WINBIO_SESSION_HANDLE m_nextHandle = 1;
};

Simulation& Sim() {
    static Simulation simulation;
    return simulation;
}

// One simulated call: takes the simulation's lock, refreshes the script,
// numbers the call, waits where the script says so, and journals the call
// when it ends.
class Call {
public:
    explicit Call(Api api) : m_line(ApiName(api)) {
        Simulation& sim = Sim();
        AcquireSRWLockExclusive(&sim.lock);
        sim.Refresh(m_journal);
        if (m_journal.empty()) {
            m_line.Mute();
        }
        m_number = ++sim.calls[static_cast<size_t>(api)];
        m_line.Add("pid", GetCurrentProcessId()).Add("call", m_number);
        if (sim.broken) {
            m_preempt = WINBIOSIM_E_BAD_SCRIPT;
            return;
        }
        if (sim.scenario.ReenrolsAt(api, m_number)) {
            sim.scenario.templates = sim.scenario.enrolled;
            m_line.Add("reenrolled", sim.scenario.templates.size());
        }
        m_scripted = sim.scenario.ResultFor(api, m_number);
        if (m_scripted && FAILED(*m_scripted)) {
            m_preempt = *m_scripted;
        }
        if (const BlockRule* rule = sim.scenario.BlockFor(api, m_number)) {
            BlockRule copy = *rule;
            // Other calls go on while this one waits.
            ReleaseSRWLockExclusive(&sim.lock);
            Block(api, copy);
            AcquireSRWLockExclusive(&sim.lock);
        }
    }

    ~Call() {
        AppendToJournalFile(m_journal, m_line.Text());
        ReleaseSRWLockExclusive(&Sim().lock);
    }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    JournalLine& Line() { return m_line; }
    Simulation& Sim() { return winbiosim::Sim(); }

    // A bad script or a scripted failure: the call does nothing else.
    bool Preempted(HRESULT& hr) const {
        hr = m_preempt;
        return FAILED(m_preempt);
    }

    // The call's own result, with a scripted success code in place of S_OK.
    HRESULT Done(HRESULT hr) {
        if (SUCCEEDED(hr) && m_scripted) {
            hr = *m_scripted;
        }
        m_line.AddHr(hr);
        return hr;
    }

private:
    void Block(Api api, const BlockRule& rule) {
        std::wstring name = std::wstring(WINBIOSIM_EVENT_PREFIX) + rule.eventName;
        wil::unique_handle entered(CreateEventW(nullptr, TRUE, FALSE, (name + WINBIOSIM_ENTERED_SUFFIX).c_str()));
        wil::unique_handle release(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        JournalLine line("WinBioSimBlock");
        line.Add("pid", GetCurrentProcessId())
            .Add("function", ApiName(api))
            .Add("call", m_number)
            .Add("event", Narrow(rule.eventName));
        AppendToJournalFile(m_journal, JournalLine(line).Add("state", "entered").Text());
        if (entered) {
            SetEvent(entered.get());
        }
        DWORD wait = release ? WaitForSingleObject(release.get(), rule.timeoutMs) : WAIT_FAILED;
        AppendToJournalFile(m_journal, line.Add("state", wait == WAIT_OBJECT_0 ? "released" : "timeout").Text());
    }

    // Where this call's lines go: the journal configured when it began.
    std::wstring m_journal;
    JournalLine m_line;
    unsigned m_number = 0;
    std::optional<HRESULT> m_scripted;
    HRESULT m_preempt = S_OK;
};

std::string SidText(const void* sid) {
    wil::unique_hlocal text;
    if (!ConvertSidToStringSidW(const_cast<PSID>(sid), reinterpret_cast<LPWSTR*>(text.put()))) {
        return "invalid";
    }
    return Narrow(static_cast<const wchar_t*>(text.get()));
}

// Journals the identity and tells whether it is well formed; for a SID
// identity, sid receives its bytes.
bool DescribeIdentity(JournalLine& line, const WINBIO_IDENTITY& identity, std::vector<UCHAR>& sid) {
    switch (identity.Type) {
    case WINBIO_ID_TYPE_WILDCARD:
        line.Add("identity", "wildcard").AddHex("wildcard", identity.Value.Wildcard);
        return identity.Value.Wildcard == WINBIO_IDENTITY_WILDCARD;
    case WINBIO_ID_TYPE_SID: {
        ULONG size = identity.Value.AccountSid.Size;
        const UCHAR* data = identity.Value.AccountSid.Data;
        line.Add("identity", "sid").Add("sidsize", size);
        bool fits = size <= SECURITY_MAX_SID_SIZE;
        bool valid = fits && IsValidSid(const_cast<UCHAR*>(data)) && GetLengthSid(const_cast<UCHAR*>(data)) == size;
        line.Add("sid", valid ? SidText(data) : std::string("invalid"));
        if (fits) {
            bool tailZero = std::all_of(data + size, data + SECURITY_MAX_SID_SIZE, [](UCHAR b) { return b == 0; });
            line.Add("sidtail", tailZero ? "zero" : "nonzero");
        }
        if (valid) {
            sid.assign(data, data + size);
        }
        return valid;
    }
    case WINBIO_ID_TYPE_NULL:
        line.Add("identity", "null");
        return false;
    case WINBIO_ID_TYPE_GUID:
        line.Add("identity", "guid");
        return false;
    default:
        line.Add("identity", "type" + std::to_string(identity.Type));
        return false;
    }
}

bool ValidSubFactor(WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    return subFactor == WINBIO_SUBTYPE_ANY ||
           (subFactor >= WINBIO_ANSI_381_POS_RH_THUMB && subFactor <= WINBIO_ANSI_381_POS_LH_LITTLE_FINGER);
}

// Session and unit checks shared by the calls that name both.
HRESULT CheckSessionAndUnit(const Simulation& sim, WINBIO_SESSION_HANDLE session, WINBIO_UNIT_ID unit) {
    if (!sim.FindSession(session)) {
        return E_HANDLE;
    }
    return sim.HasUnit(unit) ? S_OK : WINBIO_E_INVALID_UNIT;
}

ULONG ReadUlong(const UCHAR* p) {
    ULONG value;
    memcpy(&value, p, sizeof(value));
    return value;
}

void WriteUlong(std::vector<UCHAR>& bytes, ULONG value) {
    const UCHAR* p = reinterpret_cast<const UCHAR*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(value));
}

// The adapter's model of one control: checks the layout, then computes the
// reply and status. Returns an empty text when the layout is sound.
struct AdapterAnswer {
    std::string layoutProblem;
    std::vector<UCHAR> reply;
    ULONG status = 0;
};

AdapterAnswer AnswerControl(Simulation& sim, ULONG code, const UCHAR* send, SIZE_T sendSize, SIZE_T receiveSize) {
    AdapterAnswer answer;
    auto problem = [&answer](const char* text) {
        answer.layoutProblem = text;
        return answer;
    };
    const ULONG kUnknownSelectorStatus = 1;
    switch (code) {
    case CTL_GET_UNIT_OPTION: {
        if (sendSize != UNIT_OPTION_GET_SEND_SIZE) {
            return problem("send-size");
        }
        if (receiveSize != UNIT_OPTION_GET_RECEIVE_SIZE) {
            return problem("receive-size");
        }
        auto option = sim.scenario.options.find(ReadUlong(send));
        if (option == sim.scenario.options.end()) {
            answer.status = kUnknownSelectorStatus;
            return answer;
        }
        WriteUlong(answer.reply, 1);
        answer.reply.insert(answer.reply.end(), {option->second, 0, 0, 0});
        return answer;
    }
    case CTL_SET_UNIT_OPTION: {
        if (sendSize != UNIT_OPTION_SET_SEND_SIZE) {
            return problem("send-size");
        }
        if (receiveSize != UNIT_OPTION_SET_RECEIVE_SIZE) {
            return problem("receive-size");
        }
        if (ReadUlong(send + 4) != 1) {
            return problem("send-word1");
        }
        if (send[9] != 0 || send[10] != 0 || send[11] != 0) {
            return problem("send-padding");
        }
        if (sim.scenario.options.count(ReadUlong(send)) == 0) {
            answer.status = kUnknownSelectorStatus;
            return answer;
        }
        WriteUlong(answer.reply, 0);
        return answer;
    }
    case CTL_GET_UNIT_DATA: {
        if (sendSize != UNIT_DATA_SEND_SIZE) {
            return problem("send-size");
        }
        if (ReadUlong(send) != 1) {
            return problem("send-word0");
        }
        if (receiveSize == 0) {
            return problem("receive-size");
        }
        if (receiveSize == UNIT_DATA_LENGTH_RECEIVE_SIZE) {
            WriteUlong(answer.reply, static_cast<ULONG>(sim.scenario.unitData.size()));
        } else {
            answer.reply = sim.scenario.unitData;
        }
        return answer;
    }
    default:
        return answer;
    }
}

// A successful set changes the option that the adapter holds.
void ApplyControl(Simulation& sim, ULONG code, const UCHAR* send) {
    if (code == CTL_SET_UNIT_OPTION) {
        auto option = sim.scenario.options.find(ReadUlong(send));
        if (option != sim.scenario.options.end()) {
            option->second = send[UNIT_OPTION_SET_VALUE_OFFSET];
        }
    }
}

bool KnownControl(ULONG code) {
    return code == CTL_GET_UNIT_OPTION || code == CTL_SET_UNIT_OPTION || code == CTL_GET_UNIT_DATA;
}

// The receive buffer as the caller prepared it; worth journalling only for the
// small fixed-layout buffers.
constexpr SIZE_T kJournalledReceivePreset = 16;

}  // namespace
}  // namespace winbiosim

using winbiosim::Api;
using winbiosim::Call;

extern "C" {

HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                        SIZE_T* UnitCount) {
    Call call(Api::EnumBiometricUnits);
    call.Line().Add("factor", Factor);
    HRESULT hr;
    if (!UnitSchemaArray || !UnitCount) {
        return call.Done(E_POINTER);
    }
    *UnitSchemaArray = nullptr;
    *UnitCount = 0;
    if (call.Preempted(hr)) {
        return call.Done(hr);
    }
    std::vector<WINBIO_UNIT_SCHEMA> matching;
    std::string ids;
    for (const WINBIO_UNIT_SCHEMA& unit : call.Sim().scenario.units) {
        if (unit.BiometricFactor & Factor) {
            matching.push_back(unit);
            ids += (ids.empty() ? "" : ",") + std::to_string(unit.UnitId);
        }
    }
    call.Line().Add("count", matching.size()).Add("units", ids.empty() ? std::string("-") : ids);
    if (!matching.empty()) {
        void* array = call.Sim().Allocate(matching.size() * sizeof(WINBIO_UNIT_SCHEMA));
        if (!array) {
            return call.Done(E_OUTOFMEMORY);
        }
        memcpy(array, matching.data(), matching.size() * sizeof(WINBIO_UNIT_SCHEMA));
        *UnitSchemaArray = static_cast<WINBIO_UNIT_SCHEMA*>(array);
        *UnitCount = matching.size();
    }
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioFree(PVOID Address) {
    Call call(Api::Free);
    auto& allocations = call.Sim().allocations;
    bool known = allocations.count(Address) != 0;
    call.Line().Add("address", Address == nullptr ? "null" : known ? "ours" : "unknown");
    HRESULT hr;
    if (call.Preempted(hr)) {
        return call.Done(hr);
    }
    if (!known) {
        return call.Done(Address ? E_INVALIDARG : E_POINTER);
    }
    allocations.erase(Address);
    HeapFree(GetProcessHeap(), 0, Address);
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor, WINBIO_POOL_TYPE PoolType,
                                 WINBIO_SESSION_FLAGS Flags, WINBIO_UNIT_ID* UnitArray, SIZE_T UnitCount,
                                 GUID* DatabaseId, WINBIO_SESSION_HANDLE* SessionHandle) {
    Call call(Api::OpenSession);
    call.Line()
        .Add("factor", Factor)
        .Add("pool", PoolType)
        .Add("flags", Flags)
        .Add("unitarray", UnitArray ? "set" : "null")
        .Add("unitcount", UnitCount)
        .Add("db", DatabaseId == nullptr ? "null" : DatabaseId == WINBIO_DB_DEFAULT ? "default" : "other");
    if (!SessionHandle) {
        return call.Done(E_POINTER);
    }
    *SessionHandle = 0;
    HRESULT hr;
    if (call.Preempted(hr)) {
        return call.Done(hr);
    }
    if (Factor != WINBIO_TYPE_FINGERPRINT) {
        return call.Done(WINBIO_E_UNSUPPORTED_FACTOR);
    }
    bool systemPool = PoolType == WINBIO_POOL_SYSTEM && UnitArray == nullptr && UnitCount == 0;
    bool knownFlags = (Flags & ~(WINBIO_FLAG_RAW | WINBIO_FLAG_MAINTENANCE)) == 0;
    if (!systemPool || !knownFlags || (DatabaseId != nullptr && DatabaseId != WINBIO_DB_DEFAULT)) {
        return call.Done(E_INVALIDARG);
    }
    *SessionHandle = call.Sim().NewSession(Flags);
    call.Line().Add("session", *SessionHandle);
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle) {
    Call call(Api::CloseSession);
    call.Line().Add("session", SessionHandle);
    HRESULT hr;
    if (call.Preempted(hr)) {
        return call.Done(hr);
    }
    auto& sim = call.Sim();
    if (!sim.sessions.erase(SessionHandle)) {
        return call.Done(E_HANDLE);
    }
    for (auto lock = sim.locks.begin(); lock != sim.locks.end();) {
        lock = lock->second == SessionHandle ? sim.locks.erase(lock) : std::next(lock);
    }
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
    Call call(Api::LockUnit);
    call.Line().Add("session", SessionHandle).Add("unit", UnitId);
    HRESULT hr;
    if (call.Preempted(hr) || FAILED(hr = winbiosim::CheckSessionAndUnit(call.Sim(), SessionHandle, UnitId))) {
        return call.Done(hr);
    }
    auto holder = call.Sim().locks.find(UnitId);
    if (holder != call.Sim().locks.end() && holder->second != SessionHandle) {
        return call.Done(WINBIO_E_DEVICE_BUSY);
    }
    call.Sim().locks[UnitId] = SessionHandle;
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
    Call call(Api::UnlockUnit);
    call.Line().Add("session", SessionHandle).Add("unit", UnitId);
    HRESULT hr;
    if (call.Preempted(hr) || FAILED(hr = winbiosim::CheckSessionAndUnit(call.Sim(), SessionHandle, UnitId))) {
        return call.Done(hr);
    }
    auto holder = call.Sim().locks.find(UnitId);
    if (holder == call.Sim().locks.end() || holder->second != SessionHandle) {
        return call.Done(WINBIO_E_LOCK_VIOLATION);
    }
    call.Sim().locks.erase(holder);
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                           WINBIO_COMPONENT Component, ULONG ControlCode, PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                           SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
    Call call(Api::ControlUnitPrivileged);
    auto& sim = call.Sim();
    unsigned codeCall = ++sim.controlCalls[ControlCode];
    auto& line = call.Line();
    line.Add("session", SessionHandle)
        .Add("unit", UnitId)
        .Add("component", Component)
        .AddHex("code", ControlCode)
        .Add("codecall", codeCall)
        .Add("sendsize", SendBufferSize)
        .AddBytes("send", SendBuffer ? SendBuffer : nullptr, SendBuffer ? SendBufferSize : 0)
        .Add("recvsize", ReceiveBufferSize);
    if (ReceiveBuffer && ReceiveBufferSize <= winbiosim::kJournalledReceivePreset) {
        line.AddBytes("recvin", ReceiveBuffer, ReceiveBufferSize);
    }
    if ((!SendBuffer && SendBufferSize) || (!ReceiveBuffer && ReceiveBufferSize) || !ReceiveDataSize ||
        !OperationStatus) {
        return call.Done(E_POINTER);
    }
    line.Add("statusin", *OperationStatus);
    *ReceiveDataSize = 0;
    HRESULT hr;
    if (call.Preempted(hr) || FAILED(hr = winbiosim::CheckSessionAndUnit(sim, SessionHandle, UnitId))) {
        return call.Done(hr);
    }
    if ((sim.FindSession(SessionHandle)->flags & WINBIO_FLAG_MAINTENANCE) == 0) {
        return call.Done(E_ACCESSDENIED);
    }
    auto holder = sim.locks.find(UnitId);
    if (holder == sim.locks.end() || holder->second != SessionHandle) {
        return call.Done(WINBIO_E_LOCK_VIOLATION);
    }
    if (Component != WINBIO_COMPONENT_STORAGE || !winbiosim::KnownControl(ControlCode)) {
        return call.Done(WINBIO_E_INVALID_CONTROL_CODE);
    }
    winbiosim::AdapterAnswer answer =
        winbiosim::AnswerControl(sim, ControlCode, SendBuffer, SendBufferSize, ReceiveBufferSize);
    line.Add("layout", answer.layoutProblem.empty() ? std::string("ok") : answer.layoutProblem);
    if (!answer.layoutProblem.empty()) {
        return call.Done(E_INVALIDARG);
    }
    if (const winbiosim::ReplyRule* reply = sim.scenario.ReplyFor(ControlCode, codeCall)) {
        answer.reply = reply->bytes;
    }
    ULONG status = sim.scenario.StatusFor(ControlCode, codeCall).value_or(answer.status);
    if (status == 0) {
        winbiosim::ApplyControl(sim, ControlCode, SendBuffer);
    }
    SIZE_T received = std::min<SIZE_T>(answer.reply.size(), ReceiveBufferSize);
    received = sim.scenario.ReceivedFor(ControlCode, codeCall).value_or(received);
    SIZE_T written = std::min({received, answer.reply.size(), ReceiveBufferSize});
    std::copy_n(answer.reply.begin(), written, ReceiveBuffer);
    *ReceiveDataSize = received;
    *OperationStatus = status;
    line.Add("status", status).Add("received", received).AddBytes("recv", ReceiveBuffer, written);
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                    WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
    Call call(Api::DeleteTemplate);
    auto& sim = call.Sim();
    call.Line().Add("session", SessionHandle).Add("unit", UnitId);
    std::vector<UCHAR> sid;
    bool wellFormed = Identity && winbiosim::DescribeIdentity(call.Line(), *Identity, sid);
    call.Line().Add("subfactor", SubFactor);
    HRESULT hr;
    if (!Identity) {
        return call.Done(E_POINTER);
    }
    if (call.Preempted(hr) || FAILED(hr = winbiosim::CheckSessionAndUnit(sim, SessionHandle, UnitId))) {
        return call.Done(hr);
    }
    if (!wellFormed || !winbiosim::ValidSubFactor(SubFactor)) {
        return call.Done(E_INVALIDARG);
    }
    bool wildcard = Identity->Type == WINBIO_ID_TYPE_WILDCARD;
    auto& templates = sim.scenario.templates;
    size_t before = templates.size();
    templates.erase(std::remove_if(templates.begin(), templates.end(),
                                   [&](const winbiosim::TemplateRecord& record) {
                                       return record.unit == UnitId && (wildcard || record.sid == sid) &&
                                              (SubFactor == WINBIO_SUBTYPE_ANY || record.subFactor == SubFactor);
                                   }),
                    templates.end());
    size_t deleted = before - templates.size();
    call.Line().Add("deleted", deleted).Add("remaining", templates.size());
    return call.Done(deleted ? S_OK : WINBIO_E_UNKNOWN_ID);
}

HRESULT WINAPI WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                     WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                     SIZE_T* SubFactorCount) {
    Call call(Api::EnumEnrollments);
    auto& sim = call.Sim();
    call.Line().Add("session", SessionHandle).Add("unit", UnitId);
    std::vector<UCHAR> sid;
    bool wellFormed = Identity && winbiosim::DescribeIdentity(call.Line(), *Identity, sid);
    if (!Identity || !SubFactorArray || !SubFactorCount) {
        return call.Done(E_POINTER);
    }
    *SubFactorArray = nullptr;
    *SubFactorCount = 0;
    HRESULT hr;
    if (call.Preempted(hr) || FAILED(hr = winbiosim::CheckSessionAndUnit(sim, SessionHandle, UnitId))) {
        return call.Done(hr);
    }
    if (!wellFormed || Identity->Type != WINBIO_ID_TYPE_SID) {
        return call.Done(E_INVALIDARG);
    }
    std::vector<WINBIO_BIOMETRIC_SUBTYPE> subFactors;
    for (const winbiosim::TemplateRecord& record : sim.scenario.templates) {
        if (record.unit == UnitId && record.sid == sid) {
            subFactors.push_back(record.subFactor);
        }
    }
    std::sort(subFactors.begin(), subFactors.end());
    std::string list;
    for (WINBIO_BIOMETRIC_SUBTYPE subFactor : subFactors) {
        list += (list.empty() ? "" : ",") + std::to_string(subFactor);
    }
    call.Line().Add("count", subFactors.size()).Add("subfactors", list.empty() ? std::string("-") : list);
    if (subFactors.empty()) {
        return call.Done(WINBIO_E_UNKNOWN_ID);
    }
    void* array = sim.Allocate(subFactors.size());
    if (!array) {
        return call.Done(E_OUTOFMEMORY);
    }
    memcpy(array, subFactors.data(), subFactors.size());
    *SubFactorArray = static_cast<WINBIO_BIOMETRIC_SUBTYPE*>(array);
    *SubFactorCount = subFactors.size();
    return call.Done(S_OK);
}

HRESULT WINAPI WinBioSimCheckScript(LPCWSTR ScriptPath, LPWSTR Message, SIZE_T MessageCapacity) {
    std::wstring message;
    winbiosim::ScriptIdentity identity;
    winbiosim::Scenario scenario;
    bool sound = false;
    if (!ScriptPath) {
        message = L"no script path";
    } else if (!winbiosim::ReadScript(ScriptPath, identity)) {
        message = winbiosim::UnreadableScriptMessage(identity);
    } else {
        sound = winbiosim::ParseScript(identity.content, ScriptPath, scenario, message);
    }
    if (Message && MessageCapacity > 0) {
        wcsncpy_s(Message, MessageCapacity, message.c_str(), _TRUNCATE);
    }
    return sound ? S_OK : WINBIOSIM_E_BAD_SCRIPT;
}

}  // extern "C"
