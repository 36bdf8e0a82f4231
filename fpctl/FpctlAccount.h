// The account of templates delete: a SID string, an account name (.\NAME
// and \NAME for this computer's) or "me", turned into the 68-byte SID block
// that the service takes. Only a user account is ever sent, or a SID that
// cannot be checked when the caller says so.
#pragma once

#include "FpctlTexts.h"
#include "HsaKorRpc.h"

#include <windows.h>

#include <string>
#include <vector>

namespace fpctl {

inline constexpr size_t kSidBlockSize = HSAKOR_SID_BLOCK_SIZE;
static_assert(kSidBlockSize == SECURITY_MAX_SID_SIZE, "the contract's SID block holds any SID");
inline constexpr size_t kMaxSubAuthorities = 15;

// A SID string taken apart: S-1-AUTHORITY-SUB-SUB...
struct SidParts {
    unsigned long long authority = 0;  // 48 bits
    std::vector<DWORD> subAuthorities;
    bool operator==(const SidParts& other) const {
        return authority == other.authority && subAuthorities == other.subAuthorities;
    }
};

// The strict grammar: "S-1-" ("s-" is taken for "S-"), an identifier
// authority in decimal up to 2^48-1 or "0x" and exactly 12 hex digits, then
// 1 to 15 sub-authorities in decimal up to 2^32-1. Decimal numbers have no
// leading zeros (a SID's own string form never has them, so one is taken
// for a mangled copy), no sign and no blanks. Nothing else is a SID here:
// the platform's ConvertStringSidToSidW clamps or wraps what it cannot hold.
bool ParseSidString(const std::wstring& text, SidParts* parts);

struct ResolvedAccount {
    ExitCode code = ExitCode::Ok;
    std::wstring message;  // the error, when code is not Ok
    // The SID in the leading bytes, zero after it.
    unsigned char sidBlock[kSidBlockSize] = {};
    std::wstring sidText;
    // DOMAIN\NAME as the system spells it; empty where none is known.
    std::wstring accountName;
    // How fpctl names the account in its report: the SID, with the name
    // where one is known.
    std::wstring description;
    // False for a SID that no account here resolves to, sent because the
    // caller asked for it unchecked.
    bool checked = true;
    // Why it could not be checked, ready to print; empty when checked.
    std::wstring uncheckedNote;
};

// unchecked: a SID that no account of this computer or its domain resolves
// to is sent (else refused with ExitCode::NotConfirmed). It never lets a
// group or another SID known not to be a user through.
ResolvedAccount ResolveAccount(const std::wstring& account, bool unchecked = false);

}  // namespace fpctl
