// Where the fingerprint driver keeps its own setting of unit option 256: the
// value Sso of its driver service's parameters key, always in the 64-bit
// registry view. The service reads and updates it; fpctl only reads it, to
// tell what a read-back of option 256 can show.
#pragma once

inline constexpr wchar_t kSsoKeyPath[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WUDF\\Services\\TvkFPR\\Parameters";
inline constexpr wchar_t kSsoValueName[] = L"Sso";
