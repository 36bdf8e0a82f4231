#include "ServiceLock.h"

#include <atomic>

CRITICAL_SECTION ServiceLock;

namespace {
// Threads that hold ServiceLock or are on their way into it.
std::atomic<long> s_lockUsers{0};
// True between a successful initialisation and the start of retirement.
std::atomic<bool> s_lockOpen{false};
// True when a retirement found users past its bound and left the section
// initialised for them.
std::atomic<bool> s_leftToUsers{false};

constexpr DWORD kRetirePollMs = 1;
}  // namespace

BOOL InitializeServiceLock(InitializeSectionFunction initialize) {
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
    const BOOL initialized = initialize(&ServiceLock, kServiceLockSpinCount);
    s_lockOpen = initialized != FALSE;
    return initialized;
}

ServiceLockRetirement RetireServiceLock(DWORD boundMs) {
    if (!s_lockOpen.exchange(false)) {
        return ServiceLockRetirement::NotOpen;
    }
    // A user counts itself before it looks at s_lockOpen, so once the flag is
    // down no newcomer can get in, and the count only falls from here.
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    while (s_lockUsers.load() != 0) {
        if (GetTickCount64() >= deadline) {
            s_leftToUsers = true;
            return ServiceLockRetirement::LeftToUsers;
        }
        Sleep(kRetirePollMs);
    }
    DeleteCriticalSection(&ServiceLock);
    return ServiceLockRetirement::Deleted;
}

CServiceLockScope::CServiceLockScope() {
    ++s_lockUsers;
    if (s_lockOpen.load()) {
        m_lock.emplace(&ServiceLock);
    } else {
        --s_lockUsers;
    }
}

CServiceLockScope::~CServiceLockScope() {
    if (m_lock) {
        // Leave before no longer counting as a user: retirement may delete
        // the section as soon as the count reaches zero.
        m_lock.reset();
        --s_lockUsers;
    }
}
