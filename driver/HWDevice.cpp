// The powered-on check below must assert in release builds as well.
#undef NDEBUG
#include <assert.h>

#include "HWDevice.h"

#include "Trace.h"

// Adds HWDevice_CONTEXT to the device object at the end of device add.
NTSTATUS HWDeviceAllocateContext(WDFDEVICE Device) {
    TraceEvents(HWDeviceTrace::AllocateContextStarted);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, HWDevice_CONTEXT);

    PVOID context;
    NTSTATUS status = WdfObjectAllocateContext(Device, &attributes, &context);
    if (!NT_SUCCESS(status)) {
        TraceEvents(HWDeviceTrace::AllocateContextFailed, status);
        return status;
    }
    static_cast<PHWDevice_CONTEXT>(context)->FirstD0EntryPending = TRUE;
    TraceEvents(HWDeviceTrace::AllocateContextFinished);
    return STATUS_SUCCESS;
}

// The device is in D0 from here until the next D0 exit.
VOID HWDeviceD0Entry(WDFDEVICE Device) {
    PHWDevice_CONTEXT devCtx = HWDeviceGetContext(Device);
    devCtx->FirstD0EntryPending = FALSE;
    devCtx->DevicePoweredOn = TRUE;
}

VOID HWDeviceD0Exit(WDFDEVICE Device) {
    HWDeviceGetContext(Device)->DevicePoweredOn = FALSE;
}

// The value IOCTL_HWDEVICE_QUERY returns. The framework presents requests of
// the power-managed queue only in D0, so the device must be powered on here.
ULONG HWDeviceQuery(WDFDEVICE Device) {
    TraceEvents(HWDeviceTrace::QueryStarted);
    PHWDevice_CONTEXT devCtx = HWDeviceGetContext(Device);
    if (!devCtx->DevicePoweredOn) {
        TraceEvents(HWDeviceTrace::QueryPoweredOff);
        WdfVerifierDbgBreakPoint();
        // A debugger at the break may have set the flag.
        assert(devCtx->DevicePoweredOn);
    }
    TraceEvents(HWDeviceTrace::QueryFinished);
    return HWDEVICE_QUERY_VALUE;
}
