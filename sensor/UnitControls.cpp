// The unit's private controls: two one-byte options and the unit data block,
// through WinBioControlUnitPrivileged to the unit's storage adapter. Every
// operation runs inside m_cs and the maintenance bracket.
#include "CSLock.h"
#include "SensorSession.h"
#include "SsoSetting.h"
#include "StorageAdapterControls.h"
#include "SensorCalls.h"

#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Operation statuses of the adapter that the service gives a meaning to.
constexpr ULONG kOperationDone = 0;
// Reading an option: the option is on, whatever the value byte says.
constexpr ULONG kOperationOptionOn = 2;

// The fixed word of the option write and of the data reads.
constexpr ULONG kControlWordOne = 1;

void PutUlong(BYTE* at, ULONG value) {
    // Little-endian, as the adapter expects and as x64 stores it.
    memcpy(at, &value, sizeof(value));
}

ULONG GetUlong(const BYTE* at) {
    ULONG value;
    memcpy(&value, at, sizeof(value));
    return value;
}

struct UnitDataFree {
    void operator()(BYTE* block) const { SensorSeam::Get().MIDL_user_free(block); }
};
using unique_unit_data = std::unique_ptr<BYTE, UnitDataFree>;

}  // namespace

HRESULT CSensorSession::ControlUnit(ULONG controlCode, BYTE* send, SIZE_T sendSize, BYTE* receive,
                                    SIZE_T receiveSize, SIZE_T* received, ULONG* operationStatus) {
    *received = 0;
    *operationStatus = 0;
    return WinBioControlUnitPrivileged(m_hSession, m_unitId, WINBIO_COMPONENT_STORAGE, controlCode, send, sendSize,
                                       receive, receiveSize, received, operationStatus);
}

HRESULT CSensorSession::GetOption(ULONG selector, LONG* pValue) {
    if (!m_fEnumerated) {
        return E_ACCESSDENIED;
    }
    if (pValue == nullptr) {
        return E_INVALIDARG;
    }
    *pValue = 0;
    const CCSLock sessionLock(m_cs.get());
    CUnitSessionScope unitSession(*this, true);

    BYTE send[UNIT_OPTION_GET_SEND_SIZE] = {};
    PutUlong(send, selector);
    BYTE receive[UNIT_OPTION_GET_RECEIVE_SIZE] = {};
    PutUlong(receive, kControlWordOne);
    SIZE_T received = 0;
    ULONG status = 0;
    const HRESULT hr =
        ControlUnit(CTL_GET_UNIT_OPTION, send, sizeof(send), receive, sizeof(receive), &received, &status);
    if (hr != S_OK || (status != kOperationDone && status != kOperationOptionOn)) {
        return hr;
    }
    *pValue = status == kOperationDone ? receive[UNIT_OPTION_GET_VALUE_OFFSET] : 1;
    if (IsMirroredInSso(selector)) {
        if (const std::optional<DWORD> sso = ReadSsoSetting()) {
            *pValue = OptionValueFromSso(*sso);
        }
    }
    return hr;
}

HRESULT CSensorSession::SetOption(ULONG selector, LONG value) {
    if (!m_fEnumerated) {
        return E_ACCESSDENIED;
    }
    const CCSLock sessionLock(m_cs.get());
    CUnitSessionScope unitSession(*this, true);

    BYTE send[UNIT_OPTION_SET_SEND_SIZE] = {};
    PutUlong(send, selector);
    PutUlong(send + sizeof(ULONG), kControlWordOne);
    // The unit holds one byte; the driver's setting takes the whole value.
    send[UNIT_OPTION_SET_VALUE_OFFSET] = static_cast<BYTE>(value & 0xFF);
    BYTE receive[UNIT_OPTION_SET_RECEIVE_SIZE] = {};
    SIZE_T received = 0;
    ULONG status = 0;
    const HRESULT hr =
        ControlUnit(CTL_SET_UNIT_OPTION, send, sizeof(send), receive, sizeof(receive), &received, &status);
    if (hr == S_OK && status == kOperationDone) {
        MirrorOptionInSso(selector, value);
    }
    return hr;
}

HRESULT CSensorSession::GetUnitData(LONG* pSize, BYTE** ppData) {
    if (!m_fEnumerated) {
        return E_ACCESSDENIED;
    }
    if (pSize == nullptr) {
        return E_INVALIDARG;
    }
    *pSize = 0;
    if (ppData == nullptr) {
        return E_INVALIDARG;
    }
    *ppData = nullptr;
    const CCSLock sessionLock(m_cs.get());
    CUnitSessionScope unitSession(*this, true);

    BYTE send[UNIT_DATA_SEND_SIZE] = {};
    PutUlong(send, kControlWordOne);
    BYTE lengthBuffer[UNIT_DATA_LENGTH_RECEIVE_SIZE] = {};
    SIZE_T received = 0;
    ULONG status = 0;
    HRESULT hr = ControlUnit(CTL_GET_UNIT_DATA, send, sizeof(send), lengthBuffer, sizeof(lengthBuffer), &received,
                             &status);
    const ULONG length = GetUlong(lengthBuffer);
    if (hr != S_OK || length == 0) {
        return hr;
    }
    // *pSize is the block's element count on the wire, a signed 32-bit value:
    // a longer block could not be sent whole.
    if (length > static_cast<ULONG>(LONG_MAX)) {
        return E_INVALIDARG;
    }
    unique_unit_data block(static_cast<BYTE*>(SensorSeam::Get().MIDL_user_allocate(length)));
    if (!block) {
        return E_OUTOFMEMORY;
    }
    hr = ControlUnit(CTL_GET_UNIT_DATA, send, sizeof(send), block.get(), length, &received, &status);
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_OK) {
        // The RPC stub sends *pSize bytes of the block: never more than it holds.
        *pSize = static_cast<LONG>(received < length ? received : length);
    }
    *ppData = block.release();
    return hr;
}
