// What fpctl sees of the fingerprint unit itself, beside the service: the
// Windows Biometric Framework's client functions, read only. winbio.dll is
// loaded at run time from System32, so that a machine without the framework
// is something fpctl can tell rather than a program that does not start.
#pragma once

#include <windows.h>
#include <winbio.h>

#include <wil/resource.h>

#include <string>

namespace fpctl {

class CBiometricFramework {
public:
    CBiometricFramework();
    CBiometricFramework(const CBiometricFramework&) = delete;
    CBiometricFramework& operator=(const CBiometricFramework&) = delete;

    // False with the loader's error when the DLL or a function is missing.
    bool Loaded(DWORD* error) const {
        *error = m_error;
        return m_module && m_error == ERROR_SUCCESS;
    }

    decltype(&WinBioEnumBiometricUnits) EnumBiometricUnits = nullptr;
    decltype(&WinBioFree) Free = nullptr;
    decltype(&WinBioOpenSession) OpenSession = nullptr;
    decltype(&WinBioCloseSession) CloseSession = nullptr;
    decltype(&WinBioLockUnit) LockUnit = nullptr;
    decltype(&WinBioUnlockUnit) UnlockUnit = nullptr;
    decltype(&WinBioControlUnitPrivileged) ControlUnitPrivileged = nullptr;

private:
    template <typename Function>
    Function Find(const char* name);

    wil::unique_hmodule m_module;
    DWORD m_error = ERROR_SUCCESS;
};

// The fingerprint units the framework lists, freed with WinBioFree.
class CUnitList {
public:
    explicit CUnitList(const CBiometricFramework& framework);
    ~CUnitList();
    CUnitList(const CUnitList&) = delete;
    CUnitList& operator=(const CUnitList&) = delete;

    HRESULT Result() const { return m_hr; }
    // No units when the enumeration failed.
    const WINBIO_UNIT_SCHEMA* Units() const { return m_units; }
    SIZE_T Count() const { return m_count; }
    // The unit the service serves, by the rule it chooses by; Count() when
    // none fits.
    SIZE_T Chosen() const;

private:
    const CBiometricFramework& m_framework;
    WINBIO_UNIT_SCHEMA* m_units = nullptr;
    SIZE_T m_count = 0;
    HRESULT m_hr = E_FAIL;
};

// A maintenance session with the unit locked in it, as every operation of
// the service brackets its work; unlocked and closed when it goes.
class CMaintenanceSession {
public:
    CMaintenanceSession(const CBiometricFramework& framework, WINBIO_UNIT_ID unitId);
    ~CMaintenanceSession();
    CMaintenanceSession(const CMaintenanceSession&) = delete;
    CMaintenanceSession& operator=(const CMaintenanceSession&) = delete;

    // S_OK when the session is open and the unit locked; otherwise the
    // failing call's result, and FailedCall() names it.
    HRESULT Result() const { return m_hr; }
    const wchar_t* FailedCall() const { return m_failedCall; }
    // The session opened (whether or not the lock then succeeded).
    bool Opened() const { return m_open; }
    WINBIO_SESSION_HANDLE Handle() const { return m_session; }

private:
    const CBiometricFramework& m_framework;
    WINBIO_UNIT_ID m_unitId;
    WINBIO_SESSION_HANDLE m_session = 0;
    bool m_open = false;
    bool m_locked = false;
    HRESULT m_hr = S_OK;
    const wchar_t* m_failedCall = nullptr;
};

bool IsAccessDenied(HRESULT hr);

// The length the unit declares for its data block, read as the service's
// first read of the block reads it (the length query only; the block itself
// is not read, and nothing is written to the unit).
struct DeclaredLength {
    bool known = false;
    ULONG length = 0;
    // Why it is not known, in the words of fpctl's messages.
    std::wstring why;
};

DeclaredLength ReadDeclaredUnitDataLength();

}  // namespace fpctl
