#include "CapabilitySid.h"

#include <bcrypt.h>
#include <winternl.h>

#include <wil/resource.h>

namespace {

constexpr DWORD kDigestSubAuthorityCount = 8;  // the 32 bytes of SHA-256
using CapabilityDigest = DWORD[kDigestSubAuthorityCount];

// SECURITY_CAPABILITY_APP_RID, which mingw-w64's headers lack.
constexpr DWORD kCapabilityAppRid = 1024;
constexpr SID_IDENTIFIER_AUTHORITY kNtAuthority = SECURITY_NT_AUTHORITY;
constexpr SID_IDENTIFIER_AUTHORITY kAppPackageAuthority = SECURITY_APP_PACKAGE_AUTHORITY;
constexpr DWORD kGroupSidLeading[] = {SECURITY_BUILTIN_DOMAIN_RID};
constexpr DWORD kCapabilitySidLeading[] = {SECURITY_CAPABILITY_BASE_RID, kCapabilityAppRid};

void CloseAlgorithmIgnore(BCRYPT_ALG_HANDLE algorithm) noexcept {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
}
void DestroyHashIgnore(BCRYPT_HASH_HANDLE hash) noexcept {
    ::BCryptDestroyHash(hash);
}
using unique_bcrypt_algorithm = wil::unique_any<BCRYPT_ALG_HANDLE, CloseAlgorithmIgnore>;
using unique_bcrypt_hash = wil::unique_any<BCRYPT_HASH_HANDLE, DestroyHashIgnore>;
using unique_local_capability_sids = unique_capability_sids<wil::details::LocalFreeIgnore>;

// SHA-256 of the upper-cased name as UTF-16LE, read as eight little-endian
// 32-bit words (the byte order of every Windows target).
DWORD HashCapabilityName(LPCWSTR capabilityName, CapabilityDigest& digest) {
    const int length = ::lstrlenW(capabilityName);
    wil::unique_local_ptr<wchar_t> upper(
        static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(wchar_t))));
    if (!upper) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (length > 0 &&
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, capabilityName, length,
                        upper.get(), length, nullptr, nullptr, 0) != length) {
        return ::GetLastError();
    }

    unique_bcrypt_algorithm algorithm;
    unique_bcrypt_hash hash;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
    }
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(upper.get()),
                                  static_cast<ULONG>(length * sizeof(wchar_t)), 0);
    }
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest), sizeof(digest), 0);
    }
    return BCRYPT_SUCCESS(status) ? ERROR_SUCCESS : ::RtlNtStatusToDosError(status);
}

// A LocalAlloc'd SID: the authority, the leading sub-authorities, then the
// digest.
template <size_t LeadingCount>
PSID NewDigestSid(SID_IDENTIFIER_AUTHORITY authority, const DWORD (&leading)[LeadingCount],
                  const CapabilityDigest& digest) {
    constexpr BYTE count = static_cast<BYTE>(LeadingCount + kDigestSubAuthorityCount);
    static_assert(count <= SID_MAX_SUB_AUTHORITIES, "too many sub-authorities");
    wil::unique_hlocal sid(::LocalAlloc(LPTR, ::GetSidLengthRequired(count)));
    if (!sid || !::InitializeSid(sid.get(), &authority, count)) {
        return nullptr;
    }
    DWORD index = 0;
    for (DWORD value : leading) {
        *::GetSidSubAuthority(sid.get(), index++) = value;
    }
    for (DWORD value : digest) {
        *::GetSidSubAuthority(sid.get(), index++) = value;
    }
    return sid.release();
}

// Fills an array of one SID, both LocalAlloc'd, so that the caller's clean-up
// (each SID, then the array, with LocalFree) applies.
template <size_t LeadingCount>
bool DeriveOne(unique_local_capability_sids& sids, SID_IDENTIFIER_AUTHORITY authority,
               const DWORD (&leading)[LeadingCount], const CapabilityDigest& digest) {
    PSID** array = sids.put();
    *array = static_cast<PSID*>(::LocalAlloc(LPTR, sizeof(PSID)));
    if (!*array) {
        return false;
    }
    *sids.put_count() = 1;
    (*array)[0] = NewDigestSid(authority, leading, digest);
    return (*array)[0] != nullptr;
}

}  // namespace

BOOL WINAPI DeriveCapabilitySidsByHash(LPCWSTR capabilityName,
                                       PSID** capabilityGroupSids,
                                       DWORD* capabilityGroupSidCount,
                                       PSID** capabilitySids,
                                       DWORD* capabilitySidCount) {
    if (!capabilityName || !capabilityGroupSids || !capabilityGroupSidCount || !capabilitySids ||
        !capabilitySidCount) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *capabilityGroupSids = nullptr;
    *capabilityGroupSidCount = 0;
    *capabilitySids = nullptr;
    *capabilitySidCount = 0;

    CapabilityDigest digest{};
    const DWORD error = HashCapabilityName(capabilityName, digest);
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    unique_local_capability_sids groupSids;
    unique_local_capability_sids sids;
    if (!DeriveOne(groupSids, kNtAuthority, kGroupSidLeading, digest) ||
        !DeriveOne(sids, kAppPackageAuthority, kCapabilitySidLeading, digest)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    groupSids.release(capabilityGroupSids, capabilityGroupSidCount);
    sids.release(capabilitySids, capabilitySidCount);
    return TRUE;
}

DeriveCapabilitySidsFn FindPlatformDeriveCapabilitySids() {
    // kernelbase is loaded in every process; the API set names the same
    // export where another module hosts it.
    static const wchar_t* const kHosts[] = {L"kernelbase.dll", L"api-ms-win-security-base-l1-2-2.dll"};
    for (const wchar_t* host : kHosts) {
        if (HMODULE module = ::GetModuleHandleW(host)) {
            if (FARPROC function = ::GetProcAddress(module, "DeriveCapabilitySidsFromName")) {
                return reinterpret_cast<DeriveCapabilitySidsFn>(reinterpret_cast<void*>(function));
            }
        }
    }
    return nullptr;
}

BOOL WINAPI DeriveCapabilitySids(LPCWSTR capabilityName,
                                 PSID** capabilityGroupSids,
                                 DWORD* capabilityGroupSidCount,
                                 PSID** capabilitySids,
                                 DWORD* capabilitySidCount) {
    static const DeriveCapabilitySidsFn derive = [] {
        const DeriveCapabilitySidsFn platform = FindPlatformDeriveCapabilitySids();
        return platform ? platform : &DeriveCapabilitySidsByHash;
    }();
    return derive(capabilityName, capabilityGroupSids, capabilityGroupSidCount, capabilitySids,
                  capabilitySidCount);
}
