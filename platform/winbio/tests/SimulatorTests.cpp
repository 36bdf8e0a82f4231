// The simulated biometric framework in-process: default scenario, scripted
// results, the storage adapter's controls, the template store, the journal,
// reloading, blocking and bad scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <winbio.h>

#include <sddl.h>

#include <thread>

#include "StorageAdapterControls.h"
#include "WinBioSimTesting.h"

using winbiosim::BytesToken;
using winbiosim::CodeToken;
using winbiosim::HrToken;
using winbiosim::ScriptedFramework;
using winbiosim::Tokens;

namespace {

const char kSid1001[] = "S-1-5-21-3623811015-3361044348-30300820-1001";
const char kSid1002[] = "S-1-5-21-3623811015-3361044348-30300820-1002";

// A unit owning one fingerprint sensor, for scripts that start from nothing.
const char kOneUnit[] = "unit 1 manufacturer=Quelvarin\n";

struct Enumeration {
    HRESULT hr = E_FAIL;
    std::vector<WINBIO_UNIT_SCHEMA> units;
    bool arrayReturned = false;
};

Enumeration Enumerate() {
    Enumeration result;
    WINBIO_UNIT_SCHEMA* array = nullptr;
    SIZE_T count = 0;
    result.hr = WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &array, &count);
    result.arrayReturned = array != nullptr;
    if (array) {
        result.units.assign(array, array + count);
        EXPECT_EQ(WinBioFree(array), S_OK);
    }
    return result;
}

// A session of the system pool, locked on the unit for maintenance work.
class Session {
public:
    explicit Session(WINBIO_SESSION_FLAGS flags, WINBIO_UNIT_ID unit = 1, bool lock = true) : m_unit(unit) {
        m_openResult = WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, flags, nullptr, 0, nullptr,
                                         &m_handle);
        if (lock && SUCCEEDED(m_openResult)) {
            m_lockResult = WinBioLockUnit(m_handle, m_unit);
        }
    }
    ~Session() {
        if (SUCCEEDED(m_lockResult)) {
            WinBioUnlockUnit(m_handle, m_unit);
        }
        if (SUCCEEDED(m_openResult)) {
            WinBioCloseSession(m_handle);
        }
    }
    WINBIO_SESSION_HANDLE Handle() const { return m_handle; }
    HRESULT OpenResult() const { return m_openResult; }

    struct Answer {
        HRESULT hr;
        ULONG status;
        SIZE_T received;
        std::vector<UCHAR> bytes;
    };
    Answer Control(ULONG code, std::vector<UCHAR> send, SIZE_T receiveSize,
                   WINBIO_COMPONENT component = WINBIO_COMPONENT_STORAGE) const {
        Answer answer = {E_FAIL, 0xFFFF, 0xFFFF, std::vector<UCHAR>(receiveSize)};
        answer.status = 0;
        answer.hr = WinBioControlUnitPrivileged(m_handle, m_unit, component, code, send.data(), send.size(),
                                                answer.bytes.data(), receiveSize, &answer.received, &answer.status);
        return answer;
    }

private:
    WINBIO_UNIT_ID m_unit;
    WINBIO_SESSION_HANDLE m_handle = 0;
    HRESULT m_openResult = E_FAIL;
    HRESULT m_lockResult = E_FAIL;
};

std::vector<UCHAR> Ulong(ULONG value) {
    return {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
            static_cast<UCHAR>(value >> 24)};
}

std::vector<UCHAR> GetOptionSend(ULONG selector) {
    return Ulong(selector);
}

std::vector<UCHAR> SetOptionSend(ULONG selector, UCHAR value) {
    std::vector<UCHAR> send = Ulong(selector);
    std::vector<UCHAR> one = Ulong(1);
    send.insert(send.end(), one.begin(), one.end());
    send.insert(send.end(), {value, 0, 0, 0});
    return send;
}

WINBIO_IDENTITY SidIdentity(const char* sidText) {
    WINBIO_IDENTITY identity = {};
    identity.Type = WINBIO_ID_TYPE_SID;
    PSID sid = nullptr;
    std::wstring wide(sidText, sidText + strlen(sidText));
    if (ConvertStringSidToSidW(wide.c_str(), &sid)) {
        identity.Value.AccountSid.Size = GetLengthSid(sid);
        CopySid(SECURITY_MAX_SID_SIZE, identity.Value.AccountSid.Data, sid);
        LocalFree(sid);
    }
    return identity;
}

WINBIO_IDENTITY WildcardIdentity() {
    WINBIO_IDENTITY identity = {};
    identity.Type = WINBIO_ID_TYPE_WILDCARD;
    identity.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
    return identity;
}

// The sub-factors enrolled for an account on unit 1, in a plain session.
std::vector<int> Enrollments(const char* sidText) {
    Session session(WINBIO_FLAG_DEFAULT, 1, false);
    WINBIO_IDENTITY identity = SidIdentity(sidText);
    WINBIO_BIOMETRIC_SUBTYPE* array = nullptr;
    SIZE_T count = 0;
    HRESULT hr = WinBioEnumEnrollments(session.Handle(), 1, &identity, &array, &count);
    std::vector<int> subFactors;
    if (SUCCEEDED(hr)) {
        subFactors.assign(array, array + count);
        WinBioFree(array);
    }
    return subFactors;
}

class Simulation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_framework.Ready()); }
    void Script(const std::string& text) { ASSERT_TRUE(m_framework.SetScript(text)); }
    ScriptedFramework m_framework;
};

TEST_F(Simulation, DefaultScenarioHasOneQuelvarinSensorUnit) {
    Enumeration enumeration = Enumerate();
    ASSERT_EQ(enumeration.hr, S_OK);
    ASSERT_EQ(enumeration.units.size(), 1u);
    const WINBIO_UNIT_SCHEMA& unit = enumeration.units[0];
    EXPECT_EQ(unit.UnitId, 1u);
    EXPECT_EQ(unit.BiometricFactor, WINBIO_TYPE_FINGERPRINT);
    EXPECT_EQ(unit.PoolType, WINBIO_POOL_SYSTEM);
    EXPECT_TRUE(unit.Capabilities & WINBIO_CAPABILITY_SENSOR);
    EXPECT_STREQ(unit.Manufacturer, L"Quelvarin");
    EXPECT_GT(wcslen(unit.Description), 0u);
    EXPECT_GT(wcslen(unit.Model), 0u);
}

TEST_F(Simulation, DefaultScenarioAdapterHoldsOptionsAndData) {
    Session session(WINBIO_FLAG_MAINTENANCE);
    for (ULONG selector : {UNIT_OPTION_256, UNIT_OPTION_257}) {
        Session::Answer answer = session.Control(CTL_GET_UNIT_OPTION, GetOptionSend(selector), 8);
        EXPECT_EQ(answer.hr, S_OK) << selector;
        EXPECT_EQ(answer.status, 0u) << selector;
        EXPECT_EQ(answer.received, 8u) << selector;
    }
    Session::Answer length = session.Control(CTL_GET_UNIT_DATA, Ulong(1), 4);
    ASSERT_EQ(length.hr, S_OK);
    EXPECT_EQ(length.bytes, Ulong(16));
    Session::Answer data = session.Control(CTL_GET_UNIT_DATA, Ulong(1), 16);
    EXPECT_EQ(data.hr, S_OK);
    EXPECT_EQ(data.received, 16u);
}

TEST_F(Simulation, DefaultScenarioHasTemplatesOfTwoAccounts) {
    EXPECT_THAT(Enrollments(kSid1001), ::testing::ElementsAre(2, 7));
    EXPECT_THAT(Enrollments(kSid1002), ::testing::ElementsAre(1, 2, 3));
}

struct EnumerationCase {
    const char* name;
    const char* script;
    HRESULT hr;
    std::vector<ULONG> unitIds;
};
void PrintTo(const EnumerationCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptedEnumeration : public Simulation, public ::testing::WithParamInterface<EnumerationCase> {};

TEST_P(ScriptedEnumeration, ReturnsScriptedResultAndUnits) {
    Script(GetParam().script);
    Enumeration enumeration = Enumerate();
    EXPECT_EQ(enumeration.hr, GetParam().hr);
    std::vector<ULONG> ids;
    for (const WINBIO_UNIT_SCHEMA& unit : enumeration.units) {
        ids.push_back(unit.UnitId);
    }
    EXPECT_EQ(ids, GetParam().unitIds);
    EXPECT_EQ(enumeration.arrayReturned, !GetParam().unitIds.empty());
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits", "factor=8", HrToken(GetParam().hr)}), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedEnumeration,
    ::testing::Values(
        EnumerationCase{"NoUnits", "", S_OK, {}},
        EnumerationCase{"InScriptOrder", "unit 7\nunit 3\nunit 5 factor=0x10\n", S_OK, {7, 3}},
        EnumerationCase{"OtherSuccessCodeKeepsUnits", "unit 2\nresult EnumBiometricUnits S_FALSE\n", S_FALSE, {2}},
        EnumerationCase{"FailureReturnsNothing", "unit 2\nresult WinBioEnumBiometricUnits 0x80098010\n",
                        WINBIO_E_DEVICE_BUSY, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, UnitSchemaCarriesEveryScriptedField) {
    Script("unit 4 pool=2 factor=8 subtype=1 capabilities=0x7 instance=\"USB\\VID_1\\9\" "
           "description=\"Touch sensor\" manufacturer=\"Quelvarin Inc\" model=M-1 serial=S-9 firmware=3.14\n");
    Enumeration enumeration = Enumerate();
    ASSERT_EQ(enumeration.units.size(), 1u);
    const WINBIO_UNIT_SCHEMA& unit = enumeration.units[0];
    EXPECT_EQ(unit.UnitId, 4u);
    EXPECT_EQ(unit.PoolType, 2u);
    EXPECT_EQ(unit.SensorSubType, 1u);
    EXPECT_EQ(unit.Capabilities, 7u);
    EXPECT_STREQ(unit.DeviceInstanceId, L"USB\\VID_1\\9");
    EXPECT_STREQ(unit.Description, L"Touch sensor");
    EXPECT_STREQ(unit.Manufacturer, L"Quelvarin Inc");
    EXPECT_STREQ(unit.Model, L"M-1");
    EXPECT_STREQ(unit.SerialNumber, L"S-9");
    EXPECT_EQ(unit.FirmwareVersion.MajorVersion, 3u);
    EXPECT_EQ(unit.FirmwareVersion.MinorVersion, 14u);
}

struct SelectorCase {
    const char* name;
    const char* rules;
    std::vector<HRESULT> results;  // of four successive opens
};
void PrintTo(const SelectorCase& c, std::ostream* os) {
    *os << c.name;
}

class CallSelection : public Simulation, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(CallSelection, FirstMatchingRuleDecidesEachCall) {
    Script(std::string(kOneUnit) + GetParam().rules);
    std::vector<HRESULT> results;
    for (int i = 0; i < 4; ++i) {
        WINBIO_SESSION_HANDLE handle = 0;
        results.push_back(WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT,
                                            nullptr, 0, nullptr, &handle));
        EXPECT_EQ(handle != 0, SUCCEEDED(results.back()));
    }
    EXPECT_EQ(results, GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallSelection,
    ::testing::Values(
        SelectorCase{"None", "", {S_OK, S_OK, S_OK, S_OK}},
        SelectorCase{"Every", "result OpenSession E_FAIL\n", {E_FAIL, E_FAIL, E_FAIL, E_FAIL}},
        SelectorCase{"Nth", "result OpenSession E_FAIL call=2\n", {S_OK, E_FAIL, S_OK, S_OK}},
        SelectorCase{"First", "result OpenSession E_FAIL first=2\n", {E_FAIL, E_FAIL, S_OK, S_OK}},
        SelectorCase{"From", "result OpenSession E_FAIL from=3\n", {S_OK, S_OK, E_FAIL, E_FAIL}},
        SelectorCase{"FirstRuleWins", "result OpenSession E_HANDLE call=1\nresult OpenSession E_FAIL\n",
                     {E_HANDLE, E_FAIL, E_FAIL, E_FAIL}},
        SelectorCase{"SuccessCode", "result OpenSession S_FALSE call=4\n", {S_OK, S_OK, S_OK, S_FALSE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, SessionsLocksAndTheirFailures) {
    Script(kOneUnit);
    WINBIO_SESSION_HANDLE first = 0, second = 0;
    ASSERT_EQ(WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_MAINTENANCE, nullptr, 0,
                                nullptr, &first),
              S_OK);
    ASSERT_EQ(WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, nullptr, 0,
                                WINBIO_DB_DEFAULT, &second),
              S_OK);
    EXPECT_NE(first, second);
    struct Step {
        const char* what;
        HRESULT actual;
        HRESULT expected;
    };
    const Step steps[] = {
        {"lock", WinBioLockUnit(first, 1), S_OK},
        {"lock held by another session", WinBioLockUnit(second, 1), WINBIO_E_DEVICE_BUSY},
        {"lock of an unknown unit", WinBioLockUnit(first, 9), WINBIO_E_INVALID_UNIT},
        {"lock on an unknown session", WinBioLockUnit(999, 1), E_HANDLE},
        {"unlock by another session", WinBioUnlockUnit(second, 1), WINBIO_E_LOCK_VIOLATION},
        {"unlock", WinBioUnlockUnit(first, 1), S_OK},
        {"unlock again", WinBioUnlockUnit(first, 1), WINBIO_E_LOCK_VIOLATION},
        {"close", WinBioCloseSession(first), S_OK},
        {"close again", WinBioCloseSession(first), E_HANDLE},
        {"lock on a closed session", WinBioLockUnit(first, 1), E_HANDLE},
        {"close the other", WinBioCloseSession(second), S_OK},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.actual, step.expected) << step.what;
    }
}

struct OpenCase {
    const char* name;
    WINBIO_BIOMETRIC_TYPE factor;
    WINBIO_POOL_TYPE pool;
    WINBIO_SESSION_FLAGS flags;
    bool unitArray;
    GUID* database;
    HRESULT hr;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenArguments : public Simulation, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenArguments, AreChecked) {
    Script(kOneUnit);
    const OpenCase& c = GetParam();
    WINBIO_UNIT_ID units[] = {1};
    WINBIO_SESSION_HANDLE handle = 77;
    EXPECT_EQ(WinBioOpenSession(c.factor, c.pool, c.flags, c.unitArray ? units : nullptr, c.unitArray ? 1 : 0,
                                c.database, &handle),
              c.hr);
    EXPECT_EQ(handle != 0, SUCCEEDED(c.hr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenArguments,
    ::testing::Values(OpenCase{"Maintenance", 8, 1, 2, false, nullptr, S_OK},
                      OpenCase{"DefaultDatabase", 8, 1, 0, false, WINBIO_DB_DEFAULT, S_OK},
                      OpenCase{"OtherFactor", 0x10, 1, 0, false, nullptr, WINBIO_E_UNSUPPORTED_FACTOR},
                      OpenCase{"PrivatePool", 8, 2, 0, true, nullptr, E_INVALIDARG},
                      OpenCase{"UnitArrayWithSystemPool", 8, 1, 0, true, nullptr, E_INVALIDARG},
                      OpenCase{"UnknownFlags", 8, 1, 0x100, false, nullptr, E_INVALIDARG},
                      OpenCase{"OtherDatabase", 8, 1, 0, false, WINBIO_DB_BOOTSTRAP, E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

struct ControlCase {
    const char* name;
    const char* script;  // after one unit with options 256 = 0 and 257 = 5
    ULONG code;
    std::vector<UCHAR> send;
    SIZE_T receiveSize;
    HRESULT hr;
    ULONG status;
    SIZE_T received;
    std::vector<UCHAR> reply;  // the first bytes of the receive buffer
    const char* layout;        // journal token, or null
};
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class Controls : public Simulation, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Controls, AnswerAsTheAdapterWould) {
    const ControlCase& c = GetParam();
    Script(std::string(kOneUnit) + "option 256 0\noption 257 5\nunitdata 0102030405060708090a\n" + c.script);
    Session session(WINBIO_FLAG_MAINTENANCE);
    Session::Answer answer = session.Control(c.code, c.send, c.receiveSize);
    EXPECT_EQ(answer.hr, c.hr);
    if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.received, c.received);
        answer.bytes.resize(c.reply.size());
        EXPECT_EQ(answer.bytes, c.reply);
    }
    Tokens tokens = {"WinBioControlUnitPrivileged", CodeToken(c.code), BytesToken("send", c.send.data(), c.send.size()),
                     "recvsize=" + std::to_string(c.receiveSize), "unit=1", "component=3",
                     "session=" + std::to_string(session.Handle()), HrToken(c.hr)};
    if (c.layout) {
        tokens.push_back(std::string("layout=") + c.layout);
    }
    EXPECT_EQ(m_framework.Count(tokens), 1u) << ::testing::PrintToString(m_framework.Journal());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Controls,
    ::testing::Values(
        ControlCase{"GetOption", "", CTL_GET_UNIT_OPTION, GetOptionSend(257), 8, S_OK, 0, 8, {1, 0, 0, 0, 5, 0, 0, 0}, "ok"},
        ControlCase{"GetUnknownOption", "", CTL_GET_UNIT_OPTION, GetOptionSend(258), 8, S_OK, 1, 0, {}, "ok"},
        ControlCase{"GetOptionShortSend", "", CTL_GET_UNIT_OPTION, {1, 1}, 8, E_INVALIDARG, 0, 0, {}, "send-size"},
        ControlCase{"GetOptionShortReceive", "", CTL_GET_UNIT_OPTION, GetOptionSend(257), 4, E_INVALIDARG, 0, 0, {},
                    "receive-size"},
        ControlCase{"GetOptionScriptedStatus", "status 0x442408 2\n", CTL_GET_UNIT_OPTION, GetOptionSend(256), 8, S_OK,
                    2, 8, {1, 0, 0, 0, 0}, "ok"},
        ControlCase{"SetOption", "", CTL_SET_UNIT_OPTION, SetOptionSend(256, 1), 4, S_OK, 0, 4, {0, 0, 0, 0}, "ok"},
        ControlCase{"SetOptionWordNotOne", "", CTL_SET_UNIT_OPTION, {0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, 4,
                    E_INVALIDARG, 0, 0, {}, "send-word1"},
        ControlCase{"SetOptionPadding", "", CTL_SET_UNIT_OPTION, {0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0}, 4,
                    E_INVALIDARG, 0, 0, {}, "send-padding"},
        ControlCase{"DataLength", "", CTL_GET_UNIT_DATA, Ulong(1), 4, S_OK, 0, 4, {10, 0, 0, 0}, "ok"},
        ControlCase{"Data", "", CTL_GET_UNIT_DATA, Ulong(1), 10, S_OK, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "ok"},
        ControlCase{"DataSendNotOne", "", CTL_GET_UNIT_DATA, Ulong(2), 4, E_INVALIDARG, 0, 0, {}, "send-word0"},
        ControlCase{"DataFewerBytesReceived", "received 0x442440 3\n", CTL_GET_UNIT_DATA, Ulong(1), 10, S_OK, 0, 3,
                    {1, 2, 3, 0}, "ok"},
        ControlCase{"ScriptedReply", "reply 0x442440 20000000 call=1\n", CTL_GET_UNIT_DATA, Ulong(1), 4, S_OK, 0, 4,
                    {0x20, 0, 0, 0}, "ok"},
        ControlCase{"ScriptedFailure", "result ControlUnitPrivileged WINBIO_E_DEVICE_BUSY\n", CTL_GET_UNIT_DATA,
                    Ulong(1), 4, WINBIO_E_DEVICE_BUSY, 0, 0, {}, nullptr},
        ControlCase{"UnknownCode", "", 0x442444, Ulong(1), 4, WINBIO_E_INVALID_CONTROL_CODE, 0, 0, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, ControlNeedsMaintenanceSessionLockAndStorageComponent) {
    Script(kOneUnit);
    struct Case {
        const char* what;
        WINBIO_SESSION_FLAGS flags;
        bool lock;
        WINBIO_COMPONENT component;
        HRESULT hr;
    };
    const Case cases[] = {
        {"plain session", WINBIO_FLAG_DEFAULT, true, WINBIO_COMPONENT_STORAGE, E_ACCESSDENIED},
        {"unit not locked", WINBIO_FLAG_MAINTENANCE, false, WINBIO_COMPONENT_STORAGE, WINBIO_E_LOCK_VIOLATION},
        {"engine component", WINBIO_FLAG_MAINTENANCE, true, WINBIO_COMPONENT_ENGINE, WINBIO_E_INVALID_CONTROL_CODE},
    };
    for (const Case& c : cases) {
        Session session(c.flags, 1, c.lock);
        EXPECT_EQ(session.Control(CTL_GET_UNIT_DATA, Ulong(1), 4, c.component).hr, c.hr) << c.what;
    }
}

TEST_F(Simulation, SetOptionIsRememberedUnlessTheStatusFails) {
    Script(std::string(kOneUnit) + "option 256 0\nstatus 0x442404 2 call=2\n");
    Session session(WINBIO_FLAG_MAINTENANCE);
    EXPECT_EQ(session.Control(CTL_SET_UNIT_OPTION, SetOptionSend(256, 9), 4).status, 0u);
    EXPECT_EQ(session.Control(CTL_SET_UNIT_OPTION, SetOptionSend(256, 4), 4).status, 2u);
    EXPECT_EQ(session.Control(CTL_GET_UNIT_OPTION, GetOptionSend(256), 8).bytes[UNIT_OPTION_GET_VALUE_OFFSET], 9);
}

TEST_F(Simulation, ControlJournalShowsReceiveBufferAsPrepared) {
    Script(kOneUnit);
    Session session(WINBIO_FLAG_MAINTENANCE);
    std::vector<UCHAR> send = GetOptionSend(257);
    UCHAR receive[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    SIZE_T received = 0;
    ULONG status = 0;
    WinBioControlUnitPrivileged(session.Handle(), 1, WINBIO_COMPONENT_STORAGE, CTL_GET_UNIT_OPTION, send.data(), 4,
                                receive, 8, &received, &status);
    EXPECT_EQ(m_framework.Count({"WinBioControlUnitPrivileged", "recvin=0100000000000000", "statusin=0"}), 1u);
}

struct DeletionCase {
    const char* name;
    WINBIO_IDENTITY identity;
    WINBIO_BIOMETRIC_SUBTYPE subFactor;
    HRESULT hr;
    std::vector<int> left1001;
    std::vector<int> left1002;
    Tokens journal;
};
void PrintTo(const DeletionCase& c, std::ostream* os) {
    *os << c.name;
}

WINBIO_IDENTITY WithSize(WINBIO_IDENTITY identity, ULONG size) {
    identity.Value.AccountSid.Size = size;
    return identity;
}

WINBIO_IDENTITY WithTail(WINBIO_IDENTITY identity) {
    identity.Value.AccountSid.Data[SECURITY_MAX_SID_SIZE - 1] = 0xEE;
    return identity;
}

WINBIO_IDENTITY WrongWildcard() {
    WINBIO_IDENTITY identity = WildcardIdentity();
    identity.Value.Wildcard = 1;
    return identity;
}

class Deletion : public Simulation, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(Deletion, ChangesTheTemplateStore) {
    const DeletionCase& c = GetParam();
    Script("use default\nunit 2\ntemplate 2 S-1-5-21-3623811015-3361044348-30300820-1001 4\n");
    {
        Session session(WINBIO_FLAG_DEFAULT, 1, false);
        WINBIO_IDENTITY identity = c.identity;
        EXPECT_EQ(WinBioDeleteTemplate(session.Handle(), 1, &identity, c.subFactor), c.hr);
    }
    EXPECT_EQ(Enrollments(kSid1001), c.left1001);
    EXPECT_EQ(Enrollments(kSid1002), c.left1002);
    Tokens tokens = c.journal;
    tokens.insert(tokens.end(), {"WinBioDeleteTemplate", "unit=1", HrToken(c.hr)});
    EXPECT_EQ(m_framework.Count(tokens), 1u) << ::testing::PrintToString(m_framework.Journal());
    // Another unit's templates are never touched.
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "unit=2"}), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deletion,
    ::testing::Values(
        DeletionCase{"Wildcard", WildcardIdentity(), WINBIO_SUBTYPE_ANY, S_OK, {}, {},
                     {"identity=wildcard", "wildcard=0x25066282", "subfactor=255", "deleted=5", "remaining=1"}},
        DeletionCase{"Sid", SidIdentity(kSid1001), WINBIO_SUBTYPE_ANY, S_OK, {}, {1, 2, 3},
                     {"identity=sid", std::string("sid=") + kSid1001, "sidsize=28", "sidtail=zero", "deleted=2"}},
        DeletionCase{"SidOneFinger", SidIdentity(kSid1002), 2, S_OK, {2, 7}, {1, 3}, {"subfactor=2", "deleted=1"}},
        DeletionCase{"UnknownSid", SidIdentity("S-1-5-21-1-2-3-1003"), WINBIO_SUBTYPE_ANY, WINBIO_E_UNKNOWN_ID,
                     {2, 7}, {1, 2, 3}, {"sid=S-1-5-21-1-2-3-1003", "deleted=0"}},
        DeletionCase{"SidSizeWrong", WithSize(SidIdentity(kSid1001), 24), WINBIO_SUBTYPE_ANY, E_INVALIDARG, {2, 7},
                     {1, 2, 3}, {"sidsize=24", "sid=invalid"}},
        DeletionCase{"SidSizePastField", WithSize(SidIdentity(kSid1001), 72), WINBIO_SUBTYPE_ANY, E_INVALIDARG,
                     {2, 7}, {1, 2, 3}, {"sidsize=72", "sid=invalid"}},
        DeletionCase{"BytesAfterSid", WithTail(SidIdentity(kSid1001)), WINBIO_SUBTYPE_ANY, S_OK, {}, {1, 2, 3},
                     {"sidtail=nonzero"}},
        DeletionCase{"WrongWildcardValue", WrongWildcard(), WINBIO_SUBTYPE_ANY, E_INVALIDARG, {2, 7}, {1, 2, 3},
                     {"wildcard=0x1"}},
        DeletionCase{"BadSubFactor", WildcardIdentity(), 0x20, E_INVALIDARG, {2, 7}, {1, 2, 3}, {"subfactor=32"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A wildcard deletion on unit 1 in a session of its own.
void DeleteEveryTemplate() {
    Session session(WINBIO_FLAG_DEFAULT, 1, false);
    WINBIO_IDENTITY identity = WildcardIdentity();
    WinBioDeleteTemplate(session.Handle(), 1, &identity, WINBIO_SUBTYPE_ANY);
}

TEST_F(Simulation, ReenrolPutsTheDeclaredTemplatesBackAtTheChosenCalls) {
    Script("use default\nreenrol OpenSession from=3\n");
    DeleteEveryTemplate();  // session 1: the five templates go
    DeleteEveryTemplate();  // session 2: nothing to delete
    DeleteEveryTemplate();  // session 3 and later: all five again, then gone
    DeleteEveryTemplate();
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "deleted=5", "remaining=0"}), 3u)
        << ::testing::PrintToString(m_framework.Journal());
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "deleted=0"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "reenrolled=5"}), 2u);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "call=2", "reenrolled=5"}), 0u);
    // What comes back is the script's store, not whatever was there.
    EXPECT_EQ(Enrollments(kSid1002), (std::vector<int>{1, 2, 3}));
}

TEST_F(Simulation, JournalNamesEveryArgumentAndResult) {
    Script(kOneUnit);
    {
        Session session(WINBIO_FLAG_MAINTENANCE);
    }
    const Tokens expected[] = {
        {"WinBioSimScript", "status=loaded"},
        {"WinBioOpenSession", "call=1", "factor=8", "pool=1", "flags=2", "unitarray=null", "unitcount=0", "db=null",
         "session=1", HrToken(S_OK)},
        {"WinBioLockUnit", "session=1", "unit=1", HrToken(S_OK)},
        {"WinBioUnlockUnit", "session=1", "unit=1", HrToken(S_OK)},
        {"WinBioCloseSession", "session=1", HrToken(S_OK)},
    };
    std::vector<std::string> journal = m_framework.Journal();
    ASSERT_EQ(journal.size(), std::size(expected)) << ::testing::PrintToString(journal);
    for (size_t i = 0; i < journal.size(); ++i) {
        EXPECT_TRUE(winbiosim::LineHas(journal[i], expected[i])) << journal[i];
        EXPECT_TRUE(winbiosim::LineHas(journal[i], {"pid=" + std::to_string(GetCurrentProcessId())})) << journal[i];
    }
}

TEST_F(Simulation, RewrittenScriptIsReloadedWithFreshState) {
    const std::string script = std::string(kOneUnit) + "option 257 5\n";
    Script(script);
    WINBIO_SESSION_HANDLE stale = 0;
    {
        Session session(WINBIO_FLAG_MAINTENANCE);
        session.Control(CTL_SET_UNIT_OPTION, SetOptionSend(257, 9), 4);
        EXPECT_EQ(session.Control(CTL_GET_UNIT_OPTION, GetOptionSend(257), 8).bytes[4], 9);
    }
    ASSERT_EQ(WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, nullptr, 0, nullptr, &stale), S_OK);
    // The same text written again is a new script: the state starts over.
    Script(script);
    EXPECT_EQ(WinBioCloseSession(stale), E_HANDLE);
    {
        Session session(WINBIO_FLAG_MAINTENANCE);
        EXPECT_EQ(session.Handle(), 1u);
        EXPECT_EQ(session.Control(CTL_GET_UNIT_OPTION, GetOptionSend(257), 8).bytes[4], 5);
    }
    EXPECT_EQ(m_framework.Count({"WinBioSimScript", "status=loaded"}), 2u);
    Script("unit 3\n");
    Enumeration enumeration = Enumerate();
    ASSERT_EQ(enumeration.units.size(), 1u);
    EXPECT_EQ(enumeration.units[0].UnitId, 3u);
}

TEST_F(Simulation, BlockedCallWaitsForItsEventWhileOthersGoOn) {
    winbiosim::BlockPoint block("open");
    ASSERT_TRUE(block.Ready());
    Script(std::string(kOneUnit) + "block OpenSession " + block.Name() + " call=1\n");
    HRESULT blockedResult = E_FAIL;
    std::thread blocked([&blockedResult] {
        WINBIO_SESSION_HANDLE handle = 0;
        blockedResult = WinBioOpenSession(8, 1, 0, nullptr, 0, nullptr, &handle);
    });
    ASSERT_TRUE(block.WaitEntered());
    EXPECT_EQ(m_framework.Count({"WinBioSimBlock", "event=" + block.Name(), "state=entered", "call=1"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), 0u);
    // Another call is not held up by the one that waits.
    EXPECT_EQ(Enumerate().hr, S_OK);
    block.Release();
    blocked.join();
    EXPECT_EQ(blockedResult, S_OK);
    EXPECT_EQ(m_framework.Count({"WinBioSimBlock", "state=released"}), 1u);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "call=1", HrToken(S_OK)}), 1u);
}

TEST_F(Simulation, BlockThatIsNeverReleasedTimesOut) {
    winbiosim::BlockPoint block("never");
    Script(std::string(kOneUnit) + "block EnumBiometricUnits " + block.Name() + " timeout=50\n");
    EXPECT_EQ(Enumerate().hr, S_OK);
    EXPECT_TRUE(block.Entered());
    EXPECT_EQ(m_framework.Count({"WinBioSimBlock", "function=WinBioEnumBiometricUnits", "state=timeout"}), 1u);
}

struct BadScriptCase {
    const char* name;
    const char* text;
    int line;
    const wchar_t* message;
};
void PrintTo(const BadScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class BadScript : public Simulation, public ::testing::WithParamInterface<BadScriptCase> {};

TEST_P(BadScript, IsReportedWithFileAndLine) {
    const BadScriptCase& c = GetParam();
    std::wstring message, path;
    EXPECT_EQ(winbiosim::CheckScriptText(c.text, message, &path), WINBIOSIM_E_BAD_SCRIPT);
    EXPECT_EQ(message, path + L":" + std::to_wstring(c.line) + L": " + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScript,
    ::testing::Values(
        BadScriptCase{"UnknownDirective", "unit 1\n\nfoo 1\n", 3, L"unknown directive 'foo'"},
        BadScriptCase{"BadNumber", "# units\nunit one\n", 2, L"unit: bad unit id 'one'"},
        BadScriptCase{"UnknownKey", "unit 1 colour=red\n", 1, L"unit: unknown key 'colour'"},
        BadScriptCase{"DuplicateUnit", "unit 1\nunit 1\n", 2, L"unit: duplicate unit id 1"},
        BadScriptCase{"Unterminated", "unit 1 manufacturer=\"Quel\n", 1, L"unterminated quoted text"},
        BadScriptCase{"UnknownFunction", "result OpenSesame S_OK\n", 1, L"result: unknown function 'OpenSesame'"},
        BadScriptCase{"MissingResult", "result OpenSession\n", 1, L"result: missing result"},
        BadScriptCase{"CallZero", "result OpenSession E_FAIL call=0\n", 1, L"result: call counts from 1"},
        BadScriptCase{"TwoSelectors", "result OpenSession E_FAIL call=1 from=2\n", 1,
                      L"result: only one of call=, first=, from="},
        BadScriptCase{"OptionTooLarge", "option 256 300\n", 1, L"option: bad value '300'"},
        BadScriptCase{"NegativeNumber", "option 256 -1\n", 1, L"option: bad value '-1'"},
        BadScriptCase{"SignAfterHexPrefix", "received 0x442440 0x-1\n", 1, L"received: bad byte count '0x-1'"},
        BadScriptCase{"BadHex", "unitdata 0g\n", 1, L"unitdata: bad hex '0g'"},
        BadScriptCase{"OddHex", "unitdata 012\n", 1, L"unitdata: odd number of hex digits in '012'"},
        BadScriptCase{"BadSid", "template 1 S-1-x 1\n", 1, L"template: bad SID 'S-1-x'"},
        BadScriptCase{"BadEventName", "block OpenSession a/b\n", 1,
                      L"block: event name 'a/b' may hold only letters, digits, '_', '-', '.'"},
        BadScriptCase{"UnknownScenario", "use fancy\n", 1, L"use: unknown scenario 'fancy'"},
        BadScriptCase{"ReenrolUnknownFunction", "reenrol Enrol\n", 1, L"reenrol: unknown function 'Enrol'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, BadScriptFailsEveryCallAndIsJournalled) {
    Script("unit 1\nfoo\n");
    Enumeration enumeration = Enumerate();
    EXPECT_EQ(enumeration.hr, WINBIOSIM_E_BAD_SCRIPT);
    WINBIO_SESSION_HANDLE handle = 0;
    EXPECT_EQ(WinBioOpenSession(8, 1, 0, nullptr, 0, nullptr, &handle), WINBIOSIM_E_BAD_SCRIPT);
    std::vector<std::string> errors = m_framework.Find({"WinBioSimScript", "status=error"});
    ASSERT_EQ(errors.size(), 1u);
    std::string expected = "message=" + std::string(m_framework.ScriptPath().begin(), m_framework.ScriptPath().end()) +
                           ":2: unknown directive 'foo'";
    EXPECT_NE(errors[0].find(expected), std::string::npos) << errors[0];
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession", HrToken(WINBIOSIM_E_BAD_SCRIPT)}), 1u);
}

TEST_F(Simulation, MissingScriptFileIsAnErrorNotTheDefault) {
    ASSERT_TRUE(DeleteFileW(m_framework.ScriptPath().c_str()));
    EXPECT_EQ(Enumerate().hr, WINBIOSIM_E_BAD_SCRIPT);
    EXPECT_EQ(m_framework.Count({"WinBioSimScript", "status=error"}), 1u);
}

TEST_F(Simulation, FreeAcceptsOnlyWhatTheFrameworkHandedOut) {
    int notOurs = 0;
    EXPECT_EQ(WinBioFree(&notOurs), E_INVALIDARG);
    EXPECT_EQ(WinBioFree(nullptr), E_POINTER);
    EXPECT_EQ(m_framework.Count({"WinBioFree", "address=unknown", HrToken(E_INVALIDARG)}), 1u);
}

}  // namespace
