// A client's session on the fingerprint unit: the unit chosen when the
// session is opened, and the biometric session that each operation opens
// and closes around its own work.
#pragma once

#include <windows.h>
#include <winbio.h>

// The manufacturer string of the fingerprint unit that the service serves.
inline constexpr wchar_t kSensorManufacturer[] = L"Quelvarin";

class CSensorSession {
public:
    CSensorSession();
    ~CSensorSession();
    CSensorSession(const CSensorSession&) = delete;
    CSensorSession& operator=(const CSensorSession&) = delete;

    // Enumerates the fingerprint units once and keeps the first sensor of
    // our manufacturer. Called once, right after construction.
    void ChooseUnit();

    // The per-operation bracket; called only with m_cs held. maintenance
    // opens the biometric session for maintenance and locks the unit.
    void OpenUnitSession(bool maintenance);
    void CloseUnitSession(bool maintenance);

    // Closes whatever biometric session a failed close left open; called
    // when the session itself is destroyed.
    void CloseLeftoverUnitSession();

    CRITICAL_SECTION* Lock() { return &m_cs; }
    WINBIO_SESSION_HANDLE BiometricSession() const { return m_hSession; }
    WINBIO_UNIT_ID UnitId() const { return m_unitId; }
    bool IsEnumerated() const { return m_fEnumerated != FALSE; }

private:
    CRITICAL_SECTION m_cs;
    // Open only during one operation, or after that operation's close failed.
    WINBIO_SESSION_HANDLE m_hSession;
    // 0 when no unit matched; set once by ChooseUnit.
    WINBIO_UNIT_ID m_unitId;
    // TRUE when the enumeration returned exactly S_OK. Unit operations do
    // nothing on a session without it.
    BOOL m_fEnumerated;
};

struct SensorSessionRecord {
    LONG64 m_tag;
    CSensorSession m_session;
};

// The value of a SENSOR_SESSION_HANDLE is the address of a handle cell,
// a pointer-sized slot from the RPC memory routines' heap that holds the
// session's record.
using SensorSessionCell = SensorSessionRecord*;
