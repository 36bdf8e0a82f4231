// The account of templates delete: a SID string, an account name or "me",
// turned into the 68-byte SID block that the service takes.
#pragma once

#include "FpctlTexts.h"

#include <string>

namespace fpctl {

inline constexpr size_t kSidBlockSize = 68;  // SECURITY_MAX_SID_SIZE

struct ResolvedAccount {
    ExitCode code = ExitCode::Ok;
    std::wstring message;  // the error, when code is not Ok
    // The SID in the leading bytes, zero after it.
    unsigned char sidBlock[kSidBlockSize] = {};
    // How fpctl names the account in its report: the SID, with the name
    // where one was given.
    std::wstring description;
};

ResolvedAccount ResolveAccount(const std::wstring& account);

}  // namespace fpctl
