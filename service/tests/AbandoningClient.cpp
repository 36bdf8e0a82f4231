// A client of fpservice's end-to-end tests in a process of its own: opens a
// session and leaves without closing it, so that the server's rundown has to
// end it. Exit code 0 when the session was opened. It is a program apart
// from the tests that host the server side, so that no program holds both
// the server's procedures and the client stubs of the same names.
#include <windows.h>

#include "ClientBinding.h"

int main() {
    handle_t binding = nullptr;
    if (BindToHsaKorRpc(false, &binding) != RPC_S_OK) {
        return 1;
    }
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    ExitProcess(session != nullptr ? 0 : 2);
}
