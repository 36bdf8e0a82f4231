#include "UnitBracketOperation.h"

#include "CSLock.h"
#include "ProcedureCall.h"

bool RunUnitBracketOperation(const void* handle, bool maintenance) {
    CProcedureCall call;
    CSensorSession* session = call.Session(handle);
    if (session == nullptr) {
        return false;
    }
    CCSLock sessionLock(session->Lock());
    session->OpenUnitSession(maintenance);
    session->CloseUnitSession(maintenance);
    return true;
}
