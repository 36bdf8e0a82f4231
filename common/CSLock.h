// CCSLock: holds a critical section for the lifetime of a local object, also
// when the scope is left by an exception. The one scoped lock of the
// product's critical sections held for a whole operation.
#pragma once

#include <windows.h>

class CCSLock {
public:
    explicit CCSLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~CCSLock() { LeaveCriticalSection(m_section); }
    CCSLock(const CCSLock&) = delete;
    CCSLock& operator=(const CCSLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};
