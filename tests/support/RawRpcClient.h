// A client whose requests' stub data the test lays out itself, sent through
// the RPC run time's raw send-receive path: malformed data reach the server
// as they are, and a refusal comes back as a status instead of an exception.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <vector>

#include <wil/resource.h>

namespace fptest {

class RawRpcClient {
public:
    // Owns binding (null when binding failed: Bound() is then false) and
    // calls the procedures of interfaceSpec, a client interface handle such
    // as X_v1_0_c_ifspec.
    RawRpcClient(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE interfaceSpec)
        : m_binding(binding), m_interface(interfaceSpec) {}

    bool Bound() const { return static_cast<bool>(m_binding); }

    // Sends request as the stub data of procedure opnum. Returns the run
    // time's status (a fault the server sends back is its status). reply
    // holds the reply's stub data when the status is RPC_S_OK, else nothing.
    RPC_STATUS Call(unsigned opnum, const std::vector<unsigned char>& request,
                    std::vector<unsigned char>* reply) const;

private:
    wil::unique_rpc_binding m_binding;
    RPC_IF_HANDLE m_interface;
};

}  // namespace fptest
