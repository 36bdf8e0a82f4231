#include "UnitBracketOperation.h"

#include "ProcedureCall.h"

bool RunUnitBracketOperation(const void* handle, bool maintenance) {
    CProcedureCall call;
    CSensorSession* session = call.Session(handle);
    if (session == nullptr) {
        return false;
    }
    EnterCriticalSection(session->Lock());
    session->OpenUnitSession(maintenance);
    session->CloseUnitSession(maintenance);
    LeaveCriticalSection(session->Lock());
    return true;
}
