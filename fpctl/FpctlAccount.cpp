#include "FpctlAccount.h"

#include "FpctlFormat.h"

#include <wil/resource.h>

#include <cstring>
#include <cwchar>

namespace fpctl {
namespace {

bool IsSidString(const std::wstring& text) { return text.size() >= 2 && (text[0] == L'S' || text[0] == L's') && text[1] == L'-'; }

bool IsMe(const std::wstring& text) { return _wcsicmp(text.c_str(), L"me") == 0; }

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The SID string form, read back through the SID's own accessors (Wine's
// ConvertSidToStringSidW fails for an authority of 2^32 or more).
std::wstring SidString(PSID sid) {
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    unsigned long long value = 0;
    for (const BYTE byte : authority->Value) {
        value = (value << 8) | byte;
    }
    std::wstring text = value > 0xFFFFFFFFull ? FormatText(L"S-1-0x%012llX", value) : FormatText(L"S-1-%llu", value);
    const BYTE count = *GetSidSubAuthorityCount(sid);
    for (BYTE i = 0; i < count; ++i) {
        text += FormatText(L"-%lu", *GetSidSubAuthority(sid, i));
    }
    return text;
}

// A decimal number without sign or leading zero, at most limit.
bool ParseDecimal(const std::wstring& text, unsigned long long limit, unsigned long long* value) {
    if (text.empty() || (text.size() > 1 && text[0] == L'0')) {
        return false;
    }
    unsigned long long number = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(c - L'0');
        if (number > limit) {
            return false;
        }
    }
    *value = number;
    return true;
}

// "0x" and exactly 12 hex digits, as the SID string form writes an authority
// of 2^32 or more.
bool ParseHexAuthority(const std::wstring& text, unsigned long long* value) {
    if (text.size() != 14 || text[0] != L'0' || (text[1] != L'x' && text[1] != L'X')) {
        return false;
    }
    unsigned long long number = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const wchar_t c = text[i];
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = 10 + (c - L'a');
        } else if (c >= L'A' && c <= L'F') {
            digit = 10 + (c - L'A');
        } else {
            return false;
        }
        number = number * 16 + digit;
    }
    *value = number;
    return true;
}

// The SID's layout: revision 1, the sub-authority count, the authority as
// 6 bytes, most significant first, then each sub-authority as 4 bytes,
// little-endian. Built by hand: Wine's InitializeSid refuses 15
// sub-authorities, the most a SID has.
std::vector<BYTE> BuildSid(const SidParts& parts) {
    std::vector<BYTE> sid = {SID_REVISION, static_cast<BYTE>(parts.subAuthorities.size())};
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<BYTE>(parts.authority >> shift));
    }
    for (const DWORD subAuthority : parts.subAuthorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<BYTE>(subAuthority >> shift));
        }
    }
    return sid;
}

// A valid SID never exceeds the block: at most 15 sub-authorities.
void FillBlock(PSID sid, ResolvedAccount* account) {
    const DWORD length = GetLengthSid(sid);
    memset(account->sidBlock, 0, kSidBlockSize);
    memcpy(account->sidBlock, sid, length <= kSidBlockSize ? length : kSidBlockSize);
    account->sidText = SidString(sid);
}

const wchar_t* SidUseText(SID_NAME_USE use) {
    switch (use) {
    case SidTypeGroup:
        return L"a group";
    case SidTypeDomain:
        return L"a domain";
    case SidTypeAlias:
        return L"a local group";
    case SidTypeWellKnownGroup:
        return L"a well-known group";
    case SidTypeDeletedAccount:
        return L"a deleted account";
    case SidTypeComputer:
        return L"a computer account";
    case SidTypeLabel:
        return L"an integrity label";
    default:
        return L"not a user account";
    }
}

// Relative identifiers of a domain's own groups (the well-known SIDs
// S-1-5-21-<domain>-R): enterprise read-only domain controllers, domain
// admins to cloneable controllers, protected users, key admins, enterprise
// key admins, RAS servers, allowed and denied RODC password replication.
bool IsDomainGroupRid(DWORD rid) {
    return rid == 498 || (rid >= 512 && rid <= 522) || (rid >= 525 && rid <= 527) || rid == 553 || rid == 571 ||
           rid == 572;
}

constexpr unsigned long long kNullAuthority = 0;      // S-1-0
constexpr unsigned long long kWorldAuthority = 1;     // S-1-1: Everyone
constexpr unsigned long long kLocalAuthority = 2;     // S-1-2
constexpr unsigned long long kCreatorAuthority = 3;   // S-1-3
constexpr unsigned long long kNtAuthority = 5;        // S-1-5
constexpr unsigned long long kAppPackageAuthority = 15;
constexpr unsigned long long kLabelAuthority = 16;
constexpr DWORD kNtNonUnique = 21;  // S-1-5-21-...: accounts and groups of a domain or machine
constexpr DWORD kBuiltinDomain = 32;  // S-1-5-32-...: built-in local groups

// What a SID is when it is known without a lookup never to be a user
// account; null when only a lookup can tell.
const wchar_t* KnownNonUser(const SidParts& sid) {
    switch (sid.authority) {
    case kNullAuthority:
    case kWorldAuthority:
    case kLocalAuthority:
    case kCreatorAuthority:
        return L"a well-known group";
    case kAppPackageAuthority:
        return L"an app package or capability SID";
    case kLabelAuthority:
        return L"an integrity label";
    case kNtAuthority:
        if (sid.subAuthorities[0] == kBuiltinDomain) {
            return L"a built-in local group";
        }
        if (sid.subAuthorities[0] != kNtNonUnique) {
            return L"a well-known group or service identity";
        }
        if (sid.subAuthorities.size() > 1 && IsDomainGroupRid(sid.subAuthorities.back())) {
            return L"a domain group";
        }
        return nullptr;
    default:
        return nullptr;
    }
}

ResolvedAccount Failure(ExitCode code, std::wstring message) {
    ResolvedAccount account;
    account.code = code;
    account.message = std::move(message);
    return account;
}

ResolvedAccount FromSidString(const std::wstring& text) {
    SidParts parts;
    if (!ParseSidString(text, &parts)) {
        return Failure(ExitCode::MalformedSid, FormatText(Text::MalformedSid, text.c_str()));
    }
    std::vector<BYTE> sid = BuildSid(parts);
    // The SID as the system writes it must be the one typed.
    SidParts written;
    if (!IsValidSid(sid.data()) || !ParseSidString(SidString(sid.data()), &written) || !(written == parts)) {
        return Failure(ExitCode::MalformedSid, FormatText(Text::MalformedSid, text.c_str()));
    }
    if (const wchar_t* what = KnownNonUser(parts)) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, text.c_str(), what));
    }
    ResolvedAccount account;
    FillBlock(sid.data(), &account);
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = ARRAYSIZE(name);
    DWORD domainSize = ARRAYSIZE(domain);
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountSidW(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use)) {
        // An account of another domain may not resolve here (offline): sent,
        // and said so.
        account.checked = false;
        account.uncheckedNote = FormatText(Text::SidNotChecked, account.sidText.c_str(), GetLastError());
        account.description = account.sidText;
        return account;
    }
    if (use != SidTypeUser) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, text.c_str(), SidUseText(use)));
    }
    account.accountName = (domain[0] != L'\0' ? std::wstring(domain) + L"\\" : std::wstring()) + name;
    account.description = account.sidText + L" (" + account.accountName + L")";
    return account;
}

ResolvedAccount FromOwnToken() {
    wil::unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return Failure(ExitCode::LocalFailure, FormatText(Text::OwnTokenFailed, L"OpenProcessToken", GetLastError()));
    }
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return Failure(ExitCode::LocalFailure, FormatText(Text::OwnTokenFailed, L"GetTokenInformation", GetLastError()));
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    ResolvedAccount account;
    FillBlock(sid, &account);
    account.description = account.sidText + L" (the account fpctl runs as)";
    return account;
}

ResolvedAccount FromAccountName(const std::wstring& name) {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    DWORD error = GetLastError();
    std::vector<BYTE> sid(sidSize);
    std::vector<wchar_t> domain(domainSize + 1);
    if (error == ERROR_INSUFFICIENT_BUFFER && sidSize > 0) {
        error = LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)
                    ? ERROR_SUCCESS
                    : GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::UnknownAccount, name.c_str(), SystemErrorText(error).c_str()));
    }
    if (use != SidTypeUser) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, name.c_str(), SidUseText(use)));
    }
    const std::wstring domainName = domain.data();
    const size_t backslash = name.find_last_of(L'\\');
    const std::wstring userName = name.substr(backslash + 1);
    // The lookup takes a user of another domain for the one typed; only the
    // domain typed is meant.
    if (backslash != std::wstring::npos && !SameTextIgnoringCase(name.substr(0, backslash), domainName)) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::OtherDomain, name.c_str(), domainName.c_str(),
                                                            userName.c_str(), name.substr(0, backslash).c_str()));
    }
    ResolvedAccount account;
    FillBlock(sid.data(), &account);
    // The name as the system spells it: DOMAIN\NAME, whichever form was typed.
    account.accountName = (domainName.empty() ? L"" : domainName + L"\\") + userName;
    account.description = account.sidText + L" (" + account.accountName + L")";
    return account;
}

}  // namespace

bool ParseSidString(const std::wstring& text, SidParts* parts) {
    if (!IsSidString(text)) {
        return false;
    }
    std::vector<std::wstring> fields;
    size_t start = 2;
    for (;;) {
        const size_t dash = text.find(L'-', start);
        fields.push_back(text.substr(start, dash == std::wstring::npos ? std::wstring::npos : dash - start));
        if (dash == std::wstring::npos) {
            break;
        }
        start = dash + 1;
    }
    // The revision, the authority and 1 to 15 sub-authorities.
    if (fields.size() < 3 || fields.size() > 2 + kMaxSubAuthorities || fields[0] != L"1") {
        return false;
    }
    SidParts parsed;
    constexpr unsigned long long kLargestAuthority = (1ull << 48) - 1;
    if (!ParseDecimal(fields[1], kLargestAuthority, &parsed.authority) &&
        !ParseHexAuthority(fields[1], &parsed.authority)) {
        return false;
    }
    for (size_t i = 2; i < fields.size(); ++i) {
        unsigned long long subAuthority = 0;
        if (!ParseDecimal(fields[i], 0xFFFFFFFFull, &subAuthority)) {
            return false;
        }
        parsed.subAuthorities.push_back(static_cast<DWORD>(subAuthority));
    }
    *parts = std::move(parsed);
    return true;
}

ResolvedAccount ResolveAccount(const std::wstring& account) {
    if (IsMe(account)) {
        return FromOwnToken();
    }
    if (IsSidString(account)) {
        return FromSidString(account);
    }
    return FromAccountName(account);
}

}  // namespace fpctl
