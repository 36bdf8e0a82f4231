// The custom actions of the installer package (they live in the package's
// Binary table and are never installed), both deferred, without
// impersonation, right after InstallServices has registered the service:
//
// QuoteServiceImagePath makes the service's image path the quoted full path
// of fpservice.exe. An unquoted path with blanks ("C:\Program Files\...")
// lets the service control manager try "C:\Program.exe" first, a known way
// for a local user to run code as LocalSystem. The ServiceInstall table has
// no column for the image path, and its documentation does not say what
// Windows Installer writes; Wine's installer writes the path unquoted. So
// the package sets the path itself, and the result is the same on every
// installer.
//
// SetServiceRecovery sets the service's recovery actions. The
// MsiServiceConfigFailureActions table would say the same, but the
// MsiConfigureServices action's documentation calls it not working as
// expected and tells packages to set recovery options from a custom action.
//
// Each returns ERROR_INSTALL_FAILURE when its change fails, so that the
// installation rolls back rather than leave a service configured by half,
// and writes the failing call and its error to the installation's log.
#include <windows.h>
#include <msiquery.h>

#include <cwchar>
#include <string>

#include "ServiceConfiguration.h"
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

// One line in the installation's log.
void Log(MSIHANDLE install, const wchar_t* text) {
    MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0) {
        return;
    }
    MsiRecordSetStringW(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

UINT Outcome(MSIHANDLE install, const wchar_t* action, const fpmsi::ServiceConfigResult& result) {
    if (result.Succeeded()) {
        return ERROR_SUCCESS;
    }
    wchar_t line[160];
    _snwprintf_s(line, _TRUNCATE, L"%s: %s failed w/err 0x%08lx", action, result.failedCall, result.error);
    Log(install, line);
    return ERROR_INSTALL_FAILURE;
}

}  // namespace

extern "C" UINT __stdcall QuoteServiceImagePath(MSIHANDLE install) {
    return Outcome(install, L"QuoteServiceImagePath",
                   fpmsi::QuoteImagePath(kServiceName, CustomActionData(install)));
}

extern "C" UINT __stdcall SetServiceRecovery(MSIHANDLE install) {
    return Outcome(install, L"SetServiceRecovery", fpmsi::SetRecoveryActions(kServiceName));
}
