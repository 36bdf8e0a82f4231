#include "ServiceLock.h"

#include <atomic>

CRITICAL_SECTION ServiceLock;

namespace {
// Threads that hold ServiceLock or are on their way into it.
std::atomic<long> s_lockUsers{0};
// True between a successful initialisation and the start of retirement.
std::atomic<bool> s_lockOpen{false};
}  // namespace

BOOL InitializeServiceLock() {
    const BOOL initialized = InitializeCriticalSectionAndSpinCount(&ServiceLock, 1024);
    s_lockOpen = initialized != FALSE;
    return initialized;
}

void RetireServiceLock() {
    if (!s_lockOpen.exchange(false)) {
        return;
    }
    // A user counts itself before it looks at s_lockOpen, so once the flag is
    // down no newcomer can get in, and the count only falls from here.
    while (s_lockUsers.load() != 0) {
        Sleep(1);
    }
    DeleteCriticalSection(&ServiceLock);
}

CServiceLockScope::CServiceLockScope() : m_entered(false) {
    ++s_lockUsers;
    if (s_lockOpen.load()) {
        EnterCriticalSection(&ServiceLock);
        m_entered = true;
    } else {
        --s_lockUsers;
    }
}

CServiceLockScope::~CServiceLockScope() {
    if (m_entered) {
        LeaveCriticalSection(&ServiceLock);
        --s_lockUsers;
    }
}
