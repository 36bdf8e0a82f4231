// The service object's operation lock as a test sees it from outside: the
// section itself, so that a test can tell, from its own thread, that an
// operation waits for the one in progress (LockWaiters.h).
#pragma once

#include "ServiceBase.h"

struct ServiceBaseProbe {
    static const CRITICAL_SECTION& OperationLockOf(CServiceBase& service) { return *service.m_operationLock.get(); }
};
