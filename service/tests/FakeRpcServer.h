// The RPC server as CSampleService sees it, for tests that must not start a
// real one: Connect either fails at once with a chosen status or "listens"
// until released. A program that links it has it in the service's RPC
// server seam from start to end.
#pragma once

#include <windows.h>

#include "RpcServerCalls.h"

namespace FakeRpcServer {
// The stand-in's table, for a test that replaces one of its entries.
const RpcServerCalls& Calls();
// Status 0: Connect blocks until Release; otherwise it returns the status.
void Reset(DWORD connectStatus);
// Lets a blocked Connect return 0.
void Release();
long ConnectCalls();
long DisconnectCalls();
// Waits (bounded) until Connect has been entered.
bool WaitForConnect(DWORD timeoutMs = 10000);
}  // namespace FakeRpcServer
