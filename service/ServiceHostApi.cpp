#include "ServiceHostApi.h"

ServiceHostApi g_serviceHostApi = {
    ::StartServiceCtrlDispatcherW,
    ::RegisterServiceCtrlHandlerW,
    ::SetServiceStatus,
    ::EventRegister,
    ::EventWriteString,
    ::EventUnregister,
    ::CreateThreadpoolWork,
    ::SubmitThreadpoolWork,
    ::GetModuleFileNameW,
    ::InitializeCriticalSectionAndSpinCount,
    ::EnterCriticalSection,
    ::OpenSCManagerW,
    ::CreateServiceW,
    ::OpenServiceW,
    ::ControlService,
    ::QueryServiceStatus,
    ::DeleteService,
    ::Sleep,
};
