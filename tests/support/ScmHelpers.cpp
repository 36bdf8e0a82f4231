#include "ScmHelpers.h"

#include "ServiceMessages.h"

namespace {
constexpr DWORD kTestServiceAccess = SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_START | SERVICE_STOP | DELETE;
}  // namespace

wil::unique_schandle CreateKorHsaService(const std::wstring& commandLine) {
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, kInstallManagerAccess));
    if (!manager) {
        return {};
    }
    return wil::unique_schandle(CreateServiceW(manager.get(), kServiceName, kServiceName, kTestServiceAccess,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               commandLine.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr));
}

wil::unique_schandle OpenKorHsaService() {
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return {};
    }
    return wil::unique_schandle(OpenServiceW(manager.get(), kServiceName, kTestServiceAccess));
}

bool WaitForServiceState(DWORD state, SERVICE_STATUS* status, DWORD timeoutMs) {
    wil::unique_schandle service = OpenKorHsaService();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (service) {
        if (!QueryServiceStatus(service.get(), status)) {
            return false;
        }
        if (status->dwCurrentState == state) {
            return true;
        }
        if (GetTickCount64() > deadline) {
            return false;
        }
        Sleep(50);
    }
    return false;
}

wil::unique_handle OpenServiceProcess(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed) ||
        status.dwProcessId == 0) {
        return {};
    }
    return wil::unique_handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
}

void RemoveKorHsaService() {
    wil::unique_schandle service = OpenKorHsaService();
    if (!service) {
        return;
    }
    // The process can outlive its STOPPED report for a moment; the next
    // server of the prefix must not meet it on the endpoint.
    wil::unique_handle process = OpenServiceProcess(service.get());
    SERVICE_STATUS status{};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        WaitForServiceState(SERVICE_STOPPED, &status);
    }
    if (process) {
        WaitForSingleObject(process.get(), kServiceProcessExitBound);
    }
    DeleteService(service.get());
}

std::vector<BYTE> QueryKorHsaServiceConfig() {
    wil::unique_schandle service = OpenKorHsaService();
    if (!service) {
        return {};
    }
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed < sizeof(QUERY_SERVICE_CONFIGW) ||
        !QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), needed,
                             &needed)) {
        return {};
    }
    return buffer;
}
