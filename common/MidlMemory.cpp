// The memory routines that the RPC run time calls, on the process heap. The
// unit data block comes from this pair too, since the stub frees it with
// MIDL_user_free; handle cells do not (sensor/SessionCells.h reserves address
// space of their own for them, so that no cell address is reused).
#include <windows.h>
#include <rpc.h>
#include <rpcndr.h>

void* __RPC_USER MIDL_user_allocate(SIZE_T size) {
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void __RPC_USER MIDL_user_free(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}
