#include "ServiceConfiguration.h"

#include <wil/resource.h>

#include "ServiceConfigCalls.h"

const ServiceConfigCalls& SystemServiceConfigCalls() {
    static const ServiceConfigCalls kSystem = {
        ::OpenSCManagerW,
        ::OpenServiceW,
        ::ChangeServiceConfigW,
        ::ChangeServiceConfig2W,
    };
    return kSystem;
}

namespace fpmsi {

namespace {

const ServiceConfigCalls& Calls() {
    return ServiceConfigSeam::Get();
}

ServiceConfigResult Failed(const wchar_t* call, DWORD error = GetLastError()) {
    ServiceConfigResult result;
    // A call that fails without saying why still fails.
    result.error = error == ERROR_SUCCESS ? ERROR_INSTALL_FAILURE : error;
    result.failedCall = call;
    return result;
}

// The service opened with the rights a change needs, or the failure.
ServiceConfigResult OpenService(const wchar_t* serviceName, DWORD access, wil::unique_schandle& service) {
    wil::unique_schandle manager(Calls().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return Failed(L"OpenSCManagerW");
    }
    service.reset(Calls().OpenServiceW(manager.get(), serviceName, access));
    if (!service) {
        return Failed(L"OpenServiceW");
    }
    return {};
}

}  // namespace

ServiceConfigResult QuoteImagePath(const wchar_t* serviceName, const std::wstring& program) {
    if (program.empty() || program.front() == L'"') {
        return Failed(L"CustomActionData", ERROR_INVALID_PARAMETER);
    }
    wil::unique_schandle service;
    ServiceConfigResult opened = OpenService(serviceName, SERVICE_CHANGE_CONFIG, service);
    if (!opened.Succeeded()) {
        return opened;
    }
    const std::wstring imagePath = L"\"" + program + L"\"";
    if (!Calls().ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                      imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return Failed(L"ChangeServiceConfigW");
    }
    return {};
}

ServiceConfigResult SetRecoveryActions(const wchar_t* serviceName) {
    // A restart action needs SERVICE_START on the handle besides the right
    // to change the configuration.
    wil::unique_schandle service;
    ServiceConfigResult opened = OpenService(serviceName, SERVICE_CHANGE_CONFIG | SERVICE_START, service);
    if (!opened.Succeeded()) {
        return opened;
    }
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, kRecoveryRestartDelayMs},
        {SC_ACTION_RESTART, kRecoveryRestartDelayMs},
        {SC_ACTION_NONE, 0},
    };
    SERVICE_FAILURE_ACTIONSW failureActions = {};
    failureActions.dwResetPeriod = kRecoveryResetPeriodSeconds;
    // No reboot message and no command: the actions reboot nothing and run
    // nothing.
    failureActions.lpRebootMsg = nullptr;
    failureActions.lpCommand = nullptr;
    failureActions.cActions = ARRAYSIZE(actions);
    failureActions.lpsaActions = actions;
    if (!Calls().ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
        return Failed(L"ChangeServiceConfig2W");
    }
    return {};
}

}  // namespace fpmsi
