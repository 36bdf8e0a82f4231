// The client side of BenchNull: a context on the null server.
#pragma once

#include "BenchNull.h"

namespace fpbench {

// Opens the null context on a binding to the null server, whichever IDL
// compiler built the stubs.
void OpenNullContext(handle_t binding, BENCH_NULL_HANDLE* context);

// One null call: the round trip that every measured call is set beside.
inline void NullCall(BENCH_NULL_HANDLE context) {
    LONG value = 0;
    BenchNullCall(context, &value);
}

}  // namespace fpbench
