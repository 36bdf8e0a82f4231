// What the installer package's deferred custom actions change in the
// configuration of the service that InstallServices has registered, through
// the service control manager (which keeps its own copy of each service's
// configuration: writing the registry would not reach it).
#pragma once

#include <windows.h>

#include <string>

namespace fpmsi {

// The outcome of a change: ERROR_SUCCESS, or the failing call's name and
// its error code.
struct ServiceConfigResult {
    DWORD error = ERROR_SUCCESS;
    const wchar_t* failedCall = nullptr;
    bool Succeeded() const { return error == ERROR_SUCCESS; }
};

// Makes the service's image path the quoted full path of its program.
ServiceConfigResult QuoteImagePath(const wchar_t* serviceName, const std::wstring& program);

// The service's recovery actions: restarted a minute after its first and
// second failure, left stopped after the third; the failure count starts
// over after a day without failure.
ServiceConfigResult SetRecoveryActions(const wchar_t* serviceName);

inline constexpr DWORD kRecoveryResetPeriodSeconds = 24 * 60 * 60;
inline constexpr DWORD kRecoveryRestartDelayMs = 60 * 1000;

}  // namespace fpmsi
