#include "FpctlAccount.h"

#include "FpctlFormat.h"

#include <windows.h>
#include <sddl.h>

#include <wil/resource.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace fpctl {
namespace {

bool IsSidString(const std::wstring& text) { return text.size() >= 2 && (text[0] == L'S' || text[0] == L's') && text[1] == L'-'; }

bool IsMe(const std::wstring& text) { return _wcsicmp(text.c_str(), L"me") == 0; }

std::wstring SidString(PSID sid) {
    wil::unique_hlocal text;
    if (!ConvertSidToStringSidW(sid, reinterpret_cast<wchar_t**>(text.put()))) {
        return L"(unprintable SID)";
    }
    return static_cast<const wchar_t*>(text.get());
}

// A valid SID never exceeds the block: at most 15 sub-authorities.
void FillBlock(PSID sid, ResolvedAccount* account) {
    const DWORD length = GetLengthSid(sid);
    memset(account->sidBlock, 0, kSidBlockSize);
    memcpy(account->sidBlock, sid, length <= kSidBlockSize ? length : kSidBlockSize);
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

ResolvedAccount Failure(ExitCode code, std::wstring message) {
    ResolvedAccount account;
    account.code = code;
    account.message = std::move(message);
    return account;
}

ResolvedAccount FromSidString(const std::wstring& text) {
    wil::unique_hlocal sid;
    if (!ConvertStringSidToSidW(text.c_str(), reinterpret_cast<PSID*>(sid.put())) || !IsValidSid(sid.get()) ||
        GetLengthSid(sid.get()) > kSidBlockSize) {
        return Failure(ExitCode::MalformedSid, FormatText(Text::MalformedSid, text.c_str()));
    }
    ResolvedAccount account;
    FillBlock(sid.get(), &account);
    account.description = SidString(sid.get());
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
    account.description = SidString(sid) + L" (the account fpctl runs as)";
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
    ResolvedAccount account;
    FillBlock(sid.data(), &account);
    // The name as the system spells it: DOMAIN\NAME, whichever form was typed.
    const std::wstring domainName = domain.data();
    const std::wstring userName = name.substr(name.find_last_of(L'\\') + 1);
    account.description =
        SidString(sid.data()) + L" (" + (domainName.empty() ? L"" : domainName + L"\\") + userName + L")";
    return account;
}

}  // namespace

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
