// DeleteTemplatesForSid called in-process (tests, benchmarks) as the
// server's own stub calls it: the Wine IDL compiler's server stub hands over
// the whole wire block with its counts (see rpc/widl/DeriveWidlForms.cmake),
// MIDL's the 68 bytes. Needs the server's HsaKorRpc.h (fp_rpc_interface).
#pragma once

#include "HsaKorRpc.h"

#include <cstring>

inline void CallDeleteTemplatesForSid(SENSOR_SESSION_HANDLE handle, const unsigned char (&sid)[HSAKOR_SID_BLOCK_SIZE],
                                      LONG reserved) {
#ifdef HSAKOR_WIDL_SERVER_SID_BLOCK
    HSAKOR_SID_BLOCK_NDR20 block = {HSAKOR_SID_BLOCK_SIZE, 0, HSAKOR_SID_BLOCK_SIZE, {}};
    memcpy(block.sid, sid, sizeof(block.sid));
    DeleteTemplatesForSid(handle, block, reserved);
#else
    unsigned char copy[HSAKOR_SID_BLOCK_SIZE];
    memcpy(copy, sid, sizeof(copy));
    DeleteTemplatesForSid(handle, copy, reserved);
#endif
}
