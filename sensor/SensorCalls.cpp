#include "SensorCalls.h"

const SensorCalls& SystemSensorCalls() {
    // Initialised on first use: the addresses of imported functions are
    // known only once the program is loaded.
    static const SensorCalls kSystem = {::VirtualAlloc,
                                        ::VirtualFree,
                                        ::HeapAlloc,
                                        ::HeapFree,
                                        MIDL_user_allocate,
                                        MIDL_user_free};
    return kSystem;
}
