#include "SensorSession.h"

CSensorSession::CSensorSession() : m_cs(1024), m_hSession(0), m_unitId(0), m_fEnumerated(FALSE) {}

void CSensorSession::ChooseUnit() {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T unitCount = 0;
    const HRESULT hr = WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &unitCount);
    if (SUCCEEDED(hr) && units != nullptr) {
        if (const SIZE_T served = ChooseServedUnit(units, unitCount); served < unitCount) {
            m_unitId = units[served].UnitId;
        }
    }
    if (units != nullptr) {
        WinBioFree(units);
    }
    m_fEnumerated = hr == S_OK;
}

void CSensorSession::OpenUnitSession(bool maintenance) {
    // A handle kept by a failed close would be written over and its session,
    // perhaps still holding the unit's lock, lost to everyone: close it first.
    CloseLeftoverUnitSession();
    const HRESULT hr = WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                         maintenance ? WINBIO_FLAG_MAINTENANCE : WINBIO_FLAG_DEFAULT,
                                         nullptr, 0, nullptr, &m_hSession);
    if (maintenance && hr == S_OK) {
        WinBioLockUnit(m_hSession, m_unitId);
    }
}

void CSensorSession::CloseUnitSession(bool maintenance) {
    if (m_hSession == 0) {
        return;
    }
    if (maintenance) {
        WinBioUnlockUnit(m_hSession, m_unitId);
    }
    // A failed close keeps the handle, so that the next open or destruction
    // can retry it.
    if (WinBioCloseSession(m_hSession) == S_OK) {
        m_hSession = 0;
    }
}

void CSensorSession::CloseLeftoverUnitSession() {
    if (m_hSession == 0) {
        return;
    }
    if (m_fEnumerated) {
        WinBioUnlockUnit(m_hSession, m_unitId);
    }
    WinBioCloseSession(m_hSession);
    m_hSession = 0;
}
