// Where the unit data block comes from. The RPC stub frees the block with
// MIDL_user_free after sending it, so the product allocates it with
// MIDL_user_allocate; a test puts a pair of its own in place to fail an
// allocation or to watch the frees.
#pragma once

#include <windows.h>
#include <rpc.h>

struct UnitDataMemory {
    void*(__RPC_USER* Allocate)(SIZE_T);
    void(__RPC_USER* Free)(void*);
};

// Puts a pair in use (null: the RPC memory routines again) and returns the
// one used until now. Call it only while no unit data read runs.
const UnitDataMemory* SetUnitDataMemory(const UnitDataMemory* replacement);
