// CCSLock: holds a critical section for the lifetime of a local object, also
// when the scope is left by an exception. The one scoped lock of the
// product's critical sections; a caller that enters through a platform seam,
// so that a test can see it wait, passes the seam's entering routine (and,
// when the seam leaves too, its leaving routine).
#pragma once

#include <windows.h>

class CCSLock {
public:
    using EnterFunction = decltype(&::EnterCriticalSection);
    using LeaveFunction = decltype(&::LeaveCriticalSection);

    explicit CCSLock(CRITICAL_SECTION* section, EnterFunction enter = ::EnterCriticalSection,
                     LeaveFunction leave = ::LeaveCriticalSection)
        : m_section(section), m_leave(leave) {
        enter(m_section);
    }
    ~CCSLock() { m_leave(m_section); }
    CCSLock(const CCSLock&) = delete;
    CCSLock& operator=(const CCSLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
    LeaveFunction m_leave;
};
