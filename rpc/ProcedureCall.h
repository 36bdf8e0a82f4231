// The frame of every HsaKorRpc procedure and of the context rundown: it
// holds ServiceLock for the whole call and resolves the session handle.
#pragma once

#include "ServiceLock.h"
#include "SessionCells.h"

class CProcedureCall {
public:
    CProcedureCall() = default;
    CProcedureCall(const CProcedureCall&) = delete;
    CProcedureCall& operator=(const CProcedureCall&) = delete;

    // False when ServiceLock is gone (the service is shutting down); the
    // procedure then acts as on a null handle.
    bool Entered() const { return m_lock.Entered(); }

    // The session of a handle, or null (see FindSensorSession).
    CSensorSession* Session(const void* handle) const;

private:
    CServiceLockScope m_lock;
};
