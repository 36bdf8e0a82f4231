/*
 * Turns a capability name into the SID and SDDL strings a test can compare with real ones, and
 * renders real descriptors and SIDs as text. A name is upper-cased, hashed by the local Sha256 and
 * split into eight numbers; the capability SID and the group SID put different prefixes before
 * that same tail, and the endpoint SDDL embeds the capability SID. SddlOf and SidString go the
 * other way, through the Windows conversion calls. No state is kept between calls.
 */
#include "EndpointExpectations.h"

#include <sddl.h>

#include <wil/resource.h>

#include <cwctype>

namespace {

// Entry t is added in round t of Sha256, so the order matters as much as the values.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t RotateRight(uint32_t value, int count) {
    // The count must lie between 1 and 31, since a shift by 32 is undefined; the callers here use
    // 2 to 25.
    return (value >> count) | (value << (32 - count));
}

// The digest of the upper-cased name as UTF-16LE, as eight little-endian
// 32-bit sub-authorities, in decimal and joined by dashes.
std::wstring DigestSubAuthorities(const std::wstring& capabilityName) {
    std::vector<uint8_t> bytes;
    for (wchar_t c : capabilityName) {
        // Works on one UTF-16 unit at a time; "a" becomes 0x0041 and is stored as 41 00, with no
        // terminator hashed.
        const auto upper = static_cast<uint16_t>(std::towupper(c));
        bytes.push_back(static_cast<uint8_t>(upper & 0xff));
        bytes.push_back(static_cast<uint8_t>(upper >> 8));
    }
    const std::array<uint8_t, 32> digest = Sha256(bytes);
    std::wstring text;
    for (size_t i = 0; i < digest.size(); i += 4) {
        // Bytes 01 02 03 04 give 0x04030201, printed as 67305985. The top byte is widened first so
        // that its shift stays unsigned.
        const uint32_t word = digest[i] | (digest[i + 1] << 8) | (digest[i + 2] << 16) |
                              (static_cast<uint32_t>(digest[i + 3]) << 24);
        text += L"-" + std::to_wstring(word);
    }
    return text;
}

void FreeSddl(LPWSTR text) noexcept {
    ::LocalFree(text);
}

}  // namespace

std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& message) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> padded = message;
    const uint64_t bitLength = static_cast<uint64_t>(message.size()) * 8;
    padded.push_back(0x80);
    // Leaves exactly 8 bytes of the last block for the length. A 3-byte message gets 52 zeros and
    // fills one block; a 56-byte one spills into a second.
    while (padded.size() % 64 != 56) {
        padded.push_back(0);
    }
    // The length goes in as bits, highest byte first.
    for (int shift = 56; shift >= 0; shift -= 8) {
        padded.push_back(static_cast<uint8_t>(bitLength >> shift));
    }
    for (size_t block = 0; block < padded.size(); block += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            const uint8_t* p = &padded[block + 4 * t];
            // Words are read big-endian here, unlike the little-endian split of the finished
            // digest in DigestSubAuthorities.
            w[t] = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        }
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
            const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            // Shifting from h upwards reads each variable before it is overwritten; e needs the
            // old d.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const uint32_t working[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i) {
            // Adding to the previous state chains the blocks; the sums wrap modulo 2^32 by design.
            state[i] += working[i];
        }
    }
    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) {
        // Byte 5, for example, is state[1] >> 16.
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::wstring ExpectedCapabilitySid(const std::wstring& capabilityName) {
    // The tail brings its own leading dash, so the prefix ends without one.
    return L"S-1-15-3-1024" + DigestSubAuthorities(capabilityName);
}

std::wstring ExpectedCapabilityGroupSid(const std::wstring& capabilityName) {
    return L"S-1-5-32" + DigestSubAuthorities(capabilityName);
}

std::wstring ExpectedEndpointSddl(const std::wstring& capabilityName) {
    // WD is the SDDL alias of Everyone (S-1-1-0), GA is generic all.
    return L"D:(A;;GA;;;WD)(A;;GA;;;" + ExpectedCapabilitySid(capabilityName) + L")";
}

std::wstring SddlOf(PSECURITY_DESCRIPTOR descriptor) {
    wil::unique_any<LPWSTR, FreeSddl> text;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                SACL_SECURITY_INFORMATION,
            text.put(), nullptr)) {
        // A failure comes back as text with the error code, so it shows up in a failed comparison.
        return L"<no SDDL: error " + std::to_wstring(::GetLastError()) + L">";
    }
    return text.get();
}

std::wstring SidString(PSID sid) {
    wil::unique_any<LPWSTR, FreeSddl> text;
    if (!::ConvertSidToStringSidW(sid, text.put())) {
        return L"<no SID string: error " + std::to_wstring(::GetLastError()) + L">";
    }
    // The string is copied into the result before the wrapper frees the system's buffer.
    return text.get();
}
