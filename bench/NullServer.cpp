// fpbench_null_server: serves BenchNull on its own ncalrpc endpoint through
// fpservice's own server start (RpcServerConnect), so that a null call costs
// what the run time costs for an HsaKorRpc call and nothing more. The start
// runs on the endpoint's system calls, but for the interface it registers
// and publishes and the endpoint it creates, which this program puts in
// through the endpoint's seam. Runs until it is ended.
#include "BenchNull.h"
#include "BenchSupport.h"
#include "RpcConstants.h"
#include "RpcEndpointCalls.h"
#include "RpcServer.h"

#include <cstdio>

namespace {
// Any non-null address serves as the one context; the calls never use it.
char s_context;

RPC_STATUS RPC_ENTRY UseNullEndpoint(RPC_WSTR protseq, unsigned int maxCalls, RPC_WSTR /*endpoint*/,
                                     void* securityDescriptor) {
    return SystemRpcEndpointCalls().RpcServerUseProtseqEpW(protseq, maxCalls, RpcString(fpbench::kNullEndpoint),
                                                           securityDescriptor);
}

RPC_STATUS RPC_ENTRY RegisterNullInterface(RPC_IF_HANDLE /*interfaceSpec*/, UUID* managerType,
                                           RPC_MGR_EPV* managerEpv, unsigned int flags, unsigned int maxCalls,
                                           unsigned int maxRequestSize, RPC_IF_CALLBACK_FN* callback,
                                           void* securityDescriptor) {
    return SystemRpcEndpointCalls().RpcServerRegisterIf3(BenchNull_v1_0_s_ifspec, managerType, managerEpv, flags,
                                                         maxCalls, maxRequestSize, callback, securityDescriptor);
}

RPC_STATUS RPC_ENTRY PublishNullInterface(RPC_IF_HANDLE /*interfaceSpec*/, RPC_BINDING_VECTOR* bindings,
                                          UUID_VECTOR* objects, RPC_WSTR annotation) {
    return SystemRpcEndpointCalls().RpcEpRegisterW(BenchNull_v1_0_s_ifspec, bindings, objects, annotation);
}
}  // namespace

#ifdef BENCH_NULL_IMPLICIT_OPEN_BINDING
void __cdecl BenchNullOpen(BENCH_NULL_HANDLE* phContext) { *phContext = &s_context; }
#else
void __cdecl BenchNullOpen(handle_t /*hBinding*/, BENCH_NULL_HANDLE* phContext) { *phContext = &s_context; }
#endif

void __cdecl BenchNullClose(BENCH_NULL_HANDLE* phContext) { *phContext = nullptr; }

void __cdecl BenchNullCall(BENCH_NULL_HANDLE /*hContext*/, LONG* /*pValue*/) {}

void __cdecl BenchNullSend(BENCH_NULL_HANDLE /*hContext*/, LONG /*value*/) {}

void __RPC_USER BENCH_NULL_HANDLE_rundown(BENCH_NULL_HANDLE /*hContext*/) {}

int wmain() {
    // fpservice -console's own server start: the same descriptor, endpoint
    // settings, registration flags and listen, on the main thread.
    RpcEndpointCalls nullServer = SystemRpcEndpointCalls();
    nullServer.RpcServerUseProtseqEpW = UseNullEndpoint;
    nullServer.RpcServerRegisterIf3 = RegisterNullInterface;
    nullServer.RpcEpRegisterW = PublishNullInterface;
    RpcEndpointSeam::Install(&nullServer);
    const DWORD status = RpcServerConnect();
    wprintf(L"null server ended status=0x%lx\n", status);
    return static_cast<int>(status);
}
