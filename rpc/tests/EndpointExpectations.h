// What the tests expect of the endpoint's access control, computed here on
// their own: a SHA-256 of our own rather than the product's BCrypt path.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// FIPS 180-4 SHA-256.
std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& message);

// The capability SID (S-1-15-3-1024-...) and the capability group SID
// (S-1-5-32-...) of a capability name, as strings.
std::wstring ExpectedCapabilitySid(const std::wstring& capabilityName);
std::wstring ExpectedCapabilityGroupSid(const std::wstring& capabilityName);

// The SDDL of the endpoint's descriptor: a discretionary ACL alone, Everyone
// with generic all, then the capability SID with generic all.
std::wstring ExpectedEndpointSddl(const std::wstring& capabilityName);

// The SDDL of a descriptor with owner, group, discretionary and system ACL
// asked for, so that any of them that is present shows.
std::wstring SddlOf(PSECURITY_DESCRIPTOR descriptor);
std::wstring SidString(PSID sid);
