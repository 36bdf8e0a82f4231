// What clients of fpcompanion share with it: the device interface class the
// driver publishes and the one control request it answers.
#pragma once

#include <windows.h>
#include <winioctl.h>

// {51DBB48E-99B0-495C-8147-A72B73866F67}
inline constexpr GUID GUID_DEVINTERFACE_HWDEVICE = {
    0x51DBB48E, 0x99B0, 0x495C, {0x81, 0x47, 0xA7, 0x2B, 0x73, 0x86, 0x6F, 0x67}};

#define FILE_DEVICE_HWDEVICE 0x9000u
#define HWDEVICE_QUERY_FUNCTION 0x900

// Answered with one 32-bit value in the first four bytes of the output buffer.
#define IOCTL_HWDEVICE_QUERY CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_BUFFERED, FILE_READ_ACCESS)
static_assert(IOCTL_HWDEVICE_QUERY == 0x90006400, "the published control code");

inline constexpr ULONG HWDEVICE_QUERY_REPLY_SIZE = sizeof(ULONG);
