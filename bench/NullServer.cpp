// fpbench_null_server: serves BenchNull on its own ncalrpc endpoint through
// fpservice's own server start (RpcServerConnectInterface), so that a null
// call costs what the run time costs for an HsaKorRpc call and nothing more.
// Runs until it is ended.
#include "BenchNull.h"
#include "BenchSupport.h"
#include "RpcServer.h"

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

void __cdecl BenchNullSend(BENCH_NULL_HANDLE /*hContext*/, LONG /*value*/) {}

void __RPC_USER BENCH_NULL_HANDLE_rundown(BENCH_NULL_HANDLE /*hContext*/) {}

int wmain() {
    // fpservice -console's own server start: the same descriptor, endpoint
    // settings, registration flags and listen, on the main thread.
    const DWORD status = RpcServerConnectInterface(BenchNull_v1_0_s_ifspec, fpbench::kNullEndpoint);
    wprintf(L"null server ended status=0x%lx\n", status);
    return static_cast<int>(status);
}
