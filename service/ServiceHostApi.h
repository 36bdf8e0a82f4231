// The platform calls of the service framework that tests must observe or
// make fail: the SCM status reports, the ETW provider (a stub under Wine),
// the thread pool and the module path. Production code always goes through
// this table; a test swaps entries and restores them.
#pragma once

#include <windows.h>
#include <evntprov.h>

struct ServiceHostApi {
    decltype(&::RegisterServiceCtrlHandlerW) RegisterServiceCtrlHandlerW;
    decltype(&::SetServiceStatus) SetServiceStatus;
    decltype(&::EventRegister) EventRegister;
    decltype(&::EventWriteString) EventWriteString;
    decltype(&::EventUnregister) EventUnregister;
    decltype(&::CreateThreadpoolWork) CreateThreadpoolWork;
    decltype(&::GetModuleFileNameW) GetModuleFileNameW;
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
