// The platform calls of the service host that tests must observe or make
// fail: the SCM's dispatcher and status reports, the ETW provider (a stub under Wine), the
// thread pool, the locks, the module path and the SCM calls of -install and
// -remove. Production code always goes through this table; a test swaps
// entries and restores them.
#pragma once

#include <windows.h>
#include <evntprov.h>

struct ServiceHostApi {
    decltype(&::StartServiceCtrlDispatcherW) StartServiceCtrlDispatcherW;
    decltype(&::RegisterServiceCtrlHandlerW) RegisterServiceCtrlHandlerW;
    decltype(&::SetServiceStatus) SetServiceStatus;
    decltype(&::EventRegister) EventRegister;
    decltype(&::EventWriteString) EventWriteString;
    decltype(&::EventUnregister) EventUnregister;
    decltype(&::CreateThreadpoolWork) CreateThreadpoolWork;
    decltype(&::SubmitThreadpoolWork) SubmitThreadpoolWork;
    decltype(&::GetModuleFileNameW) GetModuleFileNameW;
    // ServiceLock's initialisation, and the entry to the service object's
    // operation lock (a test sees one operation wait for another).
    decltype(&::InitializeCriticalSectionAndSpinCount) InitializeCriticalSectionAndSpinCount;
    decltype(&::EnterCriticalSection) EnterCriticalSection;
    // -install and -remove.
    decltype(&::OpenSCManagerW) OpenSCManagerW;
    decltype(&::CreateServiceW) CreateServiceW;
    decltype(&::OpenServiceW) OpenServiceW;
    decltype(&::ControlService) ControlService;
    decltype(&::QueryServiceStatus) QueryServiceStatus;
    decltype(&::DeleteService) DeleteService;
    decltype(&::Sleep) Sleep;
};

extern ServiceHostApi g_serviceHostApi;

// The RPC server that CSampleService starts and withdraws. fpservice binds
// it to RpcServerConnect/RpcServerDisconnect (RpcServerEntryPoints.cpp); a
// test program defines its own.
struct RpcServerEntryPoints {
    DWORD (*Connect)();
    void (*Disconnect)();
};

extern RpcServerEntryPoints g_rpcServerEntryPoints;
