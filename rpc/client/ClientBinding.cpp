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

void OpenHsaKorRpcSession(handle_t binding, SENSOR_SESSION_HANDLE* session) {
#ifdef HSAKOR_RPC_IMPLICIT_OPEN_BINDING
    HsaKorRpc_Binding = binding;
    OpenSensorSession(session);
#else
    OpenSensorSession(binding, session);
#endif
}
