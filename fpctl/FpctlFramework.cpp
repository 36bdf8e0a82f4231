#include "FpctlFramework.h"

#include "FpctlFormat.h"
#include "FpctlTexts.h"
#include "StorageAdapterControls.h"
#include "UnitChoice.h"

#include <cstring>

namespace fpctl {

CBiometricFramework::CBiometricFramework()
    : m_module(LoadLibraryExW(L"winbio.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (!m_module) {
        m_error = GetLastError();
        return;
    }
    EnumBiometricUnits = Find<decltype(&WinBioEnumBiometricUnits)>("WinBioEnumBiometricUnits");
    Free = Find<decltype(&WinBioFree)>("WinBioFree");
    OpenSession = Find<decltype(&WinBioOpenSession)>("WinBioOpenSession");
    CloseSession = Find<decltype(&WinBioCloseSession)>("WinBioCloseSession");
    LockUnit = Find<decltype(&WinBioLockUnit)>("WinBioLockUnit");
    UnlockUnit = Find<decltype(&WinBioUnlockUnit)>("WinBioUnlockUnit");
    ControlUnitPrivileged = Find<decltype(&WinBioControlUnitPrivileged)>("WinBioControlUnitPrivileged");
}

template <typename Function>
Function CBiometricFramework::Find(const char* name) {
    auto* found = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module.get(), name)));
    if (found == nullptr && m_error == ERROR_SUCCESS) {
        m_error = GetLastError();
    }
    return found;
}

CUnitList::CUnitList(const CBiometricFramework& framework) : m_framework(framework) {
    m_hr = framework.EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &m_units, &m_count);
    if (FAILED(m_hr) || m_units == nullptr) {
        m_count = 0;
    }
}

CUnitList::~CUnitList() {
    if (m_units != nullptr) {
        m_framework.Free(m_units);
    }
}

SIZE_T CUnitList::Chosen() const { return m_units != nullptr ? ChooseServedUnit(m_units, m_count) : m_count; }

CMaintenanceSession::CMaintenanceSession(const CBiometricFramework& framework, WINBIO_UNIT_ID unitId)
    : m_framework(framework), m_unitId(unitId) {
    m_hr = framework.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_MAINTENANCE, nullptr, 0,
                                 nullptr, &m_session);
    if (FAILED(m_hr)) {
        m_failedCall = L"WinBioOpenSession";
        return;
    }
    m_open = true;
    m_hr = framework.LockUnit(m_session, unitId);
    if (FAILED(m_hr)) {
        m_failedCall = L"WinBioLockUnit";
        return;
    }
    m_locked = true;
}

CMaintenanceSession::~CMaintenanceSession() {
    if (m_locked) {
        m_framework.UnlockUnit(m_session, m_unitId);
    }
    if (m_open) {
        m_framework.CloseSession(m_session);
    }
}

bool IsAccessDenied(HRESULT hr) {
    return hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
           static_cast<DWORD>(hr) == ERROR_ACCESS_DENIED;
}

namespace {

std::wstring CallFailedWords(const wchar_t* call, HRESULT hr) {
    if (SUCCEEDED(hr)) {
        return FormatText(Text::DeclaredLengthNotOk, call, static_cast<DWORD>(hr));
    }
    return FormatText(IsAccessDenied(hr) ? Text::DeclaredLengthDenied : Text::DeclaredLengthCallFailed, call,
                      static_cast<DWORD>(hr));
}

}  // namespace

DeclaredLength ReadDeclaredUnitDataLength() {
    DeclaredLength declared;
    const CBiometricFramework framework;
    DWORD loadError = ERROR_SUCCESS;
    if (!framework.Loaded(&loadError)) {
        declared.why = FormatText(Text::DeclaredLengthNoFramework, loadError);
        return declared;
    }
    const CUnitList units(framework);
    if (FAILED(units.Result())) {
        declared.why = CallFailedWords(L"WinBioEnumBiometricUnits", units.Result());
        return declared;
    }
    const SIZE_T chosen = units.Chosen();
    if (chosen == units.Count()) {
        declared.why = FormatText(Text::DeclaredLengthNoUnit, kSensorManufacturer);
        return declared;
    }
    const WINBIO_UNIT_ID unitId = units.Units()[chosen].UnitId;
    const CMaintenanceSession session(framework, unitId);
    if (FAILED(session.Result())) {
        declared.why = CallFailedWords(session.FailedCall(), session.Result());
        return declared;
    }
    // The service's first read of the block: the send buffer holds 1, and a
    // 4-byte receive buffer gets the length.
    UCHAR send[UNIT_DATA_SEND_SIZE] = {1, 0, 0, 0};
    UCHAR receive[UNIT_DATA_LENGTH_RECEIVE_SIZE] = {};
    SIZE_T received = 0;
    ULONG status = 0;
    const HRESULT hr =
        framework.ControlUnitPrivileged(session.Handle(), unitId, WINBIO_COMPONENT_STORAGE, CTL_GET_UNIT_DATA, send,
                                        sizeof(send), receive, sizeof(receive), &received, &status);
    if (hr != S_OK) {
        declared.why = CallFailedWords(L"WinBioControlUnitPrivileged", hr);
        return declared;
    }
    if (received < sizeof(receive)) {
        declared.why = FormatText(Text::DeclaredLengthShortAnswer, static_cast<unsigned long>(received));
        return declared;
    }
    if (status != 0) {
        declared.why = FormatText(Text::DeclaredLengthStatus, status);
        return declared;
    }
    declared.known = true;
    memcpy(&declared.length, receive, sizeof(declared.length));  // little-endian, as x64 stores it
    return declared;
}

}  // namespace fpctl
