#include "BenchNullClient.h"

#include <cstring>

namespace fpbench {

void OpenNullContext(handle_t binding, BENCH_NULL_HANDLE* context) {
#ifdef BENCH_NULL_IMPLICIT_OPEN_BINDING
    BenchNull_Binding = binding;
    BenchNullOpen(context);
#else
    BenchNullOpen(binding, context);
#endif
}

Floor FloorOf(const char* procedure) {
    // The procedures of HsaKorRpc with no out value.
    static const char* const kSendOnly[] = {"SetOption257", "SetOption256", "DeleteAllTemplates",
                                            "DeleteTemplatesForSid"};
    for (const char* name : kSendOnly) {
        if (strcmp(name, procedure) == 0) {
            return Floor::SendOnly;
        }
    }
    return Floor::InOut;
}

const char* FloorName(Floor floor) { return floor == Floor::SendOnly ? "null-send" : "null-call"; }

}  // namespace fpbench
