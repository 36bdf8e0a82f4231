// fpbench_null_server: serves BenchNull on its own ncalrpc endpoint, with
// the registration and listen settings of fpservice's server, so that a
// null call costs what the run time costs for an HsaKorRpc call and nothing
// more. Runs until it is ended.
#include "BenchNull.h"
#include "BenchSupport.h"

#include <cstdio>

namespace {
// Any non-null address serves as the one context; the calls never use it.
char s_context;
}  // namespace

#ifdef BENCH_NULL_IMPLICIT_OPEN_BINDING
void __cdecl BenchNullOpen(BENCH_NULL_HANDLE* phContext) { *phContext = &s_context; }
#else
void __cdecl BenchNullOpen(handle_t /*hBinding*/, BENCH_NULL_HANDLE* phContext) { *phContext = &s_context; }
#endif

void __cdecl BenchNullClose(BENCH_NULL_HANDLE* phContext) { *phContext = nullptr; }

void __cdecl BenchNullCall(BENCH_NULL_HANDLE /*hContext*/, LONG* /*pValue*/) {}

void __RPC_USER BENCH_NULL_HANDLE_rundown(BENCH_NULL_HANDLE /*hContext*/) {}

int wmain() {
    RPC_STATUS status = RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                                               RPC_C_PROTSEQ_MAX_REQS_DEFAULT,
                                               reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(fpbench::kNullEndpoint)),
                                               nullptr);
    if (status == RPC_S_OK) {
        status = RpcServerRegisterIfEx(BenchNull_v1_0_s_ifspec, nullptr, nullptr,
                                       RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, RPC_C_LISTEN_MAX_CALLS_DEFAULT,
                                       nullptr);
    }
    if (status == RPC_S_OK) {
        wprintf(L"null server listening\n");
        fflush(stdout);
        status = RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, FALSE);
    }
    wprintf(L"null server ended status=0x%lx\n", status);
    return static_cast<int>(status);
}
