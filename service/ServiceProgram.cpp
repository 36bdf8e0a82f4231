#include "ServiceProgram.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <wil/resource.h>

#include "SampleService.h"
#include "RpcServerCalls.h"
#include "ServiceHostCalls.h"
#include "ServiceMessages.h"
#include "ConsoleOutput.h"

namespace {

struct NamedMode {
    PCWSTR option;
    ProgramMode mode;
};

// Tried in this order, whole word, any letter case.
constexpr NamedMode kNamedModes[] = {
    {L"install", ProgramMode::Install},
    {L"remove", ProgramMode::Remove},
    {L"console", ProgramMode::Console},
};

void PrintUsage() {
    for (PCWSTR line : ConsoleText::UsageLines) {
        ConsolePrint(L"%s", line);
    }
}

int RunServiceMode() {
    {
        CSampleService service;
        CServiceBase::s_instance = &service;
        SERVICE_TABLE_ENTRYW dispatchTable[] = {
            {const_cast<LPWSTR>(service.ServiceName()), CServiceBase::ServiceMain},
            {nullptr, nullptr},
        };
        if (!ServiceHostSeam::Get().StartServiceCtrlDispatcherW(dispatchTable)) {
            ConsolePrint(ConsoleText::DispatcherFailed, GetLastError());
        }
        CServiceBase::s_instance = nullptr;
    }
    PrintUsage();
    return 0;
}

int RunConsoleMode() {
    CSampleService service;
    service.EnableConsoleEcho();
    service.LogEvent(EventText::StartingRpcServer, kLevelInformation);
    const DWORD status = RpcServerSeam::Get().Connect();
    if (status != 0) {
        printf(ConsoleText::RpcServerConnectReturned, static_cast<unsigned>(status));
        service.LogEvent(EventText::StartingRpcServer, kLevelInformation);
        exit(static_cast<int>(status));
    }
    return 0;
}

int InstallService() {
    wchar_t modulePath[kModulePathUnits];
    const DWORD length = ServiceHostSeam::Get().GetModuleFileNameW(nullptr, modulePath, kModulePathUnits);
    if (length == 0 || length >= kModulePathUnits) {
        // A path that fills the buffer has been cut: registering it would
        // start some other program, or none.
        const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        ConsolePrint(ConsoleText::GetModuleFileNameFailed, error);
        return 0;
    }
    wchar_t commandLine[kModulePathUnits + 2];
    _snwprintf_s(commandLine, _countof(commandLine), _TRUNCATE, L"\"%s\"", modulePath);

    wil::unique_schandle manager(ServiceHostSeam::Get().OpenSCManagerW(nullptr, nullptr, kInstallManagerAccess));
    if (!manager) {
        ConsolePrint(ConsoleText::OpenSCManagerFailed, GetLastError());
        return 0;
    }
    wil::unique_schandle service(ServiceHostSeam::Get().CreateServiceW(
        manager.get(), kServiceName, kServiceName, kInstallServiceAccess, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine, nullptr, nullptr, L"\0", nullptr, nullptr));
    if (!service) {
        ConsolePrint(ConsoleText::CreateServiceFailed, GetLastError());
        return 0;
    }
    ConsolePrint(ConsoleText::Installed, kServiceName);
    manager.reset();
    return 0;
}

// Asks a running service to stop and waits, a dot a second, while it
// reports STOP_PENDING.
void StopBeforeRemoval(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ServiceHostSeam::Get().ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        return;
    }
    ConsolePrint(ConsoleText::Stopping, kServiceName);
    ServiceHostSeam::Get().Sleep(kStopPollMilliseconds);
    for (;;) {
        SERVICE_STATUS queried{};
        if (!ServiceHostSeam::Get().QueryServiceStatus(service, &queried)) {
            break;
        }
        status = queried;
        if (status.dwCurrentState != SERVICE_STOP_PENDING) {
            break;
        }
        ConsolePrint(ConsoleText::StoppingDot);
        ServiceHostSeam::Get().Sleep(kStopPollMilliseconds);
    }
    ConsolePrint(status.dwCurrentState == SERVICE_STOPPED ? ConsoleText::Stopped : ConsoleText::FailedToStop,
            kServiceName);
}

int RemoveService() {
    wil::unique_schandle manager(ServiceHostSeam::Get().OpenSCManagerW(nullptr, nullptr, kRemoveManagerAccess));
    if (!manager) {
        ConsolePrint(ConsoleText::OpenSCManagerFailed, GetLastError());
        return 0;
    }
    wil::unique_schandle service(ServiceHostSeam::Get().OpenServiceW(manager.get(), kServiceName, kRemoveServiceAccess));
    if (!service) {
        ConsolePrint(ConsoleText::OpenServiceFailed, GetLastError());
        return 0;
    }
    StopBeforeRemoval(service.get());
    if (!ServiceHostSeam::Get().DeleteService(service.get())) {
        ConsolePrint(ConsoleText::DeleteServiceFailed, GetLastError());
    } else {
        ConsolePrint(ConsoleText::Removed, kServiceName);
    }
    manager.reset();
    return 0;
}

}  // namespace

ProgramMode ChooseProgramMode(int argc, const wchar_t* const argv[]) {
    if (argc <= 1 || (argv[1][0] != L'-' && argv[1][0] != L'/')) {
        return ProgramMode::Service;
    }
    const wchar_t* const option = argv[1] + 1;
    for (const NamedMode& named : kNamedModes) {
        if (_wcsicmp(option, named.option) == 0) {
            return named.mode;
        }
    }
    return ProgramMode::Usage;
}

int RunServiceProgram(int argc, wchar_t* argv[]) {
    int exitCode = 0;
    switch (ChooseProgramMode(argc, argv)) {
    case ProgramMode::Service:
        exitCode = RunServiceMode();
        break;
    case ProgramMode::Install:
        exitCode = InstallService();
        break;
    case ProgramMode::Remove:
        exitCode = RemoveService();
        break;
    case ProgramMode::Console:
        exitCode = RunConsoleMode();
        break;
    case ProgramMode::Usage:
        PrintUsage();
        break;
    }
    return exitCode;
}
