#include "FakeRpcServer.h"

#include <atomic>

#include <wil/resource.h>

#include "ScopedPlatformCalls.h"
#include "RpcServerCalls.h"

namespace {
std::atomic<DWORD> s_connectStatus{0};
std::atomic<long> s_connectCalls{0};
std::atomic<long> s_disconnectCalls{0};
wil::unique_event s_connectEntered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
wil::unique_event s_released(CreateEventW(nullptr, TRUE, FALSE, nullptr));

DWORD FakeConnect() {
    ++s_connectCalls;
    SetEvent(s_connectEntered.get());
    const DWORD status = s_connectStatus.load();
    if (status == 0) {
        WaitForSingleObject(s_released.get(), INFINITE);
    }
    return status;
}

void FakeDisconnect() { ++s_disconnectCalls; }

const RpcServerCalls kFakeServer = {FakeConnect, FakeDisconnect};

// In place from the program's start to its end, before any thread of the
// service runs: a program that links the stand-in never starts the real
// server.
const ScopedPlatformCalls<RpcServerSeam, RpcServerCalls> s_fakeServerInstalled(kFakeServer);
}  // namespace

namespace FakeRpcServer {
const RpcServerCalls& Calls() { return kFakeServer; }

void Reset(DWORD connectStatus) {
    s_connectStatus = connectStatus;
    s_connectCalls = 0;
    s_disconnectCalls = 0;
    ResetEvent(s_connectEntered.get());
    ResetEvent(s_released.get());
}

void Release() { SetEvent(s_released.get()); }
long ConnectCalls() { return s_connectCalls.load(); }
long DisconnectCalls() { return s_disconnectCalls.load(); }
bool WaitForConnect(DWORD timeoutMs) { return WaitForSingleObject(s_connectEntered.get(), timeoutMs) == WAIT_OBJECT_0; }
}  // namespace FakeRpcServer
