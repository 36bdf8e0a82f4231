#include "UnitBracketOperation.h"

#include "CSLock.h"
#include "ProcedureCall.h"
#include "SensorSessionProbe.h"

bool RunUnitBracketOperation(const void* handle, bool maintenance) {
    CProcedureCall call;
    CSensorSession* session = call.Session(handle);
    if (session == nullptr) {
        return false;
    }
    CCSLock sessionLock(SensorSessionProbe::LockOf(*session));
    session->OpenUnitSession(maintenance);
    session->CloseUnitSession(maintenance);
    return true;
}
