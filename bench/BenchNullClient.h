// The client side of BenchNull: a context on the null server.
#pragma once

#include "BenchNull.h"

namespace fpbench {

// Opens the null context on a binding to the null server, whichever IDL
// compiler built the stubs.
void OpenNullContext(handle_t binding, BENCH_NULL_HANDLE* context);

// One null call (in and out): the round trip that a call sending a value
// back is set beside.
inline void NullCall(BENCH_NULL_HANDLE context) {
    LONG value = 0;
    BenchNullCall(context, &value);
}

// The floor a procedure or manager routine is judged against: the null call
// of its own shape. Those that send something back (an option, the data, a
// context handle) against BenchNullCall; those that send nothing back (the
// Set and Delete procedures) against BenchNullSend, which also sends nothing
// back: beside BenchNullCall they would look cheaper than they are.
enum class Floor { InOut, SendOnly };
Floor FloorOf(const char* procedure);
// The floor's name in the result lines (floor=...), which the report shows.
const char* FloorName(Floor floor);
inline void FloorCall(BENCH_NULL_HANDLE context, Floor floor) {
    if (floor == Floor::SendOnly) {
        BenchNullSend(context, 0);
    } else {
        NullCall(context);
    }
}

}  // namespace fpbench
