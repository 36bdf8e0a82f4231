// The real SCM of the test prefix, seen from a test: the state of
// KorHsaService and a guard that leaves no registration behind.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <wil/resource.h>

// Registers KorHsaService as -install does, but running commandLine;
// returns it opened with every right a test needs, null on failure.
wil::unique_schandle CreateKorHsaService(const std::wstring& commandLine);

// Opens KorHsaService with every right a test needs; null if it is absent.
wil::unique_schandle OpenKorHsaService();

// The configuration of KorHsaService as the SCM holds it, in a buffer
// that starts with its QUERY_SERVICE_CONFIGW; empty if it cannot be read.
std::vector<BYTE> QueryKorHsaServiceConfig();

// The process behind a running service, for waiting on its end and reading
// its exit code; null when no process runs.
wil::unique_handle OpenServiceProcess(SC_HANDLE service);

inline constexpr DWORD kServiceProcessExitBound = 30000;

// Stops KorHsaService if it exists, waits (bounded) for its process to end,
// and deletes it.
void RemoveKorHsaService();

// Waits (bounded) until the service reports `state`; fills *status.
bool WaitForServiceState(DWORD state, SERVICE_STATUS* status, DWORD timeoutMs = 30000);

// Removes any leftover registration now and again when it goes.
class KorHsaServiceCleanup {
public:
    KorHsaServiceCleanup() { RemoveKorHsaService(); }
    ~KorHsaServiceCleanup() { RemoveKorHsaService(); }
    KorHsaServiceCleanup(const KorHsaServiceCleanup&) = delete;
    KorHsaServiceCleanup& operator=(const KorHsaServiceCleanup&) = delete;
};

