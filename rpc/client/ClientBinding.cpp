#include "ClientBinding.h"

#include "RpcConstants.h"

#include <wil/resource.h>

RPC_STATUS BindToHsaKorRpc(bool useEndpointMapper, handle_t* binding) {
    *binding = nullptr;
    wil::unique_rpc_string stringBinding;
    const RPC_STATUS status = RpcStringBindingComposeW(nullptr, RpcString(kEndpointProtseq), nullptr,
                                                       useEndpointMapper ? nullptr : RpcString(kEndpointName),
                                                       nullptr, stringBinding.put());
    if (status != RPC_S_OK) {
        return status;
    }
    return RpcBindingFromStringBindingW(stringBinding.get(), binding);
}
