// A client's session on the fingerprint unit: the unit chosen when the
// session is opened, and the biometric session that each operation opens
// and closes around its own work.
#pragma once

#include <windows.h>
#include <winbio.h>

#include <wil/resource.h>

#include "UnitChoice.h"

class CSensorSession {
public:
    CSensorSession();
    CSensorSession(const CSensorSession&) = delete;
    CSensorSession& operator=(const CSensorSession&) = delete;

    // Enumerates the fingerprint units once and keeps the one that the
    // unit-choice rule (UnitChoice.h) serves. Called once, right after
    // construction.
    void ChooseUnit();

    // The per-operation bracket; called only with m_cs held. maintenance
    // opens the biometric session for maintenance and locks the unit.
    void OpenUnitSession(bool maintenance);
    void CloseUnitSession(bool maintenance);

    // Closes whatever biometric session a failed close left open, unlocking
    // the unit first on an enumerated session; results are not consulted.
    // Called before an operation opens its own and when the session itself
    // is destroyed.
    void CloseLeftoverUnitSession();

    // The unit's private controls (UnitControls.cpp). Each does nothing on a
    // session whose enumeration failed; the result never reaches a client.
    // GetOption: *pValue keeps the client's value until the unit is asked,
    // then becomes 0 unless the unit (or, for option 256, the driver's Sso
    // setting) says otherwise.
    HRESULT GetOption(ULONG selector, LONG* pValue);
    HRESULT SetOption(ULONG selector, LONG value);
    // The block comes from MIDL_user_allocate (SensorCalls.h); the
    // caller owns it. Size 0 and null when nothing was read.
    HRESULT GetUnitData(LONG* pSize, BYTE** ppData);

    // Template deletion (TemplateDeletion.cpp), every finger. sid is the
    // client's block of SECURITY_MAX_SID_SIZE bytes; a block whose header
    // does not describe a SID that fits it deletes nothing.
    HRESULT DeleteAllTemplates();
    HRESULT DeleteTemplatesForSid(const BYTE* sid);

private:
    // Tests look at m_cs from outside, as another thread would
    // (tests/support/SensorSessionProbe.h).
    friend struct SensorSessionProbe;

    // Sends one private control to the unit's storage adapter.
    HRESULT ControlUnit(ULONG controlCode, BYTE* send, SIZE_T sendSize, BYTE* receive, SIZE_T receiveSize,
                        SIZE_T* received, ULONG* operationStatus);

    // Spin count 1024, from the record's creation to its destruction.
    wil::critical_section m_cs;
    // Open only during one operation, or after that operation's close failed
    // until the next operation or the session's destruction closes it.
    WINBIO_SESSION_HANDLE m_hSession;
    // 0 when no unit matched; set once by ChooseUnit.
    WINBIO_UNIT_ID m_unitId;
    // TRUE when the enumeration returned exactly S_OK. Unit operations do
    // nothing on a session without it.
    BOOL m_fEnumerated;
};

// The per-operation bracket for the length of a scope, so that every path out
// of an operation closes it. Used with m_cs held.
class CUnitSessionScope {
public:
    CUnitSessionScope(CSensorSession& session, bool maintenance) : m_session(session), m_maintenance(maintenance) {
        m_session.OpenUnitSession(m_maintenance);
    }
    ~CUnitSessionScope() { m_session.CloseUnitSession(m_maintenance); }
    CUnitSessionScope(const CUnitSessionScope&) = delete;
    CUnitSessionScope& operator=(const CUnitSessionScope&) = delete;

private:
    CSensorSession& m_session;
    bool m_maintenance;
};

struct SensorSessionRecord {
    LONG64 m_tag;
    CSensorSession m_session;
};

// The value of a SENSOR_SESSION_HANDLE is the address of a handle cell, a
// pointer-sized slot that holds the session's record. Cells come from
// CSessionCellSpace (SessionCells.h), which never hands out an address twice,
// not from the RPC memory routines.
using SensorSessionCell = SensorSessionRecord*;
