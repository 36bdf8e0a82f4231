// A service that does nothing but run until it is stopped: registered by the
// doctor tests under the name of a service that lies outside the system (the
// Windows Biometric Service, which Wine lacks), so that the real service
// control manager shows it registered, stopped or running.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE s_status = nullptr;
HANDLE s_stop = nullptr;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(s_status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        SetEvent(s_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    s_status = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
    if (s_status == nullptr) {
        return;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(s_stop, INFINITE);
    Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
    s_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
