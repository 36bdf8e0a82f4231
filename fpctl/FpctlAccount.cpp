#include "FpctlAccount.h"

#include "AccountCalls.h"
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

// The parts of a SID, read through its own accessors.
SidParts PartsOf(PSID sid) {
    SidParts parts;
    for (const BYTE byte : GetSidIdentifierAuthority(sid)->Value) {
        parts.authority = (parts.authority << 8) | byte;
    }
    const BYTE count = *GetSidSubAuthorityCount(sid);
    for (BYTE i = 0; i < count; ++i) {
        parts.subAuthorities.push_back(*GetSidSubAuthority(sid, i));
    }
    return parts;
}

// The SID string form, read back through the SID's own accessors (Wine's
// ConvertSidToStringSidW fails for an authority of 2^32 or more). Such an
// authority is written as 0x and 12 hex digits, the form the parser takes.
std::wstring SidString(PSID sid) {
    const SidParts parts = PartsOf(sid);
    std::wstring text = parts.authority > 0xFFFFFFFFull ? FormatText(L"S-1-0x%012llX", parts.authority)
                                                        : FormatText(L"S-1-%llu", parts.authority);
    for (const DWORD subAuthority : parts.subAuthorities) {
        text += FormatText(L"-%lu", subAuthority);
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
constexpr size_t kDomainSubAuthorities = 4;  // 21 and the domain's three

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
        // S-1-5-21-D1-D2-D3 names a domain (or this computer's accounts
        // domain); its accounts and groups add a relative identifier.
        if (sid.subAuthorities.size() < kDomainSubAuthorities) {
            return L"only the beginning of a domain's SIDs (S-1-5-21 and the domain's three numbers, then the "
                   L"account's own)";
        }
        if (sid.subAuthorities.size() == kDomainSubAuthorities) {
            return L"a domain";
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

// The checks every SID goes through, typed or fpctl's own: refused when it
// is known never to be a user account, looked up otherwise. Only a user
// account is sent; a SID that no account here resolves to only when the
// caller said so (unchecked), since it may be a mistyped one. typed names
// the SID in messages; own: it is the account fpctl runs as.
ResolvedAccount CheckSid(PSID sid, const std::wstring& typed, bool own, bool unchecked) {
    if (const wchar_t* what = KnownNonUser(PartsOf(sid))) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, typed.c_str(), what));
    }
    ResolvedAccount account;
    FillBlock(sid, &account);
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = ARRAYSIZE(name);
    DWORD domainSize = ARRAYSIZE(domain);
    SID_NAME_USE use = SidTypeUnknown;
    if (!AccountSeam::Get().LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const DWORD error = GetLastError();
        if (!unchecked) {
            return Failure(ExitCode::NotConfirmed, FormatText(Text::SidNotResolved, typed.c_str(),
                                                              account.sidText.c_str(), error,
                                                              SystemErrorText(error).c_str()));
        }
        account.checked = false;
        account.uncheckedNote = FormatText(Text::SidSentUnchecked, account.sidText.c_str(), error);
        account.description = account.sidText + (own ? FormatText(L" (%ls)", Text::OwnAccountNote) : L"");
        return account;
    }
    if (use != SidTypeUser) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, typed.c_str(), SidUseText(use)));
    }
    account.accountName = (domain[0] != L'\0' ? std::wstring(domain) + L"\\" : std::wstring()) + name;
    account.description = account.sidText + L" (" + account.accountName +
                          (own ? FormatText(L", %ls", Text::OwnAccountNote) : L"") + L")";
    return account;
}

ResolvedAccount FromSidString(const std::wstring& text, bool unchecked) {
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
    return CheckSid(sid.data(), text, false, unchecked);
}

ResolvedAccount FromOwnToken(bool unchecked) {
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
    // Run as SYSTEM or a service account, "me" is no user: the same checks
    // as a typed SID.
    return CheckSid(sid, FormatText(Text::OwnAccount, SidString(sid).c_str(), Text::OwnAccountNote), true, unchecked);
}

std::wstring ThisComputer() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = ARRAYSIZE(name);
    return AccountSeam::Get().GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

// .\NAME and \NAME, as Windows users type an account of this computer: the
// computer's name in place of the dot or the nothing.
std::wstring WithThisComputer(const std::wstring& name) {
    if (name.rfind(L".\\", 0) == 0) {
        return ThisComputer() + name.substr(1);
    }
    if (name.rfind(L"\\", 0) == 0) {
        return ThisComputer() + name;
    }
    return name;
}

ResolvedAccount FromAccountName(const std::wstring& typed) {
    const std::wstring name = WithThisComputer(typed);
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    const AccountCalls& calls = AccountSeam::Get();
    calls.LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    DWORD error = GetLastError();
    std::vector<BYTE> sid(sidSize);
    std::vector<wchar_t> domain(domainSize + 1);
    if (error == ERROR_INSUFFICIENT_BUFFER && sidSize > 0) {
        error = calls.LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)
                    ? ERROR_SUCCESS
                    : GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::UnknownAccount, typed.c_str(), SystemErrorText(error).c_str()));
    }
    if (use != SidTypeUser) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::NotUserAccount, typed.c_str(), SidUseText(use)));
    }
    const std::wstring domainName = domain.data();
    const size_t backslash = name.find_last_of(L'\\');
    const std::wstring userName = name.substr(backslash + 1);
    // The lookup takes a user of another domain for the one typed; only the
    // domain typed is meant.
    if (backslash != std::wstring::npos && !SameTextIgnoringCase(name.substr(0, backslash), domainName)) {
        return Failure(ExitCode::UnknownAccount, FormatText(Text::OtherDomain, typed.c_str(), domainName.c_str(),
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

const AccountCalls& SystemAccountCalls() {
    static const AccountCalls calls = {::LookupAccountNameW, ::LookupAccountSidW, ::GetComputerNameW};
    return calls;
}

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

ResolvedAccount ResolveAccount(const std::wstring& account, bool unchecked) {
    if (IsMe(account)) {
        return FromOwnToken(unchecked);
    }
    if (IsSidString(account)) {
        return FromSidString(account, unchecked);
    }
    return FromAccountName(account);
}

}  // namespace fpctl
