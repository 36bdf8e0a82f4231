#include "UmdfHost.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

// The driver object is opaque to a UMDF driver; the host's is a token.
struct _DRIVER_OBJECT_UM {
    ULONG Unused;
};

// What a driver sets on its device before WdfDeviceCreate.
struct WDFDEVICE_INIT {
    WDF_PNPPOWER_EVENT_CALLBACKS PnpPowerCallbacks = {};
};

namespace umdfhost {

namespace {

CUmdfHost* s_loadedHost = nullptr;  // the host whose driver is loaded; one at a time

_DRIVER_OBJECT_UM s_driverObject = {};
constexpr WCHAR ServicesKeyPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// A driver's service is named after its DLL: "x\\fpcompanion.dll" -> "fpcompanion".
std::wstring ServiceNameOf(const std::wstring& driverPath) {
    size_t slash = driverPath.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? driverPath : driverPath.substr(slash + 1);
    return name.substr(0, name.rfind(L'.'));
}

constexpr ULONG FxObjectSignature = 0x4F784678;  // "xFxO"

}  // namespace

const char* FrameworkCallName(FrameworkCall call) {
    switch (call) {
    case FrameworkCall::WdfDriverCreate:
        return "WdfDriverCreate";
    case FrameworkCall::WdfDeviceCreate:
        return "WdfDeviceCreate";
    case FrameworkCall::WdfIoQueueCreate:
        return "WdfIoQueueCreate";
    case FrameworkCall::WdfDeviceConfigureRequestDispatching:
        return "WdfDeviceConfigureRequestDispatching";
    case FrameworkCall::WdfDeviceAssignS0IdleSettings:
        return "WdfDeviceAssignS0IdleSettings";
    case FrameworkCall::WdfDeviceCreateDeviceInterface:
        return "WdfDeviceCreateDeviceInterface";
    case FrameworkCall::WdfObjectAllocateContext:
        return "WdfObjectAllocateContext";
    case FrameworkCall::WdfRequestRetrieveOutputBuffer:
        return "WdfRequestRetrieveOutputBuffer";
    }
    return "?";
}

struct CUmdfHost::FxObject {
    enum class Kind { Driver, Device, Queue, Request };

    struct Context {
        PCWDF_OBJECT_CONTEXT_TYPE_INFO Type;
        std::unique_ptr<BYTE[]> Memory;
    };

    explicit FxObject(Kind kind) : ObjectKind(kind) {}
    virtual ~FxObject() = default;

    // Zero-filled, as the framework gives every context.
    void* AddContext(PCWDF_OBJECT_CONTEXT_TYPE_INFO type, size_t sizeOverride) {
        size_t size = sizeOverride != 0 ? sizeOverride : type->ContextSize;
        Contexts.push_back({type->UniqueType, std::unique_ptr<BYTE[]>(new BYTE[size]())});
        return Contexts.back().Memory.get();
    }

    void* FindContext(PCWDF_OBJECT_CONTEXT_TYPE_INFO type) const {
        for (const auto& context : Contexts) {
            if (context.Type == type->UniqueType) {
                return context.Memory.get();
            }
        }
        return nullptr;
    }

    ULONG Signature = FxObjectSignature;
    Kind ObjectKind;
    std::vector<Context> Contexts;
};

struct CUmdfHost::FxQueue : FxObject {
    FxQueue(FxDevice* device, const WDF_IO_QUEUE_CONFIG& config) : FxObject(Kind::Queue), Device(device), Config(config) {}
    FxDevice* Device;
    WDF_IO_QUEUE_CONFIG Config;
};

struct CUmdfHost::FxDevice : FxObject {
    FxDevice() : FxObject(Kind::Device) {}
    WDF_PNPPOWER_EVENT_CALLBACKS PnpPowerCallbacks = {};
    bool IdleSettingsAssigned = false;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS IdleSettings = {};
    std::vector<std::unique_ptr<FxQueue>> Queues;
    FxQueue* DeviceControlQueue = nullptr;
    std::vector<DeviceInterfaceRecord> Interfaces;
    bool InD0 = false;
};

struct CUmdfHost::FxRequest : FxObject {
    explicit FxRequest(const IoControlRequest& request)
        : FxObject(Kind::Request), IoControlCode(request.IoControlCode), Input(request.Input),
          Output(request.OutputLength, OutputFillByte) {}
    ULONG IoControlCode;
    std::vector<BYTE> Input;
    std::vector<BYTE> Output;
    std::atomic<bool> InCallback{false};
    IoControlResult Result;
};

// The framework's side of the function table.
struct CUmdfHost::Framework {
    static CUmdfHost& Host(PWDF_DRIVER_GLOBALS globals, const char* call) {
        CUmdfHost& host = *s_loadedHost;
        host.JournalAdd(call);
        if (globals != &host.m_globals) {
            host.VerifierFailure(std::string(call) + ": called with foreign driver globals");
        }
        return host;
    }

    template <typename T>
    static T* Object(CUmdfHost& host, HANDLE handle, FxObject::Kind kind, const char* call) {
        auto object = static_cast<FxObject*>(handle);
        if (object == nullptr || object->Signature != FxObjectSignature || object->ObjectKind != kind) {
            host.VerifierFailure(std::string(call) + ": invalid handle");
            return nullptr;
        }
        return static_cast<T*>(object);
    }

    static NTSTATUS DriverCreate(PWDF_DRIVER_GLOBALS globals, PDRIVER_OBJECT driverObject,
                                 PCUNICODE_STRING registryPath, PWDF_OBJECT_ATTRIBUTES attributes,
                                 PWDF_DRIVER_CONFIG config, WDFDRIVER* driver) {
        CUmdfHost& host = Host(globals, "WdfDriverCreate");
        if (driverObject != &s_driverObject || registryPath != &host.m_registryPath) {
            host.VerifierFailure("WdfDriverCreate: not the driver object and registry path of DriverEntry");
        }
        if (config == nullptr || config->Size != sizeof(WDF_DRIVER_CONFIG) || config->EvtDriverDeviceAdd == nullptr) {
            host.VerifierFailure("WdfDriverCreate: invalid driver configuration");
            return STATUS_INVALID_PARAMETER;
        }
        host.m_driverConfig = *config;
        if (attributes != nullptr) {
            host.m_driverAttributes = *attributes;
        }
        host.m_driverHandleRequested = driver != nullptr;
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfDriverCreate, &status)) {
            return status;
        }
        host.m_driver = std::make_unique<FxObject>(FxObject::Kind::Driver);
        host.m_driverCleanup = attributes != nullptr ? attributes->EvtCleanupCallback : nullptr;
        globals->Driver = reinterpret_cast<WDFDRIVER>(host.m_driver.get());
        if (driver != nullptr) {
            *driver = globals->Driver;
        }
        return STATUS_SUCCESS;
    }

    static VOID DeviceInitSetPnpPowerEventCallbacks(PWDF_DRIVER_GLOBALS globals, PWDFDEVICE_INIT deviceInit,
                                                    PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
        CUmdfHost& host = Host(globals, "WdfDeviceInitSetPnpPowerEventCallbacks");
        host.m_deviceInitCalls.push_back("WdfDeviceInitSetPnpPowerEventCallbacks");
        if (deviceInit == nullptr || callbacks == nullptr || callbacks->Size != sizeof(WDF_PNPPOWER_EVENT_CALLBACKS)) {
            host.VerifierFailure("WdfDeviceInitSetPnpPowerEventCallbacks: invalid arguments");
            return;
        }
        deviceInit->PnpPowerCallbacks = *callbacks;
    }

    static NTSTATUS DeviceCreate(PWDF_DRIVER_GLOBALS globals, PWDFDEVICE_INIT* deviceInit,
                                 PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device) {
        CUmdfHost& host = Host(globals, "WdfDeviceCreate");
        if (deviceInit == nullptr || *deviceInit == nullptr || device == nullptr) {
            host.VerifierFailure("WdfDeviceCreate: invalid arguments");
            return STATUS_INVALID_PARAMETER;
        }
        if (attributes != nullptr) {
            host.m_deviceAttributes = *attributes;
        }
        host.m_pnpPowerCallbacks = (*deviceInit)->PnpPowerCallbacks;
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfDeviceCreate, &status)) {
            return status;
        }
        auto created = std::make_unique<FxDevice>();
        created->PnpPowerCallbacks = (*deviceInit)->PnpPowerCallbacks;
        if (attributes != nullptr && attributes->ContextTypeInfo != nullptr) {
            created->AddContext(attributes->ContextTypeInfo, attributes->ContextSizeOverride);
        }
        host.m_device = std::move(created);
        host.m_lastAdd.DeviceCreated = true;
        // The framework takes the device init over.
        *deviceInit = nullptr;
        *device = reinterpret_cast<WDFDEVICE>(static_cast<FxObject*>(host.m_device.get()));
        return STATUS_SUCCESS;
    }

    static NTSTATUS IoQueueCreate(PWDF_DRIVER_GLOBALS globals, WDFDEVICE deviceHandle, PWDF_IO_QUEUE_CONFIG config,
                                  PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* queue) {
        CUmdfHost& host = Host(globals, "WdfIoQueueCreate");
        auto device = Object<FxDevice>(host, deviceHandle, FxObject::Kind::Device, "WdfIoQueueCreate");
        if (device == nullptr || config == nullptr || config->Size != sizeof(WDF_IO_QUEUE_CONFIG)) {
            host.VerifierFailure("WdfIoQueueCreate: invalid arguments");
            return STATUS_INVALID_PARAMETER;
        }
        host.m_queueConfig = *config;
        host.m_queueAttributesGiven = attributes != nullptr;
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfIoQueueCreate, &status)) {
            return status;
        }
        device->Queues.push_back(std::make_unique<FxQueue>(device, *config));
        host.m_lastAdd.QueueCreated = true;
        if (queue != nullptr) {
            *queue = reinterpret_cast<WDFQUEUE>(static_cast<FxObject*>(device->Queues.back().get()));
        }
        return STATUS_SUCCESS;
    }

    static NTSTATUS DeviceConfigureRequestDispatching(PWDF_DRIVER_GLOBALS globals, WDFDEVICE deviceHandle,
                                                      WDFQUEUE queueHandle, WDF_REQUEST_TYPE requestType) {
        CUmdfHost& host = Host(globals, "WdfDeviceConfigureRequestDispatching");
        auto device = Object<FxDevice>(host, deviceHandle, FxObject::Kind::Device, "WdfDeviceConfigureRequestDispatching");
        auto queue = Object<FxQueue>(host, queueHandle, FxObject::Kind::Queue, "WdfDeviceConfigureRequestDispatching");
        if (device == nullptr || queue == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfDeviceConfigureRequestDispatching, &status)) {
            return status;
        }
        if (requestType != WdfRequestTypeDeviceControl) {
            host.VerifierFailure("WdfDeviceConfigureRequestDispatching: this host routes only device control requests");
            return STATUS_INVALID_PARAMETER;
        }
        device->DeviceControlQueue = queue;
        host.m_lastAdd.DispatchingConfigured = true;
        return STATUS_SUCCESS;
    }

    static NTSTATUS DeviceAssignS0IdleSettings(PWDF_DRIVER_GLOBALS globals, WDFDEVICE deviceHandle,
                                               PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings) {
        CUmdfHost& host = Host(globals, "WdfDeviceAssignS0IdleSettings");
        auto device = Object<FxDevice>(host, deviceHandle, FxObject::Kind::Device, "WdfDeviceAssignS0IdleSettings");
        if (device == nullptr || settings == nullptr || settings->Size != sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS)) {
            host.VerifierFailure("WdfDeviceAssignS0IdleSettings: invalid arguments");
            return STATUS_INVALID_PARAMETER;
        }
        host.m_idleSettings = *settings;
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfDeviceAssignS0IdleSettings, &status)) {
            return status;
        }
        device->IdleSettings = *settings;
        device->IdleSettingsAssigned = true;
        host.m_lastAdd.IdleSettingsAssigned = true;
        return STATUS_SUCCESS;
    }

    static NTSTATUS DeviceCreateDeviceInterface(PWDF_DRIVER_GLOBALS globals, WDFDEVICE deviceHandle,
                                                const GUID* interfaceClass, PCUNICODE_STRING referenceString) {
        CUmdfHost& host = Host(globals, "WdfDeviceCreateDeviceInterface");
        auto device = Object<FxDevice>(host, deviceHandle, FxObject::Kind::Device, "WdfDeviceCreateDeviceInterface");
        if (device == nullptr || interfaceClass == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfDeviceCreateDeviceInterface, &status)) {
            return status;
        }
        // The framework enables the interface when the device starts.
        device->Interfaces.push_back({*interfaceClass, referenceString != nullptr, false});
        ++host.m_lastAdd.InterfacesCreated;
        return STATUS_SUCCESS;
    }

    static WDFDEVICE IoQueueGetDevice(PWDF_DRIVER_GLOBALS globals, WDFQUEUE queueHandle) {
        CUmdfHost& host = Host(globals, "WdfIoQueueGetDevice");
        auto queue = Object<FxQueue>(host, queueHandle, FxObject::Kind::Queue, "WdfIoQueueGetDevice");
        return queue != nullptr ? reinterpret_cast<WDFDEVICE>(static_cast<FxObject*>(queue->Device)) : nullptr;
    }

    static PVOID ObjectGetTypedContextWorker(PWDF_DRIVER_GLOBALS globals, WDFOBJECT handle,
                                             PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
        CUmdfHost& host = *s_loadedHost;  // too frequent for the journal
        if (globals != &host.m_globals) {
            host.VerifierFailure("WdfObjectGetTypedContextWorker: called with foreign driver globals");
        }
        auto object = static_cast<FxObject*>(handle);
        if (object == nullptr || object->Signature != FxObjectSignature || typeInfo == nullptr) {
            host.VerifierFailure("WdfObjectGetTypedContextWorker: invalid arguments");
            return nullptr;
        }
        void* context = object->FindContext(typeInfo);
        if (context == nullptr) {
            host.VerifierFailure(std::string("WdfObjectGetTypedContextWorker: no context ") + typeInfo->ContextName);
        }
        return context;
    }

    static NTSTATUS ObjectAllocateContext(PWDF_DRIVER_GLOBALS globals, WDFOBJECT handle,
                                          PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context) {
        CUmdfHost& host = Host(globals, "WdfObjectAllocateContext");
        auto object = static_cast<FxObject*>(handle);
        if (object == nullptr || object->Signature != FxObjectSignature || attributes == nullptr ||
            attributes->ContextTypeInfo == nullptr || context == nullptr) {
            host.VerifierFailure("WdfObjectAllocateContext: invalid arguments");
            return STATUS_INVALID_PARAMETER;
        }
        host.m_contextAttributes = *attributes;
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfObjectAllocateContext, &status)) {
            return status;
        }
        if (void* existing = object->FindContext(attributes->ContextTypeInfo)) {
            *context = existing;
            return STATUS_OBJECT_NAME_EXISTS;
        }
        *context = object->AddContext(attributes->ContextTypeInfo, attributes->ContextSizeOverride);
        return STATUS_SUCCESS;
    }

    static NTSTATUS RequestRetrieveOutputBuffer(PWDF_DRIVER_GLOBALS globals, WDFREQUEST requestHandle,
                                                size_t minimumRequiredSize, PVOID* buffer, size_t* length) {
        CUmdfHost& host = Host(globals, "WdfRequestRetrieveOutputBuffer");
        auto request = Object<FxRequest>(host, requestHandle, FxObject::Kind::Request, "WdfRequestRetrieveOutputBuffer");
        if (request == nullptr || buffer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status;
        if (host.Injected(FrameworkCall::WdfRequestRetrieveOutputBuffer, &status)) {
            return status;
        }
        if (request->Output.empty() || request->Output.size() < minimumRequiredSize) {
            return OutputBufferTooSmallStatus;
        }
        *buffer = request->Output.data();
        if (length != nullptr) {
            *length = request->Output.size();
        }
        return STATUS_SUCCESS;
    }

    static VOID RequestCompleteWithInformation(PWDF_DRIVER_GLOBALS globals, WDFREQUEST requestHandle, NTSTATUS status,
                                               ULONG_PTR information) {
        CUmdfHost& host = Host(globals, "WdfRequestCompleteWithInformation");
        auto request = Object<FxRequest>(host, requestHandle, FxObject::Kind::Request, "WdfRequestCompleteWithInformation");
        if (request == nullptr) {
            return;
        }
        if (request->Result.Completed) {
            host.VerifierFailure("WdfRequestCompleteWithInformation: request completed twice");
            return;
        }
        if (information > request->Output.size()) {
            host.VerifierFailure("WdfRequestCompleteWithInformation: information beyond the output buffer");
        }
        request->Result.Completed = true;
        request->Result.CompletedInCallback = request->InCallback;
        request->Result.Status = status;
        request->Result.Information = information;
    }

    static VOID VerifierDbgBreakPoint(PWDF_DRIVER_GLOBALS globals) {
        CUmdfHost& host = Host(globals, "WdfVerifierDbgBreakPoint");
        ++host.m_verifierBreaks;
        if (host.m_verifierListener) {
            host.m_verifierListener("WdfVerifierDbgBreakPoint");
        }
        if (host.m_verifierBreakHandler) {
            host.m_verifierBreakHandler();
        }
    }

    // A call the host does not provide: continuing would corrupt the driver.
    static VOID Unimplemented() {
        fputs("umdfhost: the driver called a framework function this host does not provide\n", stderr);
        ExitProcess(static_cast<UINT>(STATUS_NOT_IMPLEMENTED));
    }

    static const WDFFUNC* Table() {
        static const std::array<WDFFUNC, WdfFunctionTableNumEntries> table = [] {
            std::array<WDFFUNC, WdfFunctionTableNumEntries> t;
            t.fill(Unimplemented);
            auto set = [&t](WDFFUNCENUM index, auto function) { t[index] = reinterpret_cast<WDFFUNC>(function); };
            set(WdfDriverCreateTableIndex, DriverCreate);
            set(WdfDeviceInitSetPnpPowerEventCallbacksTableIndex, DeviceInitSetPnpPowerEventCallbacks);
            set(WdfDeviceCreateTableIndex, DeviceCreate);
            set(WdfIoQueueCreateTableIndex, IoQueueCreate);
            set(WdfDeviceConfigureRequestDispatchingTableIndex, DeviceConfigureRequestDispatching);
            set(WdfDeviceAssignS0IdleSettingsTableIndex, DeviceAssignS0IdleSettings);
            set(WdfDeviceCreateDeviceInterfaceTableIndex, DeviceCreateDeviceInterface);
            set(WdfIoQueueGetDeviceTableIndex, IoQueueGetDevice);
            set(WdfObjectGetTypedContextWorkerTableIndex, ObjectGetTypedContextWorker);
            set(WdfObjectAllocateContextTableIndex, ObjectAllocateContext);
            set(WdfRequestRetrieveOutputBufferTableIndex, RequestRetrieveOutputBuffer);
            set(WdfRequestCompleteWithInformationTableIndex, RequestCompleteWithInformation);
            set(WdfVerifierDbgBreakPointTableIndex, VerifierDbgBreakPoint);
            return t;
        }();
        return table.data();
    }

    // The loader interface handed to FxDriverEntryUm.
    static NTSTATUS VersionBind(PVOID context, PUNICODE_STRING registryPath, PWDF_BIND_INFO bindInfo,
                                PWDF_DRIVER_GLOBALS* globals) {
        CUmdfHost& host = *static_cast<CUmdfHost*>(context);
        host.JournalAdd("VersionBind");
        if (host.m_loaderFault == LoaderFault::BindRefused) {
            return STATUS_REVISION_MISMATCH;
        }
        if (registryPath != &host.m_registryPath || bindInfo == nullptr || bindInfo->Size != sizeof(WDF_BIND_INFO) ||
            bindInfo->Component == nullptr || bindInfo->FuncTable == nullptr || globals == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        host.m_bind.Component = bindInfo->Component;
        host.m_bind.Version = bindInfo->Version;
        host.m_bind.FuncCount = bindInfo->FuncCount;
        host.m_bind.ModuleIsTheDriver = bindInfo->Module == host.m_module.get();
        // This host is UMDF 2.15: it serves drivers built against 2.15 or earlier.
        if (host.m_bind.Component != WdfFrameworkLibraryName || bindInfo->Version.Major != WdfFrameworkVersion.Major ||
            bindInfo->Version.Minor > WdfFrameworkVersion.Minor || bindInfo->FuncCount > WdfFunctionTableNumEntries) {
            return STATUS_REVISION_MISMATCH;
        }
        *bindInfo->FuncTable = Table();
        *globals = &host.m_globals;
        host.m_bind.Bound = true;
        return STATUS_SUCCESS;
    }

    static NTSTATUS ClassExtensionBind(PVOID context, PWDF_BIND_INFO, PCWSTR) {
        CUmdfHost& host = *static_cast<CUmdfHost*>(context);
        host.JournalAdd("ClassExtensionBind");
        ++host.m_bind.ClassExtensionBinds;
        return STATUS_NOT_FOUND;
    }
};

bool ProvidesFunctionAt(size_t position) {
    return position < WdfFunctionTableNumEntries &&
           CUmdfHost::Framework::Table()[position] != reinterpret_cast<WDFFUNC>(CUmdfHost::Framework::Unimplemented);
}

CUmdfHost::CUmdfHost() = default;

CUmdfHost::~CUmdfHost() {
    UnloadDriver();
}

void CUmdfHost::JournalAdd(std::string entry) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_journal.push_back(std::move(entry));
}

void CUmdfHost::VerifierFailure(std::string what) {
    if (m_verifierListener) {
        m_verifierListener(what);
    }
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_verifierFailures.push_back(std::move(what));
}

std::vector<std::string> CUmdfHost::Journal() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_journal;
}

std::vector<std::string> CUmdfHost::VerifierFailures() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_verifierFailures;
}

bool CUmdfHost::Injected(FrameworkCall call, NTSTATUS* status) const {
    auto failure = m_failures.find(call);
    if (failure == m_failures.end()) {
        return false;
    }
    *status = failure->second;
    return true;
}

NTSTATUS CUmdfHost::LoadDriver(const std::wstring& path) {
    if (s_loadedHost != nullptr || m_module) {
        return STATUS_DEVICE_BUSY;
    }
    m_module.reset(LoadLibraryW(path.c_str()));
    if (!m_module) {
        return STATUS_DLL_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PFN_FX_DRIVER_ENTRY_UM>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), FxDriverEntryUmName)));
    if (entry == nullptr) {
        m_module.reset();
        return STATUS_ENTRYPOINT_NOT_FOUND;
    }
    if (!PatchTraceImports()) {
        m_module.reset();
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    s_loadedHost = this;
    // The framework names the driver and its registry path after its service.
    std::wstring serviceName = ServiceNameOf(path);
    m_registryPathText = ServicesKeyPath + serviceName;
    m_registryPath.Buffer = &m_registryPathText[0];
    m_registryPath.Length = static_cast<USHORT>(m_registryPathText.size() * sizeof(WCHAR));
    m_registryPath.MaximumLength = m_registryPath.Length;
    m_globals = WDF_DRIVER_GLOBALS();
    WideCharToMultiByte(CP_ACP, 0, serviceName.c_str(), -1, m_globals.DriverName, sizeof(m_globals.DriverName) - 1,
                        nullptr, nullptr);

    WUDF_LOADER_FX_INTERFACE loader = {sizeof(loader), Framework::VersionBind, Framework::ClassExtensionBind};
    PVOID loaderArgument = &loader;
    switch (m_loaderFault) {
    case LoaderFault::NoInterface:
        loaderArgument = nullptr;
        break;
    case LoaderFault::ShortInterface:
        loader.Size = offsetof(WUDF_LOADER_FX_INTERFACE, ClassExtensionBind);
        break;
    case LoaderFault::NoVersionBind:
        loader.VersionBind = nullptr;
        break;
    case LoaderFault::None:
    case LoaderFault::BindRefused:
        break;
    }
    JournalAdd("FxDriverEntryUm");
    NTSTATUS status = entry(loaderArgument, this, &s_driverObject, &m_registryPath);
    m_driverEntryReturned = true;
    JournalAdd("FxDriverEntryUm returned");
    if (!NT_SUCCESS(status)) {
        // A driver that failed its entry is unloaded without a cleanup.
        m_driver.reset();
        s_loadedHost = nullptr;
        m_module.reset();
    }
    return status;
}

void CUmdfHost::RunDriverObjectCleanup() {
    if (s_loadedHost != this || !m_driver) {
        return;
    }
    ++m_driverCleanupRuns;
    JournalAdd("EvtCleanupCallback(driver)");
    if (m_driverCleanup != nullptr) {
        m_driverCleanup(m_driver.get());
    }
}

void CUmdfHost::UnloadDriver() {
    if (s_loadedHost != this) {
        return;
    }
    RemoveDevice();
    if (m_driverCleanupRuns == 0) {
        RunDriverObjectCleanup();
    }
    m_driver.reset();
    m_globals.Driver = nullptr;
    s_loadedHost = nullptr;
    m_module.reset();
}

NTSTATUS CUmdfHost::AddDevice() {
    if (s_loadedHost != this || !m_driver || m_device) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    m_lastAdd = DeviceAddOutcome();
    m_deviceInitCalls.clear();
    auto deviceInit = std::make_unique<WDFDEVICE_INIT>();
    JournalAdd("EvtDriverDeviceAdd");
    NTSTATUS status = m_driverConfig.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(m_driver.get()), deviceInit.get());
    m_lastAdd.Status = status;
    m_lastAdd.ContextTypeNames = DeviceContextTypeNames();
    if (!NT_SUCCESS(status)) {
        // The framework discards what the failed device add created.
        m_device.reset();
    }
    return status;
}

bool CUmdfHost::DeviceInD0() const {
    std::lock_guard<std::mutex> lock(m_powerLock);
    return m_device && m_device->InD0;
}

void CUmdfHost::PowerUpLocked(WDF_POWER_DEVICE_STATE previous) {
    if (!m_device || m_device->InD0) {
        return;
    }
    JournalAdd("EvtDeviceD0Entry");
    if (m_device->PnpPowerCallbacks.EvtDeviceD0Entry != nullptr) {
        auto device = reinterpret_cast<WDFDEVICE>(static_cast<FxObject*>(m_device.get()));
        NTSTATUS status = m_device->PnpPowerCallbacks.EvtDeviceD0Entry(device, previous);
        if (!NT_SUCCESS(status)) {
            VerifierFailure("EvtDeviceD0Entry failed");
            return;
        }
    }
    m_device->InD0 = true;
    for (auto& deviceInterface : m_device->Interfaces) {
        deviceInterface.Enabled = true;
    }
}

void CUmdfHost::PowerDownLocked(WDF_POWER_DEVICE_STATE target) {
    if (!m_device || !m_device->InD0) {
        return;
    }
    JournalAdd("EvtDeviceD0Exit");
    if (m_device->PnpPowerCallbacks.EvtDeviceD0Exit != nullptr) {
        auto device = reinterpret_cast<WDFDEVICE>(static_cast<FxObject*>(m_device.get()));
        m_device->PnpPowerCallbacks.EvtDeviceD0Exit(device, target);
    }
    m_device->InD0 = false;
}

void CUmdfHost::PowerUp() {
    std::lock_guard<std::mutex> lock(m_powerLock);
    PowerUpLocked(WdfPowerDeviceD3);
}

void CUmdfHost::PowerDown() {
    std::lock_guard<std::mutex> lock(m_powerLock);
    PowerDownLocked(WdfPowerDeviceD3);
}

bool CUmdfHost::IdleTimeElapsed() {
    std::lock_guard<std::mutex> lock(m_powerLock);
    if (!m_device || !m_device->InD0 || m_requestsInFlight != 0 || !m_device->IdleSettingsAssigned ||
        m_device->IdleSettings.Enabled == WdfFalse) {
        return false;
    }
    // The device cannot wake itself, so it may go only as far as its idle state allows.
    WDF_POWER_DEVICE_STATE target =
        m_device->IdleSettings.DxState == PowerDeviceD3 ? WdfPowerDeviceD3 : WdfPowerDeviceD2;
    PowerDownLocked(target);
    return true;
}

void CUmdfHost::RemoveDevice() {
    if (!m_device) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_powerLock);
        PowerDownLocked(WdfPowerDeviceD3Final);
    }
    JournalAdd("RemoveDevice");
    m_device.reset();
}

bool CUmdfHost::QueuePowerManaged() const {
    // With WdfUseDefault a function driver's queue is power-managed; this
    // host knows no filter drivers.
    return m_queueConfig.PowerManaged != WdfFalse;
}

WDFQUEUE CUmdfHost::QueueHandle() const {
    if (!m_device || m_device->DeviceControlQueue == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<WDFQUEUE>(static_cast<FxObject*>(m_device->DeviceControlQueue));
}

std::vector<DeviceInterfaceRecord> CUmdfHost::DeviceInterfaces() const {
    return m_device ? m_device->Interfaces : std::vector<DeviceInterfaceRecord>();
}

std::vector<std::string> CUmdfHost::DeviceContextTypeNames() const {
    std::vector<std::string> names;
    if (m_device) {
        for (const auto& context : m_device->Contexts) {
            names.emplace_back(context.Type->ContextName);
        }
    }
    return names;
}

void* CUmdfHost::DeviceContext(const char* typeName) const {
    if (m_device) {
        for (const auto& context : m_device->Contexts) {
            if (strcmp(context.Type->ContextName, typeName) == 0) {
                return context.Memory.get();
            }
        }
    }
    return nullptr;
}

IoControlResult CUmdfHost::Present(FxRequest& request, HANDLE releaseGate) {
    FxQueue* queue = m_device->DeviceControlQueue;
    if (queue == nullptr || queue->Config.EvtIoDeviceControl == nullptr) {
        request.Result.Completed = true;
        request.Result.Status = NoQueueForRequestStatus;
    } else {
        // Each request on a framework thread of its own, as a parallel queue dispatches.
        std::thread dispatcher([this, &request, queue, releaseGate] {
            WaitForSingleObject(releaseGate, INFINITE);
            LONG running = ++m_callbacksRunning;
            LONG peak = m_peakCallbacks;
            while (running > peak && !m_peakCallbacks.compare_exchange_weak(peak, running)) {
            }
            JournalAdd("EvtIoDeviceControl");
            request.InCallback = true;
            queue->Config.EvtIoDeviceControl(reinterpret_cast<WDFQUEUE>(static_cast<FxObject*>(queue)),
                                             reinterpret_cast<WDFREQUEST>(static_cast<FxObject*>(&request)),
                                             request.Output.size(), request.Input.size(), request.IoControlCode);
            request.InCallback = false;
            --m_callbacksRunning;
        });
        dispatcher.join();
        if (!request.Result.Completed) {
            VerifierFailure("EvtIoDeviceControl returned without completing its request");
        }
    }
    request.Result.Output = request.Output;
    request.Result.InputAfter = request.Input;
    return request.Result;
}

std::vector<IoControlResult> CUmdfHost::SendIoControlsInParallel(const std::vector<IoControlRequest>& requests) {
    std::vector<IoControlResult> results(requests.size());
    if (s_loadedHost != this || !m_device) {
        return results;
    }
    std::vector<std::unique_ptr<FxRequest>> pending;
    {
        // New work on a power-managed queue brings the device to D0 first;
        // requests are presented only after D0 entry has returned.
        std::lock_guard<std::mutex> lock(m_powerLock);
        if (QueuePowerManaged() && !m_presentWithoutPowerUp) {
            PowerUpLocked(WdfPowerDeviceD3);
        }
        m_requestsInFlight += static_cast<int>(requests.size());
    }
    for (const auto& request : requests) {
        pending.push_back(std::make_unique<FxRequest>(request));
    }
    // Released together once every request has arrived, so that the
    // driver's callbacks overlap as they do under load.
    wil::unique_event releaseGate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < pending.size(); ++i) {
        clients.emplace_back([this, &pending, &results, &releaseGate, i] {
            results[i] = Present(*pending[i], releaseGate.get());
        });
    }
    SetEvent(releaseGate.get());
    for (auto& client : clients) {
        client.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_powerLock);
        m_requestsInFlight -= static_cast<int>(requests.size());
    }
    return results;
}

IoControlResult CUmdfHost::SendIoControl(const IoControlRequest& request) {
    return SendIoControlsInParallel({request}).front();
}

}  // namespace umdfhost
