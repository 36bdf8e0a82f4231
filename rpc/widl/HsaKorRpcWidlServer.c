/* The Wine IDL compiler's server form (DeriveWidlForms.cmake) dispatches
 * opnums 0 and 8 here; these call the manager routines, which have the
 * contract's signatures. */
#include "HsaKorRpc.h"

/* The form has no binding parameter: the routine gets the call's binding,
 * as MIDL's stub hands it over. */
void __cdecl HsaKorRpcWidl_OpenSensorSession(SENSOR_SESSION_HANDLE* phSession)
{
    OpenSensorSession(I_RpcGetCurrentCallHandle(), phSession);
}

/* The SID block with its counts as they arrived. A block other than the
 * declared one is refused as robust stubs refuse it, with the stub-data
 * fault, before the manager routine holds a lock or owns anything: whether
 * destructors run when an SEH exception unwinds frames built by g++ is not
 * established. */
void __cdecl HsaKorRpcWidl_DeleteTemplatesForSid(SENSOR_SESSION_HANDLE hSession, HSAKOR_SID_BLOCK_NDR20 sidBlock,
                                                 LONG reserved)
{
    if (sidBlock.maximumCount != HSAKOR_SID_BLOCK_SIZE || sidBlock.offset != 0 ||
        sidBlock.actualCount != HSAKOR_SID_BLOCK_SIZE) {
        RpcRaiseException(RPC_X_BAD_STUB_DATA);
    }
    DeleteTemplatesForSid(hSession, sidBlock.sid, reserved);
}
