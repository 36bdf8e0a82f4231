#include "ClientBinding.h"

#include "RpcConstants.h"

namespace {

RPC_WSTR RpcString(const wchar_t* text) {
    return reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(text));
}

}  // namespace

RPC_STATUS BindToHsaKorRpc(bool useEndpointMapper, handle_t* binding) {
    *binding = nullptr;
    RPC_WSTR stringBinding = nullptr;
    RPC_STATUS status = RpcStringBindingComposeW(nullptr, RpcString(kEndpointProtseq), nullptr,
                                                 useEndpointMapper ? nullptr : RpcString(kEndpointName),
                                                 nullptr, &stringBinding);
    if (status != RPC_S_OK) {
        return status;
    }
    status = RpcBindingFromStringBindingW(stringBinding, binding);
    RpcStringFreeW(&stringBinding);
    return status;
}
