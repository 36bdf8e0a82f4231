#include "ServiceHostApi.h"

#include "RpcServer.h"

RpcServerEntryPoints g_rpcServerEntryPoints = {RpcServerConnect, RpcServerDisconnect};
