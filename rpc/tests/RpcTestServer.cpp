// The RPC server in the foreground, as the service runs it, plus the
// test-only interface HsaKorRpcTest. Runs until it is terminated.
#include "HsaKorRpcTest.h"
#include "LockWaiters.h"
#include "RpcServer.h"
#include "RpcTestServerEvents.h"
#include "SensorCallWatch.h"
#include "ServiceLock.h"
#include "UnitBracketOperation.h"

#include <wil/resource.h>

#include <cstdio>
#include <thread>

void __cdecl ExerciseUnitBracket(SENSOR_SESSION_HANDLE hSession, LONG maintenance) {
    RunUnitBracketOperation(hSession, maintenance != 0);
}

namespace {

// How long one request watches for a thread that queues for ServiceLock.
constexpr DWORD kWatchBoundMs = 60000;

// Each time a test asks (RpcTestServerEvents.h), watches ServiceLock until a
// thread waits for it, seen in the section's own count of waiters, and then
// says so. The events are made before the server serves, so a test that
// has reached the server finds them.
bool StartServiceLockWatch() {
    const DWORD self = GetCurrentProcessId();
    wil::unique_event request(
        CreateEventW(nullptr, FALSE, FALSE, rpctest::ServiceLockEventName(self, rpctest::kWatchServiceLock).c_str()));
    wil::unique_event waited(
        CreateEventW(nullptr, TRUE, FALSE, rpctest::ServiceLockEventName(self, rpctest::kServiceLockWaited).c_str()));
    if (!request || !waited) {
        return false;
    }
    std::thread([request = std::move(request), waited = std::move(waited)] {
        while (WaitForSingleObject(request.get(), INFINITE) == WAIT_OBJECT_0) {
            if (fptest::WaitForCriticalSectionWaiters(ServiceLock, 1, kWatchBoundMs)) {
                SetEvent(waited.get());
            }
        }
    }).detach();
    return true;
}

}  // namespace

int wmain() {
    // For the life of the server, before any thread: the bracket operation
    // finds each session's lock through it. Every sensor call is made under
    // ServiceLock, one at a time.
    SensorCallWatch sensorCalls;
    InitializeServiceLock();
    if (!StartServiceLockWatch()) {
        wprintf(L"server ended: no events for the ServiceLock watch, error %lu\n", GetLastError());
        return 1;
    }
    RPC_STATUS status = RpcServerRegisterIfEx(HsaKorRpcTest_v1_0_s_ifspec, nullptr, nullptr,
                                              RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                                              RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
    if (status == RPC_S_OK) {
        status = RpcServerConnect();
    }
    wprintf(L"server ended status=0x%lx\n", status);
    return static_cast<int>(status);
}
