// The manager routines of HsaKorRpc. Each runs inside a CProcedureCall:
// ServiceLock from the first step to the last, the handle checked before any
// work. No procedure returns a status; what the operations report ends here.
#include "ProcedureCall.h"

#include "BiosSettings.h"
#include "HsaKorRpc.h"
#include "StorageAdapterControls.h"

#include <atomic>

CSensorSession* CProcedureCall::Session(const void* handle) const {
    return m_lock.Entered() ? FindSensorSession(handle) : nullptr;
}

namespace {

// Runs a unit operation on the handle's session; a null or closed handle, or
// a cell without a session, runs nothing. The operation's status ends here.
template <typename Operation>
void OnSession(SENSOR_SESSION_HANDLE hSession, Operation operation) {
    CProcedureCall call;
    if (CSensorSession* session = call.Session(hSession)) {
        static_cast<void>(operation(*session));
    }
}

// The handle is not consulted: every session gets the same answer. The
// first call in the process queries the firmware; a call turned away from
// ServiceLock during shutdown queries nothing and answers what is known.
void ReportFirmwareSetting(const std::atomic<bool> BIOS_POLICY_CACHE::*setting, LONG* pValue) {
    CProcedureCall call;
    if (call.Entered() && !BiosPolicyCache.fQueried) {
        QueryBiosSettings();
    }
    *pValue = (BiosPolicyCache.*setting) ? 1 : 0;
}

}  // namespace

void __cdecl OpenSensorSession(handle_t /*hBinding*/, SENSOR_SESSION_HANDLE* phSession) {
    CProcedureCall call;
    *phSession = call.Entered() ? CreateSensorSession() : nullptr;
}

void __cdecl CloseSensorSession(SENSOR_SESSION_HANDLE* phSession) {
    CProcedureCall call;
    if (*phSession == nullptr || !call.Entered()) {
        return;
    }
    DestroySensorSession(*phSession);
    // Null ends the context in the run time.
    *phSession = nullptr;
}

void __RPC_USER SENSOR_SESSION_HANDLE_rundown(SENSOR_SESSION_HANDLE hSession) {
    CProcedureCall call;
    if (hSession != nullptr && call.Entered()) {
        DestroySensorSession(hSession);
    }
}

void __cdecl GetOption257(SENSOR_SESSION_HANDLE hSession, LONG* pValue) {
    OnSession(hSession, [pValue](CSensorSession& session) { return session.GetOption(UNIT_OPTION_257, pValue); });
}

void __cdecl SetOption257(SENSOR_SESSION_HANDLE hSession, LONG value) {
    OnSession(hSession, [value](CSensorSession& session) { return session.SetOption(UNIT_OPTION_257, value); });
}

void __cdecl GetOption256(SENSOR_SESSION_HANDLE hSession, LONG* pValue) {
    OnSession(hSession, [pValue](CSensorSession& session) { return session.GetOption(UNIT_OPTION_256, pValue); });
}

void __cdecl SetOption256(SENSOR_SESSION_HANDLE hSession, LONG value) {
    OnSession(hSession, [value](CSensorSession& session) { return session.SetOption(UNIT_OPTION_256, value); });
}

void __cdecl GetUnitData(SENSOR_SESSION_HANDLE hSession, LONG* pSize, unsigned char** ppData) {
    OnSession(hSession, [pSize, ppData](CSensorSession& session) { return session.GetUnitData(pSize, ppData); });
}

void __cdecl DeleteAllTemplates(SENSOR_SESSION_HANDLE hSession) {
    OnSession(hSession, [](CSensorSession& session) { return session.DeleteAllTemplates(); });
}

// reserved is not passed on: the SID's own sub-authority count gives its
// length.
void __cdecl DeleteTemplatesForSid(SENSOR_SESSION_HANDLE hSession, unsigned char* sid, LONG /*reserved*/) {
    OnSession(hSession, [sid](CSensorSession& session) { return session.DeleteTemplatesForSid(sid); });
}

void __cdecl GetPredesktopAuthSetting(SENSOR_SESSION_HANDLE /*hSession*/, LONG* pValue) {
    ReportFirmwareSetting(&BIOS_POLICY_CACHE::fPredesktopAuthEnabled, pValue);
}

void __cdecl GetSingleTouchAuthSetting(SENSOR_SESSION_HANDLE /*hSession*/, LONG* pValue) {
    ReportFirmwareSetting(&BIOS_POLICY_CACHE::fSingleTouchAuthEnabled, pValue);
}
