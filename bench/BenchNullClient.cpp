#include "BenchNullClient.h"

namespace fpbench {

void OpenNullContext(handle_t binding, BENCH_NULL_HANDLE* context) {
#ifdef BENCH_NULL_IMPLICIT_OPEN_BINDING
    BenchNull_Binding = binding;
    BenchNullOpen(context);
#else
    BenchNullOpen(binding, context);
#endif
}

}  // namespace fpbench
