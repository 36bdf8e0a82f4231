#include "UnitBracketOperation.h"

#include "CSLock.h"
#include "ProcedureCall.h"
#include "SensorCallWatch.h"

bool RunUnitBracketOperation(const void* handle, bool maintenance) {
    CProcedureCall call;
    CSensorSession* session = call.Session(handle);
    // The session's own lock, as the sensor seam saw the session set it up.
    CRITICAL_SECTION* const sessionSection = session == nullptr ? nullptr : SensorCallWatch::SectionIn(*session);
    if (sessionSection == nullptr) {
        return false;
    }
    CCSLock sessionLock(sessionSection);
    session->OpenUnitSession(maintenance);
    session->CloseUnitSession(maintenance);
    return true;
}
