#include "RpcServer.h"

#include "CapabilitySid.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "RpcEndpointCalls.h"

#include <wil/resource.h>

#ifdef __MINGW32__
// Exported by rpcrt4 and in its import library, but not declared by
// mingw-w64's headers.
extern "C" RPCRTAPI RPC_STATUS RPC_ENTRY RpcServerRegisterIf3(
    RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv, unsigned int Flags,
    unsigned int MaxCalls, unsigned int MaxRpcSize, RPC_IF_CALLBACK_FN* IfCallback,
    void* SecurityDescriptor);
#endif

const RpcEndpointCalls& SystemRpcEndpointCalls() {
    static const RpcEndpointCalls kSystem = {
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
    return kSystem;
}

namespace {

const RpcEndpointCalls& Calls() {
    return RpcEndpointSeam::Get();
}

void LocalFreeThroughSeam(HLOCAL memory) noexcept {
    Calls().LocalFree(memory);
}
void FreeSidThroughSeam(PSID sid) noexcept {
    Calls().FreeSid(sid);
}
using unique_capability_sid_array = unique_capability_sids<LocalFreeThroughSeam>;
using unique_world_sid = wil::unique_any<PSID, FreeSidThroughSeam>;
using unique_acl = wil::unique_any<HLOCAL, LocalFreeThroughSeam>;

// The run time's bindings of this server, from the start until a
// disconnect. The lock orders the start's inquiry and endpoint-map
// registration (held across both) against a disconnect (held throughout),
// so that a stop arriving in between cannot free the vector that the
// registration is about to use. Never held while listening.
RPC_BINDING_VECTOR* s_bindingVector = nullptr;
wil::srwlock s_bindingVectorLock;

// What a start builds on its way. Declared in the reverse order of their
// release, so that on every path out the group SIDs go first, then the
// capability SIDs, the Everyone SID and the ACL.
struct ServerStart {
    unique_acl acl;
    unique_world_sid everyone;
    unique_capability_sid_array capabilitySids;
    unique_capability_sid_array capabilityGroupSids;
    SECURITY_DESCRIPTOR securityDescriptor = {};
};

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

// Each step of a start returns 0 to go on, or the start's result.

// The one capability SID of the custom capability; its group SIDs are unused.
DWORD DeriveCapabilitySid(ServerStart& start) {
    if (!Calls().DeriveCapabilitySidsFromName(kCustomCapabilityName, start.capabilityGroupSids.put(),
                                              start.capabilityGroupSids.put_count(), start.capabilitySids.put(),
                                              start.capabilitySids.put_count())) {
        return ::GetLastError();
    }
    return start.capabilitySids.count() == 1 && start.capabilitySids.get() ? ERROR_SUCCESS
                                                                          : ERROR_INVALID_PARAMETER;
}

DWORD BuildEveryoneSid(ServerStart& start) {
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    return Calls().AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                            start.everyone.put())
               ? ERROR_SUCCESS
               : ::GetLastError();
}

// Everyone first, the capability second, both with every right.
DWORD BuildAcl(ServerStart& start) {
    EXPLICIT_ACCESS_W entries[] = {
        GrantAllAccess(start.everyone.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
        GrantAllAccess(start.capabilitySids.get()[0], TRUSTEE_IS_UNKNOWN),
    };
    PACL acl = nullptr;
    const DWORD error = Calls().SetEntriesInAclW(ARRAYSIZE(entries), entries, nullptr, &acl);
    start.acl.reset(acl);
    return error;
}

DWORD BuildDescriptor(ServerStart& start) {
    if (!Calls().InitializeSecurityDescriptor(&start.securityDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !Calls().SetSecurityDescriptorDacl(&start.securityDescriptor, TRUE, static_cast<PACL>(start.acl.get()),
                                           FALSE)) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

DWORD CreateEndpoint(ServerStart& start) {
    return Calls().RpcServerUseProtseqEpW(RpcString(kEndpointProtseq), RPC_C_PROTSEQ_MAX_REQS_DEFAULT,
                                          RpcString(kEndpointName), &start.securityDescriptor);
}

// Auto-listen: calls are served from here on, also before the listen.
DWORD RegisterInterface(ServerStart& start) {
    return Calls().RpcServerRegisterIf3(HsaKorRpc_v1_0_s_ifspec, nullptr, nullptr,
                                        RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                                        RPC_C_LISTEN_MAX_CALLS_DEFAULT, 0, nullptr, &start.securityDescriptor);
}

DWORD PublishInEndpointMapper(ServerStart&) {
    const auto lock = s_bindingVectorLock.lock_exclusive();
    RPC_BINDING_VECTOR* bindings = nullptr;
    const RPC_STATUS status = Calls().RpcServerInqBindings(&bindings);
    if (status != RPC_S_OK) {
        return status;
    }
    s_bindingVector = bindings;
    return Calls().RpcEpRegisterW(HsaKorRpc_v1_0_s_ifspec, s_bindingVector, nullptr, nullptr);
}

// Returns only when listening stops, which nothing in the service does.
DWORD Listen(ServerStart&) {
    const RPC_STATUS status = Calls().RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, FALSE);
    return status == RPC_S_ALREADY_LISTENING ? RPC_S_OK : status;
}

using StartStep = DWORD (*)(ServerStart&);

// The start, in order; the first step that fails ends it with its result.
constexpr StartStep kStartSteps[] = {
    DeriveCapabilitySid,
    BuildEveryoneSid,
    BuildAcl,
    BuildDescriptor,
    CreateEndpoint,
    RegisterInterface,
    PublishInEndpointMapper,
    Listen,
};

}  // namespace

DWORD RpcServerConnect() {
    ServerStart start;
    for (const StartStep step : kStartSteps) {
        if (const DWORD result = step(start); result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

void RpcServerDisconnect() {
    const RpcEndpointCalls& calls = Calls();
    const auto lock = s_bindingVectorLock.lock_exclusive();
    // Failures are of no use here: the service is stopping either way.
    (void)calls.RpcServerUnregisterIf(HsaKorRpc_v1_0_s_ifspec, nullptr, FALSE);
    // Without bindings the start never reached the endpoint mapper, so there
    // is nothing to withdraw; and Wine's RpcEpUnregister faults on a null
    // vector where Windows merely fails.
    if (s_bindingVector) {
        (void)calls.RpcEpUnregister(HsaKorRpc_v1_0_s_ifspec, s_bindingVector, nullptr);
        (void)calls.RpcBindingVectorFree(&s_bindingVector);
        s_bindingVector = nullptr;
    }
}
