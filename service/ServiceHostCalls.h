// The service host's calls into the system, in one table (see
// PlatformSeam.h): the SCM's dispatcher and status reports, the ETW provider
// (a stub under Wine, so tests capture what reaches it), the thread pool,
// the module path, and the SCM calls and the wait of -install and -remove.
// Every entry is one that a test replaces to record it, to make it fail or
// to answer from a script.
//
// The RPC server that CSampleService starts and withdraws is a seam of its
// own (RpcServerCalls.h).
#pragma once

#include <windows.h>
#include <evntprov.h>

#include "PlatformSeam.h"

struct ServiceHostCalls {
    decltype(&::StartServiceCtrlDispatcherW) StartServiceCtrlDispatcherW;
    decltype(&::RegisterServiceCtrlHandlerW) RegisterServiceCtrlHandlerW;
    decltype(&::SetServiceStatus) SetServiceStatus;
    decltype(&::EventRegister) EventRegister;
    decltype(&::EventWriteString) EventWriteString;
    decltype(&::EventUnregister) EventUnregister;
    decltype(&::CreateThreadpoolWork) CreateThreadpoolWork;
    decltype(&::SubmitThreadpoolWork) SubmitThreadpoolWork;
    decltype(&::GetModuleFileNameW) GetModuleFileNameW;
    decltype(&::OpenSCManagerW) OpenSCManagerW;
    decltype(&::CreateServiceW) CreateServiceW;
    decltype(&::OpenServiceW) OpenServiceW;
    decltype(&::ControlService) ControlService;
    decltype(&::QueryServiceStatus) QueryServiceStatus;
    decltype(&::DeleteService) DeleteService;
    decltype(&::Sleep) Sleep;
};

const ServiceHostCalls& SystemServiceHostCalls();
using ServiceHostSeam = PlatformSeam<ServiceHostCalls, SystemServiceHostCalls>;
