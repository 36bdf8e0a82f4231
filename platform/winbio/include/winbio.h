// Windows Biometric Framework client interface: the part of it that this
// project calls. mingw-w64 ships neither winbio.h nor winbio.lib, so this is
// our own header; the names, types, values and layouts follow the public API
// so that the same product code builds unchanged against the Windows SDK.
// The functions are exported by winbio.dll (here: our simulated framework).
//
// As the SDK's winbio.h, it expects its includer to have included
// <windows.h> first (the biometric framework's documented client samples
// include windows.h, then winbio.h) and includes no Windows header itself:
// code that forgets windows.h fails here as it would against the SDK.
#pragma once

#ifndef _WINDOWS_
#error "include <windows.h> before <winbio.h>"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef ULONG WINBIO_UNIT_ID, *PWINBIO_UNIT_ID;
typedef ULONG WINBIO_SESSION_HANDLE, *PWINBIO_SESSION_HANDLE;
typedef ULONG WINBIO_BIOMETRIC_TYPE, *PWINBIO_BIOMETRIC_TYPE;
typedef ULONG WINBIO_POOL_TYPE, *PWINBIO_POOL_TYPE;
typedef ULONG WINBIO_SESSION_FLAGS, *PWINBIO_SESSION_FLAGS;
typedef ULONG WINBIO_CAPABILITIES, *PWINBIO_CAPABILITIES;
typedef ULONG WINBIO_BIOMETRIC_SENSOR_SUBTYPE, *PWINBIO_BIOMETRIC_SENSOR_SUBTYPE;
typedef UCHAR WINBIO_BIOMETRIC_SUBTYPE, *PWINBIO_BIOMETRIC_SUBTYPE;
typedef ULONG WINBIO_COMPONENT, *PWINBIO_COMPONENT;
typedef ULONG WINBIO_IDENTITY_TYPE, *PWINBIO_IDENTITY_TYPE;

#define WINBIO_TYPE_FINGERPRINT ((WINBIO_BIOMETRIC_TYPE)0x00000008)

#define WINBIO_POOL_UNKNOWN ((WINBIO_POOL_TYPE)0)
#define WINBIO_POOL_SYSTEM ((WINBIO_POOL_TYPE)1)
#define WINBIO_POOL_PRIVATE ((WINBIO_POOL_TYPE)2)
#define WINBIO_POOL_UNASSIGNED ((WINBIO_POOL_TYPE)3)

#define WINBIO_FLAG_DEFAULT ((WINBIO_SESSION_FLAGS)0x00000000)
#define WINBIO_FLAG_RAW ((WINBIO_SESSION_FLAGS)0x00000001)
#define WINBIO_FLAG_MAINTENANCE ((WINBIO_SESSION_FLAGS)0x00000002)

#define WINBIO_CAPABILITY_SENSOR ((WINBIO_CAPABILITIES)0x00000001)
#define WINBIO_CAPABILITY_MATCHING ((WINBIO_CAPABILITIES)0x00000002)
#define WINBIO_CAPABILITY_DATABASE ((WINBIO_CAPABILITIES)0x00000004)
#define WINBIO_CAPABILITY_PROCESSING ((WINBIO_CAPABILITIES)0x00000008)
#define WINBIO_CAPABILITY_ENCRYPTION ((WINBIO_CAPABILITIES)0x00000010)
#define WINBIO_CAPABILITY_NAVIGATION ((WINBIO_CAPABILITIES)0x00000020)
#define WINBIO_CAPABILITY_INDICATOR ((WINBIO_CAPABILITIES)0x00000040)

#define WINBIO_SENSOR_SUBTYPE_UNKNOWN ((WINBIO_BIOMETRIC_SENSOR_SUBTYPE)0x00000000)
#define WINBIO_FP_SENSOR_SUBTYPE_SWIPE ((WINBIO_BIOMETRIC_SENSOR_SUBTYPE)0x00000001)
#define WINBIO_FP_SENSOR_SUBTYPE_TOUCH ((WINBIO_BIOMETRIC_SENSOR_SUBTYPE)0x00000002)

#define WINBIO_SUBTYPE_NO_INFORMATION ((WINBIO_BIOMETRIC_SUBTYPE)0x00)
#define WINBIO_ANSI_381_POS_RH_THUMB ((WINBIO_BIOMETRIC_SUBTYPE)0x01)
#define WINBIO_ANSI_381_POS_RH_INDEX_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x02)
#define WINBIO_ANSI_381_POS_RH_MIDDLE_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x03)
#define WINBIO_ANSI_381_POS_RH_RING_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x04)
#define WINBIO_ANSI_381_POS_RH_LITTLE_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x05)
#define WINBIO_ANSI_381_POS_LH_THUMB ((WINBIO_BIOMETRIC_SUBTYPE)0x06)
#define WINBIO_ANSI_381_POS_LH_INDEX_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x07)
#define WINBIO_ANSI_381_POS_LH_MIDDLE_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x08)
#define WINBIO_ANSI_381_POS_LH_RING_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x09)
#define WINBIO_ANSI_381_POS_LH_LITTLE_FINGER ((WINBIO_BIOMETRIC_SUBTYPE)0x0A)
#define WINBIO_SUBTYPE_ANY ((WINBIO_BIOMETRIC_SUBTYPE)0xFF)

#define WINBIO_COMPONENT_SENSOR ((WINBIO_COMPONENT)1)
#define WINBIO_COMPONENT_ENGINE ((WINBIO_COMPONENT)2)
#define WINBIO_COMPONENT_STORAGE ((WINBIO_COMPONENT)3)

#define WINBIO_ID_TYPE_NULL ((WINBIO_IDENTITY_TYPE)0)
#define WINBIO_ID_TYPE_WILDCARD ((WINBIO_IDENTITY_TYPE)1)
#define WINBIO_ID_TYPE_GUID ((WINBIO_IDENTITY_TYPE)2)
#define WINBIO_ID_TYPE_SID ((WINBIO_IDENTITY_TYPE)3)

#define WINBIO_IDENTITY_WILDCARD ((ULONG)0x25066282)

// Database selectors of WinBioOpenSession.
#define WINBIO_DB_DEFAULT ((GUID*)1)
#define WINBIO_DB_BOOTSTRAP ((GUID*)2)

#define WINBIO_MAX_STRING_LEN 256
typedef WCHAR WINBIO_STRING[WINBIO_MAX_STRING_LEN];
typedef WINBIO_STRING* PWINBIO_STRING;

typedef struct _WINBIO_VERSION {
    DWORD MajorVersion;
    DWORD MinorVersion;
} WINBIO_VERSION, *PWINBIO_VERSION;

typedef struct _WINBIO_UNIT_SCHEMA {
    WINBIO_UNIT_ID UnitId;
    WINBIO_POOL_TYPE PoolType;
    WINBIO_BIOMETRIC_TYPE BiometricFactor;
    WINBIO_BIOMETRIC_SENSOR_SUBTYPE SensorSubType;
    WINBIO_CAPABILITIES Capabilities;
    WINBIO_STRING DeviceInstanceId;
    WINBIO_STRING Description;
    WINBIO_STRING Manufacturer;
    WINBIO_STRING Model;
    WINBIO_STRING SerialNumber;
    WINBIO_VERSION FirmwareVersion;
} WINBIO_UNIT_SCHEMA, *PWINBIO_UNIT_SCHEMA;

typedef struct _WINBIO_IDENTITY {
    WINBIO_IDENTITY_TYPE Type;
    union {
        ULONG Null;
        ULONG Wildcard;
        GUID TemplateGuid;
        struct {
            ULONG Size;
            UCHAR Data[SECURITY_MAX_SID_SIZE];
        } AccountSid;
    } Value;
} WINBIO_IDENTITY, *PWINBIO_IDENTITY;

// Framework errors (facility 9, codes 0x8001 and up).
#define WINBIO_E_UNSUPPORTED_FACTOR ((HRESULT)0x80098001L)
#define WINBIO_E_INVALID_UNIT ((HRESULT)0x80098002L)
#define WINBIO_E_UNKNOWN_ID ((HRESULT)0x80098003L)
#define WINBIO_E_CANCELED ((HRESULT)0x80098004L)
#define WINBIO_E_NO_MATCH ((HRESULT)0x80098005L)
#define WINBIO_E_INVALID_CONTROL_CODE ((HRESULT)0x80098009L)
#define WINBIO_E_INVALID_DEVICE_STATE ((HRESULT)0x8009800FL)
#define WINBIO_E_DEVICE_BUSY ((HRESULT)0x80098010L)
#define WINBIO_E_LOCK_VIOLATION ((HRESULT)0x8009802AL)

HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE Factor,
                                        WINBIO_UNIT_SCHEMA** UnitSchemaArray,
                                        SIZE_T* UnitCount);

HRESULT WINAPI WinBioFree(PVOID Address);

HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE Factor,
                                 WINBIO_POOL_TYPE PoolType,
                                 WINBIO_SESSION_FLAGS Flags,
                                 WINBIO_UNIT_ID* UnitArray,
                                 SIZE_T UnitCount,
                                 GUID* DatabaseId,
                                 WINBIO_SESSION_HANDLE* SessionHandle);

HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE SessionHandle);

HRESULT WINAPI WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);

HRESULT WINAPI WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId);

HRESULT WINAPI WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle,
                                           WINBIO_UNIT_ID UnitId,
                                           WINBIO_COMPONENT Component,
                                           ULONG ControlCode,
                                           PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize,
                                           PUCHAR ReceiveBuffer,
                                           SIZE_T ReceiveBufferSize,
                                           SIZE_T* ReceiveDataSize,
                                           ULONG* OperationStatus);

HRESULT WINAPI WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle,
                                    WINBIO_UNIT_ID UnitId,
                                    WINBIO_IDENTITY* Identity,
                                    WINBIO_BIOMETRIC_SUBTYPE SubFactor);

HRESULT WINAPI WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                     WINBIO_UNIT_ID UnitId,
                                     WINBIO_IDENTITY* Identity,
                                     WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                     SIZE_T* SubFactorCount);

#ifdef __cplusplus
}
#endif
