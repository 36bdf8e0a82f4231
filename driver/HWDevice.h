// The HWDevice module: its own device context, the powered-on flag that the
// D0 callbacks keep, and the value that the control request returns.
#pragma once

// A UMDF 2 driver includes Windows.h, then the framework's header.
#include <windows.h>
#include <wdf.h>

typedef struct _HWDevice_CONTEXT {
    BOOLEAN DevicePoweredOn;      // 1 from each D0 entry to the next D0 exit
    BOOLEAN FirstD0EntryPending;  // 1 from allocation until the first D0 entry
} HWDevice_CONTEXT, *PHWDevice_CONTEXT;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(HWDevice_CONTEXT, HWDeviceGetContext)

inline constexpr ULONG HWDEVICE_QUERY_VALUE = 0xFFFFFFFF;

NTSTATUS HWDeviceAllocateContext(WDFDEVICE Device);
VOID HWDeviceD0Entry(WDFDEVICE Device);
VOID HWDeviceD0Exit(WDFDEVICE Device);
ULONG HWDeviceQuery(WDFDEVICE Device);
