// ServiceLock's calls into the system, in one table (see PlatformSeam.h):
// the section's initialisation, which can fail, and the event by which the
// last thread to leave a lock under retirement wakes the retirement.
#pragma once

#include <windows.h>

#include "PlatformSeam.h"

struct ServiceLockCalls {
    decltype(&::InitializeCriticalSectionAndSpinCount) InitializeCriticalSectionAndSpinCount;
    decltype(&::SetEvent) SetEvent;
};

const ServiceLockCalls& SystemServiceLockCalls();
using ServiceLockSeam = PlatformSeam<ServiceLockCalls, SystemServiceLockCalls>;
