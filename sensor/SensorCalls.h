// The sensor layer's calls into the system that a test replaces: the memory
// of the handle cells, of the session records and of the table of pages the
// cells have left, and the memory of the unit data block. The biometric
// framework itself is reached directly (its stand-in is a library of its
// own).
#pragma once

#include "PlatformSeam.h"

#include <windows.h>
#include <rpc.h>
#include <rpcndr.h>

struct SensorCalls {
    // The handle cells' address space (SessionCells.cpp).
    decltype(&::VirtualAlloc) VirtualAlloc;
    decltype(&::VirtualFree) VirtualFree;
    // Session records, on the process heap; the cell space's table of the
    // pages its cursor has left, on a heap of its own.
    decltype(&::HeapAlloc) HeapAlloc;
    decltype(&::HeapFree) HeapFree;
    // The unit data block: the RPC stub frees it with MIDL_user_free after
    // sending it, so it comes from MIDL_user_allocate.
    void*(__RPC_USER* MIDL_user_allocate)(SIZE_T);
    void(__RPC_USER* MIDL_user_free)(void*);
};

const SensorCalls& SystemSensorCalls();

using SensorSeam = PlatformSeam<SensorCalls, SystemSensorCalls>;
