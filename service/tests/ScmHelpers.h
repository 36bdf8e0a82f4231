// The real SCM of the test prefix, seen from a test: the state of
// KorHsaService and a guard that leaves no registration behind.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <wil/resource.h>

// Opens KorHsaService with every right a test needs; null if it is absent.
wil::unique_schandle OpenKorHsaService();

// The configuration of KorHsaService as the SCM holds it, in a buffer
// that starts with its QUERY_SERVICE_CONFIGW; empty if it cannot be read.
std::vector<BYTE> QueryKorHsaServiceConfig();

// Stops (bounded) and deletes KorHsaService if it exists.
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

std::string Narrow(const std::wstring& text);
