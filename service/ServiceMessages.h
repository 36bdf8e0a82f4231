// The fixed names and every text that fpservice writes, in one place for the
// code and its tests.
#pragma once

#include <windows.h>

#include "ServiceName.h"

// The provider of the service's event log: manifest-free string events.
inline constexpr GUID kEventProviderGuid = {
    0xBE2E880E, 0xF79F, 0x4C30, {0x9C, 0x95, 0x09, 0xF0, 0x03, 0xA0, 0xA7, 0xEA}};
inline constexpr UCHAR kLevelError = 2;
inline constexpr UCHAR kLevelInformation = 4;
inline constexpr ULONGLONG kEventKeyword = 0;

// What the service reports it accepts: stop and shutdown, never pause.
inline constexpr DWORD kServiceControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// LogError's buffer, in UTF-16 code units with the terminator.
inline constexpr size_t kLogErrorBufferUnits = 260;
// GetModuleFileNameW's buffer for the path that -install registers.
inline constexpr DWORD kModulePathUnits = 260;

namespace EventText {
inline constexpr wchar_t TryingToStart[] = L"Service trying to start.";
inline constexpr wchar_t InOnStart[] = L"HostedService in OnStart";
inline constexpr wchar_t CreateWorkFailed[] = L"CreateThreadpoolWork failed";
inline constexpr wchar_t InOnStop[] = L"HostedService in OnStop";
inline constexpr wchar_t LockInitFailed[] = L"InitializeCriticalSectionAndSpinCount failed";
inline constexpr wchar_t FailedToStart[] = L"Service failed to start.";
inline constexpr wchar_t FailedToStop[] = L"Service failed to stop.";
inline constexpr wchar_t FailedToPause[] = L"Service failed to pause.";
inline constexpr wchar_t FailedToResume[] = L"Service failed to resume.";
inline constexpr wchar_t FailedToShutDown[] = L"Service failed to shut down.";
inline constexpr wchar_t StartingRpcServer[] = L"Starting Rpc Server..";
// LogError: the operation name, then the Win32 error.
inline constexpr wchar_t ErrorFormat[] = L"%s failed w/err 0x%08lx";
}  // namespace EventText

// The operation names that LogError puts before "failed w/err".
namespace OperationName {
inline constexpr wchar_t Start[] = L"Service Start";
inline constexpr wchar_t Stop[] = L"Service Stop";
inline constexpr wchar_t Pause[] = L"Service Pause";
inline constexpr wchar_t Continue[] = L"Service Continue";
inline constexpr wchar_t Shutdown[] = L"Service Shutdown";
inline constexpr wchar_t RegisterHandler[] = L"RegisterServiceCtrlHandler";
}  // namespace OperationName

namespace ConsoleText {
inline constexpr wchar_t EventEcho[] = L"%d: %ls\n";
inline constexpr wchar_t ProviderNotRegistered[] = L"Provider not registered. EventRegister failed with %d\n";
inline constexpr wchar_t UsageLines[][40] = {
    L"Parameters:\n",
    L" -install  to install the service.\n",
    L" -remove   to remove the service.\n",
    L" -console  to run in console mode.\n",
};
inline constexpr wchar_t DispatcherFailed[] = L"Service failed to run w/err 0x%08lx\n";
inline constexpr wchar_t GetModuleFileNameFailed[] = L"GetModuleFileName failed w/err 0x%08lx\n";
inline constexpr wchar_t OpenSCManagerFailed[] = L"OpenSCManager failed w/err 0x%08lx\n";
inline constexpr wchar_t CreateServiceFailed[] = L"CreateService failed w/err 0x%08lx\n";
inline constexpr wchar_t Installed[] = L"%s is installed.\n";
inline constexpr wchar_t OpenServiceFailed[] = L"OpenService failed w/err 0x%08lx\n";
inline constexpr wchar_t Stopping[] = L"Stopping %s.";
inline constexpr wchar_t StoppingDot[] = L".";
inline constexpr wchar_t Stopped[] = L"\n%s is stopped.\n";
inline constexpr wchar_t FailedToStop[] = L"\n%s failed to stop.\n";
inline constexpr wchar_t DeleteServiceFailed[] = L"DeleteService failed w/err 0x%08lx\n";
inline constexpr wchar_t Removed[] = L"%s is removed.\n";
// The one narrow message of the program.
inline constexpr char RpcServerConnectReturned[] = "RpcServerConnect returned: 0x%x\n";
}  // namespace ConsoleText

// The access that -install and -remove ask for, for the manager and for the
// service handle, and the pause between two looks at a stopping service.
inline constexpr DWORD kInstallManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE;
inline constexpr DWORD kInstallServiceAccess = SERVICE_QUERY_STATUS;
inline constexpr DWORD kRemoveManagerAccess = SC_MANAGER_CONNECT;
inline constexpr DWORD kRemoveServiceAccess = SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE;
inline constexpr DWORD kStopPollMilliseconds = 1000;
