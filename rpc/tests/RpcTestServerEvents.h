// The named events by which a test asks rpc_test_server to watch ServiceLock
// and hears back: set the request, and the server sets the answer once a
// thread waits for the lock. Named by the server's process id, so that
// servers side by side do not share them.
#pragma once

#include <windows.h>

#include <string>

namespace rpctest {

constexpr wchar_t kWatchServiceLock[] = L"watch-service-lock";
constexpr wchar_t kServiceLockWaited[] = L"service-lock-waited";

inline std::wstring ServiceLockEventName(DWORD serverProcessId, const wchar_t* which) {
    return L"Local\\fp-rpc-test-server-" + std::to_wstring(serverProcessId) + L"-" + which;
}

}  // namespace rpctest
