#include "Driver.h"

#include "HWDevice.h"
#include "Public.h"
#include "Trace.h"

// Starts tracing and creates the framework driver object.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    TraceStart();
    TraceInit();
    TraceEvents(DriverTrace::DriverEntryStarted);

    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DriverDeviceAdd);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = DriverContextCleanup;

    NTSTATUS status = WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(status)) {
        TraceCleanup();
    }
    return status;
}

// The framework cleans up the driver object at unload: tracing ends here.
VOID DriverContextCleanup(WDFOBJECT DriverObject) {
    UNREFERENCED_PARAMETER(DriverObject);
    TraceEvents(DriverTrace::DriverCleanupStarted);
    TraceCleanup();
}

// Creates the device with its queue, idle policy, interface and contexts.
NTSTATUS DriverDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit) {
    UNREFERENCED_PARAMETER(Driver);
    TraceEvents(DriverTrace::DeviceAddStarted);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, FDO_DATA);

    WDF_PNPPOWER_EVENT_CALLBACKS pnpPowerCallbacks;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPowerCallbacks);
    pnpPowerCallbacks.EvtDeviceD0Entry = DeviceD0Entry;
    pnpPowerCallbacks.EvtDeviceD0Exit = DeviceD0Exit;
    WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnpPowerCallbacks);

    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        TraceEvents(DriverTrace::DeviceCreateFailed, status);
        return status;
    }
    FdoGetData(device)->DeviceInitialized = TRUE;

    WDF_IO_QUEUE_CONFIG queueConfig;
    WDF_IO_QUEUE_CONFIG_INIT(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = QueueIoDeviceControl;

    WDFQUEUE queue;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &queue);
    if (!NT_SUCCESS(status)) {
        TraceEvents(DriverTrace::QueueCreateFailed, status);
        return status;
    }

    status = WdfDeviceConfigureRequestDispatching(device, queue, WdfRequestTypeDeviceControl);
    if (!NT_SUCCESS(status)) {
        TraceEvents(DriverTrace::RequestDispatchingFailed, status);
        return status;
    }

    status = SetS0IdlePolicy(device);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    status = WdfDeviceCreateDeviceInterface(device, &GUID_DEVINTERFACE_HWDEVICE, nullptr);
    if (!NT_SUCCESS(status)) {
        TraceEvents(DriverTrace::DeviceInterfaceFailed, status);
        return status;
    }

    status = HWDeviceAllocateContext(device);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    TraceEvents(DriverTrace::DeviceAddFinished);
    return STATUS_SUCCESS;
}

// Lets the system power the idle device down to D3; only new work on the
// power-managed queue brings it back, as the device cannot wake itself.
NTSTATUS SetS0IdlePolicy(WDFDEVICE Device) {
    TraceEvents(DriverTrace::IdlePolicyStarted);

    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idleSettings;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idleSettings, IdleCannotWakeFromS0);
    idleSettings.IdleTimeoutType = SystemManagedIdleTimeout;

    NTSTATUS status = WdfDeviceAssignS0IdleSettings(Device, &idleSettings);
    if (!NT_SUCCESS(status)) {
        TraceEvents(DriverTrace::IdleSettingsFailed, status);
    }
    TraceEvents(DriverTrace::IdlePolicyFinished);
    return status;
}

// D0 entry and exit keep HWDevice's powered-on flag; neither can fail.
NTSTATUS DeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState) {
    UNREFERENCED_PARAMETER(PreviousState);
    HWDeviceD0Entry(Device);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState) {
    UNREFERENCED_PARAMETER(TargetState);
    HWDeviceD0Exit(Device);
    return STATUS_SUCCESS;
}

// Answers IOCTL_HWDEVICE_QUERY; every request is completed here.
VOID QueueIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength, size_t InputBufferLength,
                          ULONG IoControlCode) {
    UNREFERENCED_PARAMETER(OutputBufferLength);
    UNREFERENCED_PARAMETER(InputBufferLength);
    TraceEvents(DriverTrace::IoControlStarted);

    WDFDEVICE device = WdfIoQueueGetDevice(Queue);
    // Device add sets the flag before the queue exists.
    if (!FdoGetData(device)->DeviceInitialized) {
        TraceEvents(DriverTrace::DeviceNotInitialized, IOCTL_HWDEVICE_QUERY, Queue);
        WdfVerifierDbgBreakPoint();
    }

    NTSTATUS status;
    ULONG_PTR information = 0;
    if (IoControlCode != IOCTL_HWDEVICE_QUERY) {
        status = STATUS_NOT_SUPPORTED;
        TraceEvents(DriverTrace::IoControlNotSupported, IOCTL_HWDEVICE_QUERY, IoControlCode, status);
    } else {
        PVOID outputBuffer;
        status = WdfRequestRetrieveOutputBuffer(Request, HWDEVICE_QUERY_REPLY_SIZE, &outputBuffer, nullptr);
        if (!NT_SUCCESS(status)) {
            TraceEvents(DriverTrace::OutputBufferFailed, status);
        } else {
            *static_cast<ULONG*>(outputBuffer) = HWDeviceQuery(device);
            status = STATUS_SUCCESS;
            information = HWDEVICE_QUERY_REPLY_SIZE;
            TraceEvents(DriverTrace::IoControlAnswered);
        }
    }
    WdfRequestCompleteWithInformation(Request, status, information);
}
