// Our winbio.h against the public documentation of the Windows Biometric
// Framework for x64. The figures are written out here, computed from the
// documented member types (ULONG 4 bytes, WINBIO_STRING 256 WCHARs, GUID 16
// bytes with 4-byte alignment); the error codes are those of the
// documentation's list of client error codes. None is taken from our header,
// so that a shifted field or a wrong value there fails here.
#include <windows.h>
#include <winbio.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(WinBioLayout, UnitSchemaAsDocumented) {
    EXPECT_EQ(sizeof(WINBIO_UNIT_SCHEMA), 2588u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, UnitId), 0u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, PoolType), 4u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, BiometricFactor), 8u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, SensorSubType), 12u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, Capabilities), 16u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, DeviceInstanceId), 20u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, Description), 532u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, Manufacturer), 1044u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, Model), 1556u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, SerialNumber), 2068u);
    EXPECT_EQ(offsetof(WINBIO_UNIT_SCHEMA, FirmwareVersion), 2580u);
    EXPECT_EQ(sizeof(WINBIO_STRING), 512u);
}

TEST(WinBioLayout, VersionAsDocumented) {
    EXPECT_EQ(sizeof(WINBIO_VERSION), 8u);
    EXPECT_EQ(offsetof(WINBIO_VERSION, MajorVersion), 0u);
    EXPECT_EQ(offsetof(WINBIO_VERSION, MinorVersion), 4u);
}

TEST(WinBioLayout, IdentityAsDocumented) {
    EXPECT_EQ(sizeof(WINBIO_IDENTITY), 76u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Type), 0u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Value), 4u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Value.Wildcard), 4u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Value.TemplateGuid), 4u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Value.AccountSid.Size), 4u);
    EXPECT_EQ(offsetof(WINBIO_IDENTITY, Value.AccountSid.Data), 8u);
    EXPECT_EQ(sizeof(WINBIO_IDENTITY::Value.AccountSid.Data), 68u);
}

TEST(WinBioLayout, HandlesAndIdentifiersAreFourBytes) {
    EXPECT_EQ(sizeof(WINBIO_SESSION_HANDLE), 4u);
    EXPECT_EQ(sizeof(WINBIO_UNIT_ID), 4u);
    EXPECT_EQ(sizeof(WINBIO_BIOMETRIC_SUBTYPE), 1u);
}

struct PublishedValue {
    const char* name;
    unsigned long long ours;
    unsigned long long published;
};

void PrintTo(const PublishedValue& v, std::ostream* os) {
    *os << v.name;
}

class WinBioValueTest : public ::testing::TestWithParam<PublishedValue> {};

TEST_P(WinBioValueTest, AsDocumented) {
    EXPECT_EQ(GetParam().ours, GetParam().published);
}

// The constants the service and the simulation use (the documentation names
// them without their values; these are the values the service is designed
// against), and the framework's error codes that they return or expect.
INSTANTIATE_TEST_SUITE_P(
    Published, WinBioValueTest,
    ::testing::Values(
        PublishedValue{"WINBIO_TYPE_FINGERPRINT", WINBIO_TYPE_FINGERPRINT, 0x8},
        PublishedValue{"WINBIO_POOL_SYSTEM", WINBIO_POOL_SYSTEM, 1},
        PublishedValue{"WINBIO_POOL_PRIVATE", WINBIO_POOL_PRIVATE, 2},
        PublishedValue{"WINBIO_FLAG_DEFAULT", WINBIO_FLAG_DEFAULT, 0},
        PublishedValue{"WINBIO_FLAG_RAW", WINBIO_FLAG_RAW, 1},
        PublishedValue{"WINBIO_FLAG_MAINTENANCE", WINBIO_FLAG_MAINTENANCE, 2},
        PublishedValue{"WINBIO_CAPABILITY_SENSOR", WINBIO_CAPABILITY_SENSOR, 1},
        PublishedValue{"WINBIO_COMPONENT_STORAGE", WINBIO_COMPONENT_STORAGE, 3},
        PublishedValue{"WINBIO_ID_TYPE_WILDCARD", WINBIO_ID_TYPE_WILDCARD, 1},
        PublishedValue{"WINBIO_ID_TYPE_SID", WINBIO_ID_TYPE_SID, 3},
        PublishedValue{"WINBIO_IDENTITY_WILDCARD", WINBIO_IDENTITY_WILDCARD, 0x25066282},
        PublishedValue{"WINBIO_SUBTYPE_ANY", WINBIO_SUBTYPE_ANY, 0xFF},
        PublishedValue{"WINBIO_E_UNSUPPORTED_FACTOR", static_cast<ULONG>(WINBIO_E_UNSUPPORTED_FACTOR), 0x80098001},
        PublishedValue{"WINBIO_E_INVALID_UNIT", static_cast<ULONG>(WINBIO_E_INVALID_UNIT), 0x80098002},
        PublishedValue{"WINBIO_E_UNKNOWN_ID", static_cast<ULONG>(WINBIO_E_UNKNOWN_ID), 0x80098003},
        PublishedValue{"WINBIO_E_CANCELED", static_cast<ULONG>(WINBIO_E_CANCELED), 0x80098004},
        PublishedValue{"WINBIO_E_NO_MATCH", static_cast<ULONG>(WINBIO_E_NO_MATCH), 0x80098005},
        PublishedValue{"WINBIO_E_INVALID_CONTROL_CODE", static_cast<ULONG>(WINBIO_E_INVALID_CONTROL_CODE),
                       0x80098009},
        PublishedValue{"WINBIO_E_INVALID_DEVICE_STATE", static_cast<ULONG>(WINBIO_E_INVALID_DEVICE_STATE),
                       0x8009800F},
        PublishedValue{"WINBIO_E_DEVICE_BUSY", static_cast<ULONG>(WINBIO_E_DEVICE_BUSY), 0x80098010},
        PublishedValue{"WINBIO_E_LOCK_VIOLATION", static_cast<ULONG>(WINBIO_E_LOCK_VIOLATION), 0x8009802A}),
    [](const ::testing::TestParamInfo<PublishedValue>& info) { return std::string(info.param.name); });

}  // namespace
