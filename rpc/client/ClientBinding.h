// A client's binding to the HsaKorRpc server of this machine.
#pragma once

#include "HsaKorRpc.h"

// Binds to "ncalrpc" at the server's endpoint, or, with useEndpointMapper,
// leaves the endpoint for the run time to ask the endpoint mapper. Returns
// the RPC status; *binding is null on failure.
RPC_STATUS BindToHsaKorRpc(bool useEndpointMapper, handle_t* binding);

// OpenSensorSession on the binding, whichever IDL compiler built the stubs
// (the Wine IDL compiler's take the binding from the implicit handle).
void OpenHsaKorRpcSession(handle_t binding, SENSOR_SESSION_HANDLE* session);
