// A client's binding to the HsaKorRpc server of this machine.
#pragma once

#include <rpc.h>

// Binds to "ncalrpc" at the server's endpoint, or, with useEndpointMapper,
// leaves the endpoint for the run time to ask the endpoint mapper. Returns
// the RPC status; *binding is null on failure.
RPC_STATUS BindToHsaKorRpc(bool useEndpointMapper, handle_t* binding);
