// The driver module: entry, device add, idle policy, D0 callbacks and the
// control requests.
#pragma once

// A UMDF 2 driver includes Windows.h, then the framework's header.
#include <windows.h>
#include <wdf.h>

typedef struct _FDO_DATA {
    BOOLEAN DeviceInitialized;  // set right after the device object is created
} FDO_DATA, *PFDO_DATA;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FDO_DATA, FdoGetData)

extern "C" DRIVER_INITIALIZE DriverEntry;
EVT_WDF_OBJECT_CONTEXT_CLEANUP DriverContextCleanup;
EVT_WDF_DRIVER_DEVICE_ADD DriverDeviceAdd;
EVT_WDF_DEVICE_D0_ENTRY DeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT DeviceD0Exit;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL QueueIoDeviceControl;

NTSTATUS SetS0IdlePolicy(WDFDEVICE Device);
