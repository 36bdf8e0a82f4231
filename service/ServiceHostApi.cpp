#include "ServiceHostApi.h"

ServiceHostApi g_serviceHostApi = {
    ::RegisterServiceCtrlHandlerW,
    ::SetServiceStatus,
    ::EventRegister,
    ::EventWriteString,
    ::EventUnregister,
    ::CreateThreadpoolWork,
    ::GetModuleFileNameW,
};
