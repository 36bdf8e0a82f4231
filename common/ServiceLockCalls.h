// ServiceLock's calls into the system, in one table (see PlatformSeam.h):
// the section's initialisation, which can fail, the event by which the
// last thread to leave a lock under retirement wakes the retirement, and
// retirement's bounded wait for that wake-up.
#pragma once

#include <windows.h>

#include "PlatformSeam.h"

struct ServiceLockCalls {
    decltype(&::InitializeCriticalSectionAndSpinCount) InitializeCriticalSectionAndSpinCount;
    decltype(&::SetEvent) SetEvent;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
};

const ServiceLockCalls& SystemServiceLockCalls();
using ServiceLockSeam = PlatformSeam<ServiceLockCalls, SystemServiceLockCalls>;
