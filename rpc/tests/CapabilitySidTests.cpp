/*
 * Checks the derivation of capability SIDs from a name against two references: a fixed SID string
 * and the tests' own derivation. The references come first: the SHA-256 helper is held to
 * published digests and the tests' derivation to the fixed string. The hash derivation is then
 * compared with both, and the platform's function too where it exists. DerivedSids receives the
 * output arrays of each successful derivation and frees them, which also shows that the blocks
 * came from LocalAlloc.
 */
#include "CapabilitySid.h"
#include "EndpointExpectations.h"
#include "RpcConstants.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The value for our capability under the public derivation, as worked out
// apart from this code base.
constexpr wchar_t kDocumentedCapabilitySid[] =
    L"S-1-15-3-1024-1919254140-2541646520-1268185553-1239646736-3972383049-3287773032-673044375-"
    L"2318981770";

// Writes the high four bits of each byte first, so 0xe3 becomes "e3" and 32 bytes become 64
// lower-case digits, the form of the expected digests.
std::string Hex(const std::array<uint8_t, 32>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

// What a derivation handed out, freed as its callers free it: each SID, then
// the array, with LocalFree.
struct DerivedSids {
    PSID* groupSids = nullptr;
    DWORD groupCount = 0;
    PSID* sids = nullptr;
    DWORD count = 0;

    DerivedSids() = default;
    // A copy would hold the same pointers, and both destructors would free them.
    DerivedSids(const DerivedSids&) = delete;
    DerivedSids& operator=(const DerivedSids&) = delete;
    // Frees the blocks even when a failed ASSERT leaves the test early. After an explicit FreeAll
    // the pointers are null, so nothing is freed twice.
    ~DerivedSids() { EXPECT_TRUE(FreeAll()); }

    // True when LocalFree took every block, i.e. all were LocalAlloc'd.
    bool FreeAll() {
        bool allFreed = true;
        // The pairs hold the addresses of the members, so that the loop can reset the members
        // themselves and a second call finds nothing to free.
        for (auto [array, size] : {std::pair{&groupSids, &groupCount}, std::pair{&sids, &count}}) {
            if (*array) {
                for (DWORD i = 0; i < *size; ++i) {
                    // LocalFree returns null on success and the handle on failure. The result is
                    // accumulated with &=, so one failure does not keep the remaining blocks from
                    // being freed.
                    allFreed &= ::LocalFree((*array)[i]) == nullptr;
                }
                allFreed &= ::LocalFree(*array) == nullptr;
            }
            *array = nullptr;
            *size = 0;
        }
        return allFreed;
    }
};

}  // namespace

TEST(Sha256OfTheTests, MatchesTheStandardsVectors) {
    struct Case {
        std::string message;
        std::string digest;
    };
    // The last message is 56 bytes long: with the 0x80 byte and the 8-byte length it needs 65
    // bytes, one more than a block, so the padding runs into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Sha256(std::vector<uint8_t>(c.message.begin(), c.message.end()))), c.digest)
            << "message \"" << c.message << "\"";
    }
}

// Ties the reference used by the later tests to a value that does not come from this code.
TEST(CapabilitySid, TestsOwnDerivationGivesTheDocumentedValue) {
    EXPECT_EQ(ExpectedCapabilitySid(kCustomCapabilityName), kDocumentedCapabilitySid);
}

TEST(CapabilitySid, HashDerivationGivesOneSidOfEachKindInLocalMemory) {
    DerivedSids derived;
    ASSERT_TRUE(DeriveCapabilitySidsByHash(kCustomCapabilityName, &derived.groupSids,
                                           &derived.groupCount, &derived.sids, &derived.count))
        << ::GetLastError();
    // The counts and arrays are asserted, not just expected, because the lines below read element
    // 0 of both.
    ASSERT_EQ(derived.groupCount, 1u);
    ASSERT_EQ(derived.count, 1u);
    ASSERT_NE(derived.groupSids, nullptr);
    ASSERT_NE(derived.sids, nullptr);
    EXPECT_TRUE(::IsValidSid(derived.sids[0]));
    EXPECT_TRUE(::IsValidSid(derived.groupSids[0]));
    EXPECT_EQ(SidString(derived.sids[0]), ExpectedCapabilitySid(kCustomCapabilityName));
    EXPECT_EQ(SidString(derived.sids[0]), kDocumentedCapabilitySid);
    EXPECT_EQ(SidString(derived.groupSids[0]), ExpectedCapabilityGroupSid(kCustomCapabilityName));
    // Called here for its message; the destructor then has nothing left to free.
    EXPECT_TRUE(derived.FreeAll()) << "a block was not LocalAlloc'd";
}

TEST(CapabilitySid, HashDerivationIgnoresLetterCase) {
    const wchar_t* const names[] = {
        L"quelvarin.touchpad_4hzq7wm2tx9ke",
        L"QUELVARIN.TOUCHPAD_4HZQ7WM2TX9KE",
        L"QuelVarin.TouchPad_4hzQ7wm2tx9KE",
    };
    for (const wchar_t* name : names) {
        // Declared inside the loop so that each pass frees its SIDs before the next derivation.
        DerivedSids derived;
        ASSERT_TRUE(DeriveCapabilitySidsByHash(name, &derived.groupSids, &derived.groupCount,
                                               &derived.sids, &derived.count));
        ASSERT_EQ(derived.count, 1u);
        EXPECT_EQ(SidString(derived.sids[0]), kDocumentedCapabilitySid) << name;
    }
}

TEST(CapabilitySid, HashDerivationOfOtherNamesMatchesTheTestsOwn) {
    // There is no fixed string for these names, so both kinds of SID are compared with the tests'
    // own derivation.
    const wchar_t* const names[] = {L"", L"a", L"Maker.capability_0123456789abc", L"internetClient"};
    for (const wchar_t* name : names) {
        DerivedSids derived;
        ASSERT_TRUE(DeriveCapabilitySidsByHash(name, &derived.groupSids, &derived.groupCount,
                                               &derived.sids, &derived.count));
        ASSERT_EQ(derived.count, 1u);
        ASSERT_EQ(derived.groupCount, 1u);
        EXPECT_EQ(SidString(derived.sids[0]), ExpectedCapabilitySid(name)) << name;
        EXPECT_EQ(SidString(derived.groupSids[0]), ExpectedCapabilityGroupSid(name)) << name;
    }
}

TEST(CapabilitySid, HashDerivationRefusesMissingArguments) {
    PSID* groupSids = nullptr;
    PSID* sids = nullptr;
    DWORD groupCount = 0;
    DWORD count = 0;
    struct Case {
        const char* missing;
        LPCWSTR name;
        PSID** groupSidsOut;
        DWORD* groupCountOut;
        PSID** sidsOut;
        DWORD* countOut;
    };
    // Each row leaves out exactly one argument, so a failure names the one that was not refused.
    const Case cases[] = {
        {"name", nullptr, &groupSids, &groupCount, &sids, &count},
        {"group SIDs", kCustomCapabilityName, nullptr, &groupCount, &sids, &count},
        {"group count", kCustomCapabilityName, &groupSids, nullptr, &sids, &count},
        {"SIDs", kCustomCapabilityName, &groupSids, &groupCount, nullptr, &count},
        {"count", kCustomCapabilityName, &groupSids, &groupCount, &sids, nullptr},
    };
    for (const Case& c : cases) {
        ::SetLastError(0);
        // The last error was just set to 0, so ERROR_INVALID_PARAMETER must come from this call
        // and not from the row before.
        EXPECT_FALSE(DeriveCapabilitySidsByHash(c.name, c.groupSidsOut, c.groupCountOut, c.sidsOut,
                                                c.countOut))
            << c.missing;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.missing;
    }
    // A refused call must leave the caller's pointers untouched, even those that were passed
    // correctly; hence there is nothing to free here.
    EXPECT_EQ(sids, nullptr);
    EXPECT_EQ(groupSids, nullptr);
}

TEST(CapabilitySid, DerivationInUseGivesTheExpectedSid) {
    DerivedSids derived;
    ASSERT_TRUE(DeriveCapabilitySids(kCustomCapabilityName, &derived.groupSids, &derived.groupCount,
                                     &derived.sids, &derived.count))
        << ::GetLastError();
    // At least one, not exactly one: only the first SID is compared, whichever derivation supplied
    // it.
    ASSERT_GE(derived.count, 1u);
    EXPECT_EQ(SidString(derived.sids[0]), ExpectedCapabilitySid(kCustomCapabilityName));
}

TEST(CapabilitySid, PlatformFunctionAgreesWithTheHashDerivation) {
    // Null where the platform lacks the function; the test is then reported as skipped instead of
    // passing unchecked.
    const DeriveCapabilitySidsFn platformDerive = FindPlatformDeriveCapabilitySids();
    if (!platformDerive) {
        GTEST_SKIP() << "this platform has no DeriveCapabilitySidsFromName (Wine); "
                        "the service falls back to the hash derivation";
    }
    DerivedSids derived;
    ASSERT_TRUE(platformDerive(kCustomCapabilityName, &derived.groupSids, &derived.groupCount,
                               &derived.sids, &derived.count));
    ASSERT_EQ(derived.count, 1u);
    EXPECT_EQ(SidString(derived.sids[0]), kDocumentedCapabilitySid);
    ASSERT_EQ(derived.groupCount, 1u);
    EXPECT_EQ(SidString(derived.groupSids[0]), ExpectedCapabilityGroupSid(kCustomCapabilityName));
}
