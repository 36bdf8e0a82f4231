/* OpenSensorSession with the contract's signature over the Wine IDL
 * compiler's client form (DeriveWidlForms.cmake), whose opnum 0 binds
 * through the implicit handle HsaKorRpc_Binding. That is one variable for
 * the whole process, read by the stub when the call starts: the binding is
 * set and the call made under one lock, so that two threads opening
 * sessions at once each call on their own binding. An RPC exception raised
 * by the call leaves the lock held; a program built with g++ cannot resume
 * after one anyway (it has no __except), and ends. */
#include "HsaKorRpc.h"

static SRWLOCK s_implicitBindingLock = SRWLOCK_INIT;

void __cdecl OpenSensorSession(handle_t hBinding, SENSOR_SESSION_HANDLE* phSession)
{
    AcquireSRWLockExclusive(&s_implicitBindingLock);
    HsaKorRpc_Binding = hBinding;
    HsaKorRpcWidl_OpenSensorSession(phSession);
    ReleaseSRWLockExclusive(&s_implicitBindingLock);
}
