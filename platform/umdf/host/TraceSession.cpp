// The host's trace controller and session. The classic ETW functions do
// nothing under Wine, so the host points the driver DLL's imports of them at
// its own: it then sees every registration and message, and as controller it
// calls the provider's control callback as the event tracing system would.
#include "UmdfHost.h"

#include <wmistr.h>

#include <cstdarg>
#include <cstring>

namespace umdfhost {

namespace {

CUmdfHost* s_traceHost = nullptr;

constexpr char EtwImportDll[] = "ADVAPI32.dll";
constexpr TRACEHANDLE FailedRegistrationHandle = 0xBAD0BAD0BAD0BAD0;

// Redirects the module's import of one function; false if it imports no such function.
bool PatchImport(HMODULE module, const char* dllName, const char* functionName, void* replacement) {
    auto base = reinterpret_cast<BYTE*>(module);
    auto dosHeader = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto ntHeaders = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dosHeader->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = ntHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    for (auto descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dllName) != 0 ||
            descriptor->OriginalFirstThunk == 0) {
            continue;
        }
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0) {
                continue;
            }
            DWORD oldProtection;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &oldProtection)) {
                return false;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), oldProtection, &oldProtection);
            return true;
        }
    }
    return false;
}

}  // namespace

struct CUmdfHost::Etw {
    static ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid,
                                            ULONG guidCount, PTRACE_GUID_REGISTRATION traceGuidReg, LPCWSTR,
                                            LPCWSTR, PTRACEHANDLE registrationHandle) {
        CUmdfHost& host = *s_traceHost;
        host.JournalAdd("RegisterTraceGuidsW");
        if (host.m_traceRegistrationError != ERROR_SUCCESS) {
            // Nothing promises that a failed call leaves the output alone.
            if (registrationHandle != nullptr) {
                *registrationHandle = FailedRegistrationHandle;
            }
            return host.m_traceRegistrationError;
        }
        if (requestAddress == nullptr || controlGuid == nullptr || registrationHandle == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        host.m_traceCallback = requestAddress;
        host.m_traceContext = requestContext;
        host.m_traceControlGuid = *controlGuid;
        host.m_traceGuidRegistrations.clear();
        for (ULONG i = 0; i < guidCount; ++i) {
            host.m_traceGuidRegistrations.push_back(*traceGuidReg[i].Guid);
        }
        host.m_traceRegistered = true;
        host.m_traceRegistrationHandle = ++host.m_nextLoggerHandle;
        // A logger that already has the provider enabled is told so during registration.
        if (host.m_enableAtRegistration) {
            host.CallTraceCallback(WMI_ENABLE_EVENTS, host.m_sessionLoggerHandle);
        }
        *registrationHandle = host.m_traceRegistrationHandle;
        return ERROR_SUCCESS;
    }

    static ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
        CUmdfHost& host = *s_traceHost;
        host.JournalAdd("UnregisterTraceGuids");
        host.m_unregistrations.push_back(registrationHandle);
        if (!host.m_traceRegistered || registrationHandle != host.m_traceRegistrationHandle) {
            return ERROR_INVALID_HANDLE;
        }
        host.m_traceRegistered = false;
        host.m_traceCallback = nullptr;
        return ERROR_SUCCESS;
    }

    static TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID buffer) {
        return buffer != nullptr ? static_cast<PWNODE_HEADER>(buffer)->HistoricalContext : 0;
    }

    static UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE traceHandle) {
        CUmdfHost& host = *s_traceHost;
        return traceHandle == host.m_sessionLoggerHandle ? host.m_sessionLevel : 0;
    }

    static ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE traceHandle) {
        CUmdfHost& host = *s_traceHost;
        return traceHandle == host.m_sessionLoggerHandle ? host.m_sessionFlags : 0;
    }

    // TraceMessage's message number is a USHORT, and va_start after a
    // parameter that undergoes promotion is undefined: this stand-in takes
    // the number as the ULONG it is promoted to (the fourth argument's
    // register either way on x64) and keeps its low 16 bits, the only ones
    // a caller sets.
    static ULONG __cdecl TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid,
                                      ULONG promotedMessageNumber, ...) {
        CUmdfHost& host = *s_traceHost;
        CapturedTraceMessage message = {loggerHandle, messageFlags, messageGuid ? *messageGuid : GUID{},
                                        static_cast<USHORT>(promotedMessageNumber & 0xFFFF), {}};
        va_list args;
        va_start(args, promotedMessageNumber);
        for (;;) {
            auto address = va_arg(args, const BYTE*);
            if (address == nullptr) {
                break;
            }
            size_t length = va_arg(args, size_t);
            message.Args.emplace_back(address, address + length);
        }
        va_end(args);
        if (host.m_traceListener) {
            host.m_traceListener(message);
        }
        std::lock_guard<std::mutex> lock(host.m_recordLock);
        host.m_traceMessages.push_back(std::move(message));
        return ERROR_SUCCESS;
    }
};

bool CUmdfHost::PatchTraceImports() {
    s_traceHost = this;
    HMODULE module = m_module.get();
    return PatchImport(module, EtwImportDll, "RegisterTraceGuidsW", reinterpret_cast<void*>(Etw::RegisterTraceGuidsW)) &&
           PatchImport(module, EtwImportDll, "UnregisterTraceGuids", reinterpret_cast<void*>(Etw::UnregisterTraceGuids)) &&
           PatchImport(module, EtwImportDll, "GetTraceLoggerHandle", reinterpret_cast<void*>(Etw::GetTraceLoggerHandle)) &&
           PatchImport(module, EtwImportDll, "GetTraceEnableLevel", reinterpret_cast<void*>(Etw::GetTraceEnableLevel)) &&
           PatchImport(module, EtwImportDll, "GetTraceEnableFlags", reinterpret_cast<void*>(Etw::GetTraceEnableFlags)) &&
           PatchImport(module, EtwImportDll, "TraceMessage", reinterpret_cast<void*>(Etw::TraceMessage));
}

ULONG CUmdfHost::CallTraceCallback(WMIDPREQUESTCODE requestCode, TRACEHANDLE loggerHandle) {
    if (!m_traceRegistered || m_traceCallback == nullptr) {
        return ProviderNotRegisteredError;
    }
    WNODE_HEADER header = {};
    header.BufferSize = sizeof(header);
    header.HistoricalContext = loggerHandle;
    header.Guid = m_traceControlGuid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    ULONG bufferSize = sizeof(header);
    ULONG result = m_traceCallback(requestCode, m_traceContext, &bufferSize, &header);
    m_lastControlBufferSize = bufferSize;
    return result;
}

void CUmdfHost::EnableTraceAtRegistration(UCHAR level, ULONG flags) {
    m_enableAtRegistration = true;
    m_sessionLevel = level;
    m_sessionFlags = flags;
    m_sessionLoggerHandle = ++m_nextLoggerHandle;
}

ULONG CUmdfHost::EnableTrace(UCHAR level, ULONG flags) {
    m_sessionLevel = level;
    m_sessionFlags = flags;
    m_sessionLoggerHandle = ++m_nextLoggerHandle;
    return CallTraceCallback(WMI_ENABLE_EVENTS, m_sessionLoggerHandle);
}

ULONG CUmdfHost::DisableTrace() {
    ULONG result = CallTraceCallback(WMI_DISABLE_EVENTS, m_sessionLoggerHandle);
    m_enableAtRegistration = false;
    return result;
}

ULONG CUmdfHost::SendTraceControl(WMIDPREQUESTCODE requestCode) {
    return CallTraceCallback(requestCode, m_sessionLoggerHandle);
}

std::vector<CapturedTraceMessage> CUmdfHost::TraceMessages() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_traceMessages;
}

void CUmdfHost::ClearTraceMessages() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_traceMessages.clear();
}

}  // namespace umdfhost
