#include "RpcServer.h"

#include "CapabilitySid.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "RpcServerPlatform.h"

#include <wil/resource.h>

#ifdef __MINGW32__
// Exported by rpcrt4 and in its import library, but not declared by
// mingw-w64's headers.
extern "C" RPCRTAPI RPC_STATUS RPC_ENTRY RpcServerRegisterIf3(
    RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv, unsigned int Flags,
    unsigned int MaxCalls, unsigned int MaxRpcSize, RPC_IF_CALLBACK_FN* IfCallback,
    void* SecurityDescriptor);
#endif

namespace {

constexpr RpcServerPlatform kRealPlatform = {
    DeriveCapabilitySids,
    ::AllocateAndInitializeSid,
    ::SetEntriesInAclW,
    ::InitializeSecurityDescriptor,
    ::SetSecurityDescriptorDacl,
    ::RpcServerUseProtseqEpW,
    ::RpcServerRegisterIf3,
    ::RpcServerInqBindings,
    ::RpcEpRegisterW,
    ::RpcServerListen,
    ::LocalFree,
    ::FreeSid,
    ::RpcServerUnregisterIf,
    ::RpcEpUnregister,
    ::RpcBindingVectorFree,
};
const RpcServerPlatform* s_platform = &kRealPlatform;

const RpcServerPlatform& Platform() {
    return *s_platform;
}

void LocalFreeThroughPlatform(HLOCAL memory) noexcept {
    Platform().LocalFree(memory);
}
void FreeSidThroughPlatform(PSID sid) noexcept {
    Platform().FreeSid(sid);
}
using unique_capability_sid_array = unique_capability_sids<LocalFreeThroughPlatform>;
using unique_world_sid = wil::unique_any<PSID, FreeSidThroughPlatform>;
using unique_acl = wil::unique_any<HLOCAL, LocalFreeThroughPlatform>;

// The run time's bindings of this server, from the start until a
// disconnect. The lock orders the start's inquiry and endpoint-map
// registration (held across both) against a disconnect (held throughout),
// so that a stop arriving in between cannot free the vector that the
// registration is about to use. Never held while listening.
RPC_BINDING_VECTOR* s_bindingVector = nullptr;
wil::srwlock s_bindingVectorLock;

RPC_WSTR RpcString(const wchar_t* text) {
    return reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(text));
}

EXPLICIT_ACCESS_W GrantAllAccess(PSID trustee, TRUSTEE_TYPE trusteeType) {
    EXPLICIT_ACCESS_W entry = {};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.pMultipleTrustee = nullptr;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = trusteeType;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
    return entry;
}

}  // namespace

const RpcServerPlatform* SetRpcServerPlatform(const RpcServerPlatform* replacement) {
    const RpcServerPlatform* previous = s_platform;
    s_platform = replacement ? replacement : &kRealPlatform;
    return previous;
}

DWORD RpcServerConnect() {
    return RpcServerConnectInterface(HsaKorRpc_v1_0_s_ifspec, kEndpointName);
}

DWORD RpcServerConnectInterface(RPC_IF_HANDLE interfaceSpec, const wchar_t* endpointName) {
    const RpcServerPlatform& platform = Platform();

    // Declared in the reverse order of their release: the group SIDs, the
    // capability SIDs, the Everyone SID, the ACL, on every path out.
    unique_acl acl;
    unique_world_sid everyone;
    unique_capability_sid_array capabilitySids;
    unique_capability_sid_array capabilityGroupSids;
    SECURITY_DESCRIPTOR securityDescriptor = {};

    if (!platform.DeriveCapabilitySidsFromName(kCustomCapabilityName, capabilityGroupSids.put(),
                                               capabilityGroupSids.put_count(), capabilitySids.put(),
                                               capabilitySids.put_count())) {
        return ::GetLastError();
    }
    if (capabilitySids.count() != 1 || !capabilitySids.get()) {
        return ERROR_INVALID_PARAMETER;
    }

    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    if (!platform.AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                           everyone.put())) {
        return ::GetLastError();
    }

    EXPLICIT_ACCESS_W entries[] = {
        GrantAllAccess(everyone.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
        GrantAllAccess(capabilitySids.get()[0], TRUSTEE_IS_UNKNOWN),
    };
    PACL newAcl = nullptr;
    const DWORD aclError = platform.SetEntriesInAclW(ARRAYSIZE(entries), entries, nullptr, &newAcl);
    acl.reset(newAcl);
    if (aclError != ERROR_SUCCESS) {
        return aclError;
    }

    if (!platform.InitializeSecurityDescriptor(&securityDescriptor, SECURITY_DESCRIPTOR_REVISION)) {
        return ::GetLastError();
    }
    if (!platform.SetSecurityDescriptorDacl(&securityDescriptor, TRUE, newAcl, FALSE)) {
        return ::GetLastError();
    }

    RPC_STATUS status = platform.RpcServerUseProtseqEpW(
        RpcString(kEndpointProtseq), RPC_C_PROTSEQ_MAX_REQS_DEFAULT, RpcString(endpointName),
        &securityDescriptor);
    if (status != RPC_S_OK) {
        return status;
    }

    // Auto-listen: calls are served from here on, also before the listen.
    status = platform.RpcServerRegisterIf3(interfaceSpec, nullptr, nullptr,
                                           RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                                           RPC_C_LISTEN_MAX_CALLS_DEFAULT, 0, nullptr,
                                           &securityDescriptor);
    if (status != RPC_S_OK) {
        return status;
    }

    {
        const auto lock = s_bindingVectorLock.lock_exclusive();
        RPC_BINDING_VECTOR* bindings = nullptr;
        status = platform.RpcServerInqBindings(&bindings);
        if (status != RPC_S_OK) {
            return status;
        }
        s_bindingVector = bindings;
        status = platform.RpcEpRegisterW(interfaceSpec, s_bindingVector, nullptr, nullptr);
        if (status != RPC_S_OK) {
            return status;
        }
    }

    // Returns only when listening stops, which nothing in the service does.
    status = platform.RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, FALSE);
    return status == RPC_S_ALREADY_LISTENING ? RPC_S_OK : status;
}

void RpcServerDisconnect() {
    const RpcServerPlatform& platform = Platform();
    const auto lock = s_bindingVectorLock.lock_exclusive();
    // Failures are of no use here: the service is stopping either way.
    (void)platform.RpcServerUnregisterIf(HsaKorRpc_v1_0_s_ifspec, nullptr, FALSE);
    // Without bindings the start never reached the endpoint mapper, so there
    // is nothing to withdraw; and Wine's RpcEpUnregister faults on a null
    // vector where Windows merely fails.
    if (s_bindingVector) {
        (void)platform.RpcEpUnregister(HsaKorRpc_v1_0_s_ifspec, s_bindingVector, nullptr);
        (void)platform.RpcBindingVectorFree(&s_bindingVector);
        s_bindingVector = nullptr;
    }
}
