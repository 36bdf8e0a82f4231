// Capability SIDs of app-package capabilities, derived from the capability's
// name.
#pragma once

#include <windows.h>

// The shape of DeriveCapabilitySidsFromName. Every SID and both arrays that
// it hands out are freed with LocalFree: each SID, then its array.
using DeriveCapabilitySidsFn = BOOL(WINAPI*)(LPCWSTR capabilityName,
                                             PSID** capabilityGroupSids,
                                             DWORD* capabilityGroupSidCount,
                                             PSID** capabilitySids,
                                             DWORD* capabilitySidCount);

// Owns an array of SIDs as DeriveCapabilitySidsFromName hands it out: Free
// releases each SID, then the array.
template <auto Free>
class unique_capability_sids {
public:
    unique_capability_sids() noexcept = default;
    unique_capability_sids(const unique_capability_sids&) = delete;
    unique_capability_sids& operator=(const unique_capability_sids&) = delete;
    ~unique_capability_sids() { reset(); }

    PSID* get() const noexcept { return m_sids; }
    DWORD count() const noexcept { return m_count; }

    void reset() noexcept {
        if (m_sids) {
            for (DWORD i = 0; i < m_count; ++i) {
                Free(m_sids[i]);
            }
            Free(m_sids);
        }
        m_sids = nullptr;
        m_count = 0;
    }
    // For the out parameters of a derivation.
    PSID** put() noexcept {
        reset();
        return &m_sids;
    }
    DWORD* put_count() noexcept { return &m_count; }
    void release(PSID** sids, DWORD* count) noexcept {
        *sids = m_sids;
        *count = m_count;
        m_sids = nullptr;
        m_count = 0;
    }

private:
    PSID* m_sids = nullptr;
    DWORD m_count = 0;
};

// The platform's DeriveCapabilitySidsFromName where the platform has it
// (Windows 10 and later), else DeriveCapabilitySidsByHash. Same contract.
BOOL WINAPI DeriveCapabilitySids(LPCWSTR capabilityName,
                                 PSID** capabilityGroupSids,
                                 DWORD* capabilityGroupSidCount,
                                 PSID** capabilitySids,
                                 DWORD* capabilitySidCount);

// The platform's own function, resolved at run time; null where the platform
// lacks it (Wine).
DeriveCapabilitySidsFn FindPlatformDeriveCapabilitySids();

// Our own derivation, for platforms without the function: the SHA-256 digest
// of the upper-cased name (UTF-16LE) as eight sub-authorities, after
// S-1-15-3-1024 for the capability SID and after S-1-5-32 for the capability
// group SID. Yields one SID of each kind; same contract as the platform's.
BOOL WINAPI DeriveCapabilitySidsByHash(LPCWSTR capabilityName,
                                       PSID** capabilityGroupSids,
                                       DWORD* capabilityGroupSidCount,
                                       PSID** capabilitySids,
                                       DWORD* capabilitySidCount);
