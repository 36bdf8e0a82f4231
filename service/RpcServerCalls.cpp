#include "RpcServerCalls.h"

#include "RpcServer.h"

const RpcServerCalls& SystemRpcServerCalls() {
    static const RpcServerCalls kSystem = {RpcServerConnect, RpcServerDisconnect};
    return kSystem;
}
