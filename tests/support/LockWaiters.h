// Threads waiting for a critical section, read from the section itself, as
// any thread can: a test sees one thread queue behind another without a
// hook in the code that enters it.
#pragma once

#include <windows.h>

namespace fptest {

// The threads that wait for the section now (its owner not counted). Wine
// keeps the classic count: LockCount is -1 when the section is free, and
// each entry, the owner's re-entries included, and each waiter adds one.
// Windows since Server 2003 SP1 keeps bit 0 clear while the section is held
// and subtracts 4 per waiter, so its held values are below -1.
inline long CriticalSectionWaiters(const CRITICAL_SECTION& section) {
    const LONG lockCount = *static_cast<const volatile LONG*>(&section.LockCount);
    if (lockCount >= 0) {
        const LONG recursion = *static_cast<const volatile LONG*>(&section.RecursionCount);
        const long waiters = lockCount - (recursion > 0 ? recursion - 1 : 0);
        return waiters > 0 ? waiters : 0;
    }
    return (-1 - lockCount) >> 2;
}

// Polls, within boundMs, until at least `count` threads wait for the
// section; false when they did not, or when `instead` (a thread that would
// have waited, or an event that tells it went on without waiting) was
// signalled first.
inline bool WaitForCriticalSectionWaiters(const CRITICAL_SECTION& section, long count, DWORD boundMs,
                                          HANDLE instead = nullptr) {
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    while (CriticalSectionWaiters(section) < count) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        if (instead != nullptr && WaitForSingleObject(instead, 0) == WAIT_OBJECT_0) {
            return CriticalSectionWaiters(section) >= count;
        }
        Sleep(1);
    }
    return true;
}

}  // namespace fptest
