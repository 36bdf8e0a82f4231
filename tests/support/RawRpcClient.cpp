#include "RawRpcClient.h"

#include <cstring>

namespace fptest {

RPC_STATUS RawRpcClient::Call(unsigned opnum, const std::vector<unsigned char>& request,
                              std::vector<unsigned char>* reply) const {
    RPC_MESSAGE message = {};
    message.Handle = m_binding.get();
    message.DataRepresentation = NDR_LOCAL_DATA_REPRESENTATION;
    message.RpcInterfaceInformation = m_interface;
    message.ProcNum = opnum;
    message.BufferLength = static_cast<unsigned>(request.size());
    RPC_STATUS status = I_RpcGetBuffer(&message);
    if (status == RPC_S_OK) {
        if (!request.empty()) {
            memcpy(message.Buffer, request.data(), request.size());
        }
        status = I_RpcSendReceive(&message);
    }
    // Only now: request and reply may be one vector.
    reply->clear();
    if (status == RPC_S_OK) {
        const auto* bytes = static_cast<const unsigned char*>(message.Buffer);
        reply->assign(bytes, bytes + message.BufferLength);
        I_RpcFreeBuffer(&message);
    }
    return status;
}

}  // namespace fptest
