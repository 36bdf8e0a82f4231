// The RPC server that CSampleService starts on its worker and withdraws at
// a stop, in one table (see PlatformSeam.h): the program's table is
// RpcServerConnect and RpcServerDisconnect (RpcServer.h); a test puts a
// stand-in server there, one that fails its start as a taken endpoint does
// on Windows (Wine never refuses one) or that holds ServiceLock.
#pragma once

#include <windows.h>

#include "PlatformSeam.h"

struct RpcServerCalls {
    DWORD (*Connect)();
    void (*Disconnect)();
};

const RpcServerCalls& SystemRpcServerCalls();
using RpcServerSeam = PlatformSeam<RpcServerCalls, SystemRpcServerCalls>;
