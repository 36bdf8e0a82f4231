// Start and stop of the RPC server: the access-controlled local endpoint,
// the interface registration and the endpoint-mapper entries.
#pragma once

#include <windows.h>
#include <rpc.h>

// Builds the security descriptor, creates the ncalrpc endpoint, registers
// the interface and listens. On success it does not return while the server
// listens. Returns 0, or the Win32 or RPC status of the step that failed.
DWORD RpcServerConnect();

// Withdraws the interface and the endpoint-map entries and frees the binding
// vector. Does not wait for calls in progress and does not stop listening.
void RpcServerDisconnect();
