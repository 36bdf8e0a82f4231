// A custom action of the installer package (it lives in the package's Binary
// table and is never installed): makes the image path of the service that
// InstallServices has registered the quoted full path of fpservice.exe.
//
// An unquoted path with blanks ("C:\Program Files\...") lets the service
// control manager try "C:\Program.exe" first, a known way for a local user
// to run code as LocalSystem. The ServiceInstall table has no column for the
// image path, and its documentation does not say what Windows Installer
// writes; Wine's installer writes the path unquoted. So the package sets the
// path itself, through the service control manager (which keeps its own copy
// of each service's configuration: writing ImagePath in the registry would
// not reach it), and the result is the same on every installer.
#include <windows.h>
#include <msiquery.h>

#include <string>

#include <wil/resource.h>

#include "ServiceName.h"

namespace {

// The deferred action's CustomActionData: the installed fpservice.exe's full
// path, "[#fpservice.exe]" in the package.
std::wstring CustomActionData(MSIHANDLE install) {
    wchar_t empty[1] = L"";
    DWORD length = 0;
    if (MsiGetPropertyW(install, L"CustomActionData", empty, &length) != ERROR_MORE_DATA) {
        return {};
    }
    std::wstring value(length + 1, L'\0');
    length = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, L"CustomActionData", value.data(), &length) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(length);
    return value;
}

}  // namespace

extern "C" UINT __stdcall QuoteServiceImagePath(MSIHANDLE install) {
    const std::wstring program = CustomActionData(install);
    if (program.empty() || program.front() == L'"') {
        return ERROR_INSTALL_FAILURE;
    }
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return ERROR_INSTALL_FAILURE;
    }
    wil::unique_schandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG));
    if (!service) {
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring imagePath = L"\"" + program + L"\"";
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}
