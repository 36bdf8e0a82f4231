#include "ServiceHostCalls.h"

const ServiceHostCalls& SystemServiceHostCalls() {
    static const ServiceHostCalls kSystem = {
        ::StartServiceCtrlDispatcherW,
        ::RegisterServiceCtrlHandlerW,
        ::SetServiceStatus,
        ::EventRegister,
        ::EventWriteString,
        ::EventUnregister,
        ::CreateThreadpoolWork,
        ::SubmitThreadpoolWork,
        ::GetModuleFileNameW,
        ::OpenSCManagerW,
        ::CreateServiceW,
        ::OpenServiceW,
        ::ControlService,
        ::QueryServiceStatus,
        ::DeleteService,
        ::Sleep,
    };
    return kSystem;
}
