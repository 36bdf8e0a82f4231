// ServiceLock: the one process-wide critical section that every RPC
// procedure and the context rundown hold for their whole duration, so that
// the service carries out one RPC operation at a time.
//
// The service object initialises it at construction and deletes it at
// destruction. The RPC run time does not wait for calls in progress when the
// interface is withdrawn, so a call can still arrive while the lock is being
// deleted. Every holder therefore goes through CServiceLockScope, which
// counts the threads using the lock; RetireServiceLock closes the lock to
// newcomers, waits for those counted to leave (the last one to go wakes
// it), and only then deletes it.
//
// The wait is bounded: a call that never returns (a firmware query that
// hangs) must not keep a service that has reported SERVICE_STOPPED alive.
// Past the bound the lock is left as it is, never deleted under the threads
// that still use it, and the process goes on to its end, which ends them.
#pragma once

#include <windows.h>

#include <wil/resource.h>

extern CRITICAL_SECTION ServiceLock;

inline constexpr DWORD kServiceLockSpinCount = 1024;
// How long retirement waits for calls that still use ServiceLock. An RPC
// operation takes well under a second; one that has not ended after this
// is taken for one that never will.
inline constexpr DWORD kServiceLockRetireBoundMs = 5000;

// Initialises ServiceLock with spin count 1024 (through ServiceLockSeam,
// ServiceLockCalls.h) and opens it to callers. Returns the initialiser's
// result; FALSE with ERROR_BUSY while threads still use a lock that an
// earlier retirement had to leave to them, and FALSE with the error of
// CreateEventW when the event that retirement waits on cannot be had.
BOOL InitializeServiceLock();

enum class ServiceLockRetirement {
    NotOpen,        // never initialised, or retired already: nothing done
    Deleted,        // every user left within the bound; the lock is deleted
    LeftToUsers,    // users remain past the bound; the lock stays, undeleted
};

// Closes ServiceLock to new callers and waits, at most boundMs, until no
// thread holds it or waits for it; then deletes it, or, if some remain,
// leaves it to them.
ServiceLockRetirement RetireServiceLock(DWORD boundMs = kServiceLockRetireBoundMs);

// Holds ServiceLock for the lifetime of the object, unless the
// lock has been retired (or never initialised): then Entered() is false and
// the caller must act as if its session handle were null.
class CServiceLockScope {
public:
    CServiceLockScope();
    ~CServiceLockScope();
    CServiceLockScope(const CServiceLockScope&) = delete;
    CServiceLockScope& operator=(const CServiceLockScope&) = delete;

    bool Entered() const { return static_cast<bool>(m_lock); }

private:
    wil::cs_leave_scope_exit m_lock;
};
