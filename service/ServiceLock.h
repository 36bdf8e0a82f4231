// ServiceLock: the one process-wide critical section that every RPC
// procedure and the context rundown hold for their whole duration, so that
// the service carries out one RPC operation at a time.
//
// The service object initialises it at construction and deletes it at
// destruction. The RPC run time does not wait for calls in progress when the
// interface is withdrawn, so a call can still arrive while the lock is being
// deleted. Every holder therefore goes through CServiceLockScope, which
// counts the threads using the lock; RetireServiceLock closes the lock to
// newcomers, waits for those counted to leave, and only then deletes it.
#pragma once

#include <windows.h>

extern CRITICAL_SECTION ServiceLock;

// Initialises ServiceLock with spin count 1024 and opens it to callers.
// Returns the result of InitializeCriticalSectionAndSpinCount.
BOOL InitializeServiceLock();

// Closes ServiceLock to new callers, waits until no thread holds it or
// waits for it, then deletes it. Does nothing if it was never initialised.
void RetireServiceLock();

// Enters ServiceLock for the lifetime of the object, unless the lock has
// been retired (or never initialised): then Entered() is false and the
// caller must act as if its session handle were null.
class CServiceLockScope {
public:
    CServiceLockScope();
    ~CServiceLockScope();
    CServiceLockScope(const CServiceLockScope&) = delete;
    CServiceLockScope& operator=(const CServiceLockScope&) = delete;

    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};
