// A simulated UMDF 2 host: it loads a driver DLL with LoadLibrary and drives
// it through FxDriverEntryUm and the framework's function table as the real
// host would. It plays the framework (objects, contexts, power-managed queue,
// parallel dispatch, request completion, device interface), the system's
// power management (idle power-down, power-up on new work) and an ETW trace
// controller and session for the driver's classic trace provider. Every
// framework call that returns a status can be made to fail.
#pragma once

#include <wdfloader.h>
#include <evntrace.h>

#include <wil/resource.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace umdfhost {

// The framework calls that return a status, each of which can be failed.
enum class FrameworkCall {
    WdfDriverCreate,
    WdfDeviceCreate,
    WdfIoQueueCreate,
    WdfDeviceConfigureRequestDispatching,
    WdfDeviceAssignS0IdleSettings,
    WdfDeviceCreateDeviceInterface,
    WdfObjectAllocateContext,
    WdfRequestRetrieveOutputBuffer,
};
const char* FrameworkCallName(FrameworkCall call);

// Whether the entry at this position of the function table the host binds a
// driver to is a framework call the host provides (the others end the process).
bool ProvidesFunctionAt(size_t position);

// Ways in which the host can hand the stub a broken loader interface.
enum class LoaderFault { None, NoInterface, ShortInterface, NoVersionBind, BindRefused };

// What the framework reports for an output buffer shorter than asked for.
inline constexpr NTSTATUS OutputBufferTooSmallStatus = STATUS_BUFFER_TOO_SMALL;
// What the framework answers when no queue takes a request type.
inline constexpr NTSTATUS NoQueueForRequestStatus = STATUS_INVALID_DEVICE_REQUEST;
// What a controller gets when no provider is registered for its GUID.
inline constexpr ULONG ProviderNotRegisteredError = ERROR_WMI_GUID_NOT_FOUND;
// The byte the host fills output buffers with before a request.
inline constexpr BYTE OutputFillByte = 0xA5;

struct CapturedTraceMessage {
    TRACEHANDLE LoggerHandle;
    ULONG MessageFlags;
    GUID MessageGuid;
    USHORT Number;
    std::vector<std::vector<BYTE>> Args;
};

struct IoControlRequest {
    ULONG IoControlCode;
    std::vector<BYTE> Input;
    size_t OutputLength;
};

struct IoControlResult {
    bool Completed = false;
    bool CompletedInCallback = false;  // completed before the driver's callback returned
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
    std::vector<BYTE> Output;
    std::vector<BYTE> InputAfter;  // the input buffer as the driver left it
};

// What one device add created before it returned.
struct DeviceAddOutcome {
    NTSTATUS Status = STATUS_PENDING;
    bool DeviceCreated = false;
    bool QueueCreated = false;
    bool DispatchingConfigured = false;
    bool IdleSettingsAssigned = false;
    size_t InterfacesCreated = 0;
    std::vector<std::string> ContextTypeNames;  // on the device object
};

struct BindRecord {
    bool Bound = false;
    std::wstring Component;
    WDF_VERSION Version = {};
    ULONG FuncCount = 0;
    ULONG ClassExtensionBinds = 0;
    bool ModuleIsTheDriver = false;  // the bind names the loaded DLL
};

struct DeviceInterfaceRecord {
    GUID InterfaceClass;
    bool HasReferenceString;
    bool Enabled;
};

class CUmdfHost {
public:
    CUmdfHost();
    ~CUmdfHost();
    CUmdfHost(const CUmdfHost&) = delete;
    CUmdfHost& operator=(const CUmdfHost&) = delete;

    // Loading and unloading.
    void SetLoaderFault(LoaderFault fault) { m_loaderFault = fault; }
    NTSTATUS LoadDriver(const std::wstring& path);
    // Removes the device, cleans up the driver object and unloads the DLL.
    void UnloadDriver();
    // Runs the driver object's cleanup callback now (the unload runs it once
    // unless this has already done so); a test may run it twice.
    void RunDriverObjectCleanup();
    const BindRecord& Bind() const { return m_bind; }
    const WDF_DRIVER_GLOBALS& DriverGlobals() const { return m_globals; }
    std::wstring RegistryPath() const { return m_registryPathText; }
    bool DriverEntryReturned() const { return m_driverEntryReturned; }

    // Failure injection.
    void InjectFailure(FrameworkCall call, NTSTATUS status) { m_failures[call] = status; }

    // Device life and power.
    NTSTATUS AddDevice();
    const DeviceAddOutcome& LastDeviceAdd() const { return m_lastAdd; }
    bool HasDevice() const { return m_device != nullptr; }
    // PnP start or system wake: D0 entry from D3.
    void PowerUp();
    // System sleep: D0 exit to D3.
    void PowerDown();
    // The system-managed idle time has passed: an idle device whose policy
    // allows it goes to its idle state. Returns whether it did.
    bool IdleTimeElapsed();
    bool DeviceInD0() const;
    void RemoveDevice();
    // Breaks the framework's promise for power-managed queues: requests are
    // presented without bringing the device to D0.
    void SetPresentWithoutPowerUp(bool on) { m_presentWithoutPowerUp = on; }

    // Requests. Each is presented on a framework thread of its own.
    IoControlResult SendIoControl(const IoControlRequest& request);
    std::vector<IoControlResult> SendIoControlsInParallel(const std::vector<IoControlRequest>& requests);
    LONG PeakConcurrentCallbacks() const { return m_peakCallbacks; }

    // Inspection of what the driver asked the framework for.
    const WDF_DRIVER_CONFIG& DriverConfig() const { return m_driverConfig; }
    const WDF_OBJECT_ATTRIBUTES& DriverAttributes() const { return m_driverAttributes; }
    bool DriverHandleRequested() const { return m_driverHandleRequested; }
    const WDF_OBJECT_ATTRIBUTES& DeviceAttributes() const { return m_deviceAttributes; }
    const WDF_PNPPOWER_EVENT_CALLBACKS& PnpPowerCallbacks() const { return m_pnpPowerCallbacks; }
    std::vector<std::string> DeviceInitCalls() const { return m_deviceInitCalls; }
    const WDF_IO_QUEUE_CONFIG& QueueConfig() const { return m_queueConfig; }
    bool QueueAttributesGiven() const { return m_queueAttributesGiven; }
    bool QueuePowerManaged() const;
    WDFQUEUE QueueHandle() const;
    const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& IdleSettings() const { return m_idleSettings; }
    const WDF_OBJECT_ATTRIBUTES& LastContextAttributes() const { return m_contextAttributes; }
    std::vector<DeviceInterfaceRecord> DeviceInterfaces() const;
    std::vector<std::string> DeviceContextTypeNames() const;
    // The device's context of that type name, or null.
    void* DeviceContext(const char* typeName) const;
    // Framework calls and host events in order ("WdfDeviceCreate", "EvtDeviceD0Entry", ...).
    std::vector<std::string> Journal() const;
    // Misuse of the framework that a verifier would report.
    std::vector<std::string> VerifierFailures() const;

    // The verifier break: recorded, and the handler (a stand-in for a
    // debugger) runs if set.
    void SetVerifierBreakHandler(std::function<void()> handler) { m_verifierBreakHandler = std::move(handler); }
    int VerifierBreakCount() const { return m_verifierBreaks; }

    // Trace controller and session.
    void FailTraceRegistration(ULONG error) { m_traceRegistrationError = error; }
    // A logger that has the provider enabled before the driver registers.
    void EnableTraceAtRegistration(UCHAR level, ULONG flags);
    ULONG EnableTrace(UCHAR level, ULONG flags);
    ULONG DisableTrace();
    ULONG SendTraceControl(WMIDPREQUESTCODE requestCode);
    ULONG LastControlBufferSize() const { return m_lastControlBufferSize; }
    TRACEHANDLE SessionLoggerHandle() const { return m_sessionLoggerHandle; }
    bool TraceProviderRegistered() const { return m_traceRegistered; }
    GUID TraceControlGuid() const { return m_traceControlGuid; }
    std::vector<GUID> TraceGuidRegistrations() const { return m_traceGuidRegistrations; }
    std::vector<TRACEHANDLE> Unregistrations() const { return m_unregistrations; }
    std::vector<CapturedTraceMessage> TraceMessages() const;
    void ClearTraceMessages();
    // Called for each message as it is written, on the writer's thread.
    void SetTraceListener(std::function<void(const CapturedTraceMessage&)> listener) {
        m_traceListener = std::move(listener);
    }
    void SetVerifierListener(std::function<void(const std::string&)> listener) {
        m_verifierListener = std::move(listener);
    }

    // Framework side, reached through the function table.
    struct FxObject;
    struct FxDevice;
    struct FxQueue;
    struct FxRequest;
    struct Framework;
    struct Etw;

private:
    friend struct Framework;
    friend struct Etw;

    void JournalAdd(std::string entry);
    void VerifierFailure(std::string what);
    bool Injected(FrameworkCall call, NTSTATUS* status) const;
    void DiscardDevice();
    void PowerUpLocked(WDF_POWER_DEVICE_STATE previous);
    void PowerDownLocked(WDF_POWER_DEVICE_STATE target);
    IoControlResult Present(FxRequest& request, HANDLE releaseGate);
    ULONG CallTraceCallback(WMIDPREQUESTCODE requestCode, TRACEHANDLE loggerHandle);
    bool PatchTraceImports();

    wil::unique_hmodule m_module;
    LoaderFault m_loaderFault = LoaderFault::None;
    BindRecord m_bind;
    bool m_driverEntryReturned = false;
    std::map<FrameworkCall, NTSTATUS> m_failures;

    std::unique_ptr<FxObject> m_driver;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP m_driverCleanup = nullptr;
    int m_driverCleanupRuns = 0;
    WDF_DRIVER_CONFIG m_driverConfig = {};
    WDF_OBJECT_ATTRIBUTES m_driverAttributes = {};
    bool m_driverHandleRequested = false;

    std::unique_ptr<FxDevice> m_device;
    DeviceAddOutcome m_lastAdd;
    WDF_OBJECT_ATTRIBUTES m_deviceAttributes = {};
    WDF_PNPPOWER_EVENT_CALLBACKS m_pnpPowerCallbacks = {};
    std::vector<std::string> m_deviceInitCalls;
    WDF_IO_QUEUE_CONFIG m_queueConfig = {};
    bool m_queueAttributesGiven = false;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS m_idleSettings = {};
    WDF_OBJECT_ATTRIBUTES m_contextAttributes = {};
    bool m_presentWithoutPowerUp = false;

    mutable std::mutex m_powerLock;  // power transitions and the count of requests in flight
    int m_requestsInFlight = 0;
    std::atomic<LONG> m_callbacksRunning{0};
    std::atomic<LONG> m_peakCallbacks{0};

    std::function<void()> m_verifierBreakHandler;
    std::atomic<int> m_verifierBreaks{0};
    std::function<void(const std::string&)> m_verifierListener;

    mutable std::mutex m_recordLock;  // journal, verifier failures, trace messages
    std::vector<std::string> m_journal;
    std::vector<std::string> m_verifierFailures;
    std::vector<CapturedTraceMessage> m_traceMessages;
    std::function<void(const CapturedTraceMessage&)> m_traceListener;

    ULONG m_traceRegistrationError = ERROR_SUCCESS;
    bool m_enableAtRegistration = false;
    UCHAR m_sessionLevel = 0;
    ULONG m_sessionFlags = 0;
    TRACEHANDLE m_sessionLoggerHandle = 0;
    TRACEHANDLE m_nextLoggerHandle = 0x10000;
    bool m_traceRegistered = false;
    WMIDPREQUEST m_traceCallback = nullptr;
    PVOID m_traceContext = nullptr;
    TRACEHANDLE m_traceRegistrationHandle = 0;
    GUID m_traceControlGuid = {};
    std::vector<GUID> m_traceGuidRegistrations;
    std::vector<TRACEHANDLE> m_unregistrations;
    ULONG m_lastControlBufferSize = 0;

    // Handed to the driver at binding; the host is neither copied nor moved.
    WDF_DRIVER_GLOBALS m_globals = {};
    std::wstring m_registryPathText;
    UNICODE_STRING m_registryPath = {};
};

}  // namespace umdfhost
