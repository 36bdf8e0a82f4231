// Private control codes that the fingerprint unit's storage adapter answers
// through WinBioControlUnitPrivileged, with the fixed parts of their buffers.
// Each code is an I/O control code: FILE_DEVICE_BIOMETRIC (0x44),
// METHOD_BUFFERED, FILE_ANY_ACCESS.
#pragma once

#include <windows.h>

#define CTL_SET_UNIT_OPTION ((ULONG)0x442404)
#define CTL_GET_UNIT_OPTION ((ULONG)0x442408)
#define CTL_GET_UNIT_DATA ((ULONG)0x442440)

// Option selectors of CTL_SET_UNIT_OPTION and CTL_GET_UNIT_OPTION.
#define UNIT_OPTION_256 ((ULONG)256)
#define UNIT_OPTION_257 ((ULONG)257)

// Buffer sizes in bytes.
#define UNIT_OPTION_GET_SEND_SIZE 4
#define UNIT_OPTION_GET_RECEIVE_SIZE 8
#define UNIT_OPTION_SET_SEND_SIZE 12
#define UNIT_OPTION_SET_RECEIVE_SIZE 4
#define UNIT_DATA_SEND_SIZE 4
#define UNIT_DATA_LENGTH_RECEIVE_SIZE 4

// Offsets inside the buffers.
#define UNIT_OPTION_GET_VALUE_OFFSET 4
#define UNIT_OPTION_SET_VALUE_OFFSET 8
