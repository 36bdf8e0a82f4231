// The RPC server in the foreground, as the service runs it, plus the
// test-only interface HsaKorRpcTest. Runs until it is terminated.
#include "HsaKorRpcTest.h"
#include "RpcServer.h"
#include "SensorCallWatch.h"
#include "ServiceLock.h"
#include "UnitBracketOperation.h"

#include <cstdio>

void __cdecl ExerciseUnitBracket(SENSOR_SESSION_HANDLE hSession, LONG maintenance) {
    RunUnitBracketOperation(hSession, maintenance != 0);
}

int wmain() {
    // For the life of the server, before any thread: the bracket operation
    // finds each session's lock through it. Every sensor call is made under
    // ServiceLock, one at a time.
    SensorCallWatch sensorCalls;
    InitializeServiceLock();
    RPC_STATUS status = RpcServerRegisterIfEx(HsaKorRpcTest_v1_0_s_ifspec, nullptr, nullptr,
                                              RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                                              RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
    if (status == RPC_S_OK) {
        status = RpcServerConnect();
    }
    wprintf(L"server ended status=0x%lx\n", status);
    return static_cast<int>(status);
}
