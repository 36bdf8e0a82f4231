#include "ServiceLock.h"

#include "ServiceLockCalls.h"

#include <atomic>

CRITICAL_SECTION ServiceLock;

const ServiceLockCalls& SystemServiceLockCalls() {
    static const ServiceLockCalls kSystem = {::InitializeCriticalSectionAndSpinCount, ::SetEvent,
                                                ::WaitForSingleObject};
    return kSystem;
}

namespace {
// Threads that hold ServiceLock or are on their way into it.
std::atomic<long> s_lockUsers{0};
// True between a successful initialisation and the start of retirement.
std::atomic<bool> s_lockOpen{false};
// True when a retirement found users past its bound and left the section
// initialised for them.
std::atomic<bool> s_leftToUsers{false};
// Set by the thread whose leaving ends the count while the lock is closed:
// retirement waits on it. Auto-reset; made by the first initialisation and
// kept for the process.
wil::unique_event s_usersGone;

// A user stops counting; the last of a closed lock's wakes retirement. A
// user counts itself before it looks at s_lockOpen, and retirement lowers
// s_lockOpen before it looks at the count, so either this sees the lock
// closed or retirement sees the count this left.
void StopCounting() {
    if (--s_lockUsers == 0 && !s_lockOpen.load() && s_usersGone) {
        ServiceLockSeam::Get().SetEvent(s_usersGone.get());
    }
}
}  // namespace

BOOL InitializeServiceLock() {
    if (s_leftToUsers.load()) {
        // The section of an earlier life is still in use: initialising it
        // again would pull it from under its holders.
        if (s_lockUsers.load() != 0) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        DeleteCriticalSection(&ServiceLock);
        s_leftToUsers = false;
    }
    if (!s_usersGone) {
        s_usersGone.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!s_usersGone) {
            return FALSE;
        }
    }
    const BOOL initialized = ServiceLockSeam::Get().InitializeCriticalSectionAndSpinCount(&ServiceLock,
                                                                                         kServiceLockSpinCount);
    s_lockOpen = initialized != FALSE;
    return initialized;
}

ServiceLockRetirement RetireServiceLock(DWORD boundMs) {
    // A wake-up left over from an earlier life means nothing now.
    if (s_usersGone) {
        ResetEvent(s_usersGone.get());
    }
    if (!s_lockOpen.exchange(false)) {
        return ServiceLockRetirement::NotOpen;
    }
    // Once the flag is down no newcomer can get in, and the count only falls
    // from here (a newcomer that counted itself leaves again at once).
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    while (s_lockUsers.load() != 0) {
        const ULONGLONG now = GetTickCount64();
        // A wait that ends without the wake-up (its time is up, or it cannot
        // wait) ends the retirement as the bound does, unless the last user
        // left meanwhile.
        if (now >= deadline || ServiceLockSeam::Get().WaitForSingleObject(
                                   s_usersGone.get(), static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
            if (s_lockUsers.load() == 0) {
                break;
            }
            s_leftToUsers = true;
            return ServiceLockRetirement::LeftToUsers;
        }
    }
    DeleteCriticalSection(&ServiceLock);
    return ServiceLockRetirement::Deleted;
}

CServiceLockScope::CServiceLockScope() {
    ++s_lockUsers;
    if (s_lockOpen.load()) {
        m_lock = wil::EnterCriticalSection(&ServiceLock);
    } else {
        StopCounting();
    }
}

CServiceLockScope::~CServiceLockScope() {
    if (m_lock) {
        // Leave before no longer counting as a user: retirement may delete
        // the section as soon as the count reaches zero.
        m_lock.reset();
        StopCounting();
    }
}
