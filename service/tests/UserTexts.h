// What fpservice's users read, letter for letter: every message of its
// console and every line of its event log, written out here as the service's
// documentation gives them, never taken from ServiceMessages.h, so that a
// constant of the program that loses a blank or a letter fails its tests.
// Formats keep their conversions; ExpectedOutput.h fills them in.
#pragma once

namespace UserText {

inline constexpr wchar_t ServiceName[] = L"KorHsaService";

// Console: the usage text, four lines, then the messages of the modes.
inline constexpr wchar_t Usage[] =
    L"Parameters:\n"
    L" -install  to install the service.\n"
    L" -remove   to remove the service.\n"
    L" -console  to run in console mode.\n";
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
// The one narrow message, lower-case hexadecimal without leading zeros.
inline constexpr char RpcServerConnectReturned[] = "RpcServerConnect returned: 0x%x\n";
// Console: the event log's echo in console mode, and the one message of the
// service object's construction.
inline constexpr wchar_t EventEcho[] = L"%d: %ls\n";
inline constexpr wchar_t ProviderNotRegistered[] = L"Provider not registered. EventRegister failed with %d\n";

// Event log lines.
inline constexpr wchar_t TryingToStart[] = L"Service trying to start.";
inline constexpr wchar_t InOnStart[] = L"HostedService in OnStart";
inline constexpr wchar_t CreateWorkFailed[] = L"CreateThreadpoolWork failed";
inline constexpr wchar_t InOnStop[] = L"HostedService in OnStop";
inline constexpr wchar_t LockInitFailed[] = L"InitializeCriticalSectionAndSpinCount failed";
inline constexpr wchar_t FailedToStart[] = L"Service failed to start.";
inline constexpr wchar_t FailedToStopEvent[] = L"Service failed to stop.";
inline constexpr wchar_t FailedToPause[] = L"Service failed to pause.";
inline constexpr wchar_t FailedToResume[] = L"Service failed to resume.";
inline constexpr wchar_t FailedToShutDown[] = L"Service failed to shut down.";
inline constexpr wchar_t StartingRpcServer[] = L"Starting Rpc Server..";
// An operation's failure: its name, then the Win32 error.
inline constexpr wchar_t ErrorFormat[] = L"%s failed w/err 0x%08lx";
inline constexpr wchar_t OperationStart[] = L"Service Start";
inline constexpr wchar_t OperationStop[] = L"Service Stop";
inline constexpr wchar_t OperationPause[] = L"Service Pause";
inline constexpr wchar_t OperationContinue[] = L"Service Continue";
inline constexpr wchar_t OperationShutdown[] = L"Service Shutdown";

}  // namespace UserText
