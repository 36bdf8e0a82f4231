// A client's binding to the HsaKorRpc server of this machine.
#pragma once

#include "HsaKorRpc.h"

// Binds to "ncalrpc" at the server's endpoint, or, with useEndpointMapper,
// leaves the endpoint for the run time to ask the endpoint mapper. Returns
// the RPC status; *binding is null on failure. Then call
// OpenSensorSession(binding, &session), from any thread: each call opens
// its session on its own binding, whichever IDL compiler built the stubs.
RPC_STATUS BindToHsaKorRpc(bool useEndpointMapper, handle_t* binding);
