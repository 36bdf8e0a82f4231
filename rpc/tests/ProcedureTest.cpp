// The procedures of HsaKorRpc called in-process, from threads, as the RPC
// run time calls them: the handle checks, ServiceLock around every call, and
// calls that are still waiting when their session is destroyed.
#include "HsaKorRpc.h"
#include "LockWaiters.h"
#include "ProcedureCall.h"
#include "SensorCallWatch.h"
#include "ServiceLock.h"
#include "SsoRegistry.h"
#include "UnitBracketOperation.h"

#include "WinBioSimTesting.h"

#include <wil/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using winbiosim::BlockPoint;
using winbiosim::CodeToken;
using winbiosim::Tokens;
using winbiosim::ScriptedFramework;

namespace {

class ServiceLockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(InitializeServiceLock()); }
    void TearDown() override { RetireServiceLock(); }
};
const auto* const s_serviceLock = ::testing::AddGlobalTestEnvironment(new ServiceLockEnvironment);

constexpr char kOurUnit[] = "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\n";

SENSOR_SESSION_HANDLE Open() {
    SENSOR_SESSION_HANDLE handle = nullptr;
    OpenSensorSession(nullptr, &handle);
    return handle;
}

// Sessions created less those destroyed since the test began, as the
// sensor layer's session records show them.
std::ptrdiff_t LiveSessions() {
    return SensorCallWatch::Current().LiveRecords();
}

bool IsLiveSession(const void* handle) {
    CProcedureCall call;
    return call.Session(handle) != nullptr;
}

// Calls that wait for ServiceLock, as the section itself counts them.
long ServiceLockWaiters() {
    return fptest::CriticalSectionWaiters(ServiceLock);
}

// Waits, with a bound, until the given number of procedure calls wait for
// ServiceLock.
bool WaitForServiceLockWaiters(long count) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (ServiceLockWaiters() != count) {
        if (GetTickCount64() > deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

class ProcedureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_framework.Ready()); }
    void TearDown() override {
        // Leaves no session behind for the next test.
        for (SENSOR_SESSION_HANDLE& handle : m_open) {
            CloseSensorSession(&handle);
        }
    }
    SENSOR_SESSION_HANDLE OpenTracked() {
        m_open.push_back(Open());
        return m_open.back();
    }

    // Declared first, so that it watches until the last session is gone.
    SensorCallWatch m_calls;
    ScriptedFramework m_framework;
    std::vector<SENSOR_SESSION_HANDLE> m_open;
};

TEST_F(ProcedureTest, OpenAndCloseHandBackHandleAndNull) {
    ASSERT_TRUE(m_framework.SetScript(kOurUnit));
    const std::ptrdiff_t liveBefore = LiveSessions();
    SENSOR_SESSION_HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(LiveSessions(), liveBefore + 1);
    CloseSensorSession(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(LiveSessions(), liveBefore);
    // A close with the null handle changes nothing.
    CloseSensorSession(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(LiveSessions(), liveBefore);
}

TEST_F(ProcedureTest, RundownDestroysSession) {
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "result WinBioCloseSession E_FAIL call=1\n"));
    SENSOR_SESSION_HANDLE handle = Open();
    ASSERT_TRUE(RunUnitBracketOperation(handle, true));
    const std::ptrdiff_t liveBefore = LiveSessions();
    SENSOR_SESSION_HANDLE_rundown(handle);
    EXPECT_EQ(LiveSessions(), liveBefore - 1);
    // The biometric session that failed to close is unlocked and closed.
    EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", "unit=5"}), 2u);
    EXPECT_EQ(m_framework.Count({"WinBioCloseSession"}), 2u);
    SENSOR_SESSION_HANDLE_rundown(nullptr);
    EXPECT_EQ(LiveSessions(), liveBefore - 1);
}

// A null handle, and a session whose enumeration failed, leave out values as
// sent and make no biometric call. The firmware settings answer 1 on any
// handle.
struct HandleKind {
    const char* name;
    const char* script;
    bool open;  // false: a null handle
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const HandleKind& c, std::ostream* os) {
    *os << c.name;
}

class OutValuesTest : public ProcedureTest, public ::testing::WithParamInterface<HandleKind> {};

TEST_P(OutValuesTest, ProceduresLeaveOutValuesAsSent) {
    ASSERT_TRUE(m_framework.SetScript(GetParam().script));
    SENSOR_SESSION_HANDLE handle = GetParam().open ? OpenTracked() : nullptr;
    const size_t callsBefore = m_framework.Journal().size();

    LONG value = 7;
    GetOption257(handle, &value);
    EXPECT_EQ(value, 7);
    GetOption256(handle, &value);
    EXPECT_EQ(value, 7);
    SetOption257(handle, 3);
    SetOption256(handle, 1);
    LONG size = 0;
    unsigned char* data = nullptr;
    GetUnitData(handle, &size, &data);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data, nullptr);
    DeleteAllTemplates(handle);
    unsigned char sid[HSAKOR_SID_BLOCK_SIZE] = {1, 1, 0, 0, 0, 0, 0, 5, 18};
    DeleteTemplatesForSid(handle, sid, 12345);
    EXPECT_EQ(m_framework.Journal().size(), callsBefore);

    for (auto procedure : {GetPredesktopAuthSetting, GetSingleTouchAuthSetting}) {
        LONG setting = 5;
        procedure(handle, &setting);
        EXPECT_EQ(setting, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handles, OutValuesTest,
    ::testing::Values(HandleKind{"NullHandle", kOurUnit, false},
                      HandleKind{"EnumerationFailed", "result WinBioEnumBiometricUnits E_FAIL\n", true}),
    [](const ::testing::TestParamInfo<HandleKind>& info) { return std::string(info.param.name); });

// A session on a unit with both options, a data block and templates, its
// driver setting of option 256 at 0.
class ServedSessionTest : public ProcedureTest {
protected:
    void SetUp() override {
        ProcedureTest::SetUp();
        ASSERT_TRUE(m_sso.Ready());
        ASSERT_TRUE(m_sso.SetDword(0));
        ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) +
                                          "option 256 9\noption 257 5\nunitdata 0a0b0c\n"
                                          "template 5 S-1-5-18 1,2\ntemplate 5 S-1-5-19 1\n"
                                          "template 5 S-1-5-21-1-2-3-1001 4\n"));
        m_handle = OpenTracked();
        ASSERT_NE(m_handle, nullptr);
        m_framework.ClearJournal();
    }

    // Sso's bytes now; empty when it is missing.
    static std::vector<BYTE> SsoBytes() {
        const std::optional<ssotest::RegistryValue> value = ssotest::SsoRegistryGuard::Read();
        return value ? value->data : std::vector<BYTE>{};
    }

    size_t Controls(const Tokens& tokens) const {
        Tokens all = {"WinBioControlUnitPrivileged", "unit=5", "component=3"};
        all.insert(all.end(), tokens.begin(), tokens.end());
        return m_framework.Count(all);
    }

    ssotest::SsoRegistryGuard m_sso;
    SENSOR_SESSION_HANDLE m_handle = nullptr;
};

TEST_F(ServedSessionTest, OptionProceduresNameTheirOption) {
    LONG value = 7;
    GetOption257(m_handle, &value);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Controls({CodeToken(0x442408), "send=01010000"}), 1u);
    value = 7;
    // The unit holds 9; the driver's setting decides.
    GetOption256(m_handle, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Controls({CodeToken(0x442408), "send=00010000", "recv=0100000009000000"}), 1u);

    SetOption257(m_handle, 0x104);
    EXPECT_EQ(Controls({CodeToken(0x442404), "send=010100000100000004000000"}), 1u);
    EXPECT_EQ(SsoBytes(), (std::vector<BYTE>{0, 0, 0, 0}));
    SetOption256(m_handle, 0x201);
    EXPECT_EQ(Controls({CodeToken(0x442404), "send=000100000100000001000000"}), 1u);
    EXPECT_EQ(SsoBytes(), (std::vector<BYTE>{1, 2, 0, 0}));

    GetOption257(m_handle, &value);
    EXPECT_EQ(value, 4);
    value = 0;
    GetOption256(m_handle, &value);
    EXPECT_EQ(value, 1);
}

TEST_F(ServedSessionTest, UnitDataProcedureHandsBackTheBlock) {
    LONG size = 0;
    unsigned char* data = nullptr;
    GetUnitData(m_handle, &size, &data);
    ASSERT_EQ(size, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(winbiosim::HexBytes(data, size), "0a0b0c");
    MIDL_user_free(data);
}

TEST_F(ServedSessionTest, DeleteAllProcedureDeletesEveryTemplate) {
    DeleteAllTemplates(m_handle);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "unit=5", "identity=wildcard", "subfactor=255",
                                 "deleted=4", "remaining=0"}),
              1u);
}

// The reserved argument travels with the SID block but decides nothing.
class ReservedArgumentTest : public ServedSessionTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(ReservedArgumentTest, DeletesByTheSidAlone) {
    unsigned char block[HSAKOR_SID_BLOCK_SIZE] = {1, 1, 0, 0, 0, 0, 0, 5, 18};
    DeleteTemplatesForSid(m_handle, block, GetParam());
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "unit=5", "identity=sid", "sidsize=12", "sid=S-1-5-18",
                                 "sidtail=zero", "subfactor=255", "deleted=2", "remaining=2"}),
              1u);
}

// A case is named by its value: Value12, ValueMinus1.
std::string ReservedValueName(const ::testing::TestParamInfo<LONG>& info) {
    const long long value = info.param;
    return value < 0 ? "ValueMinus" + std::to_string(-value) : "Value" + std::to_string(value);
}

INSTANTIATE_TEST_SUITE_P(Values, ReservedArgumentTest, ::testing::Values(0, 12, 68, -1, 0x7FFFFFFF, LONG_MIN),
                         ReservedValueName);

TEST_F(ServedSessionTest, BlockWithoutFittingSidDeletesNothingAndSessionGoesOn) {
    unsigned char block[HSAKOR_SID_BLOCK_SIZE];
    memset(block, 0xFF, sizeof(block));
    block[0] = 1;
    block[1] = 16;
    DeleteTemplatesForSid(m_handle, block, 0);
    EXPECT_TRUE(m_framework.Journal().empty());
    LONG value = 7;
    GetOption257(m_handle, &value);
    EXPECT_EQ(value, 5);
    unsigned char valid[HSAKOR_SID_BLOCK_SIZE] = {1, 1, 0, 0, 0, 0, 0, 5, 19};
    DeleteTemplatesForSid(m_handle, valid, 0);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "sid=S-1-5-19", "deleted=1"}), 1u);
}

TEST_F(ProcedureTest, SecondCallStartsAfterFirstLeftServiceLock) {
    BlockPoint gate("open");
    ASSERT_TRUE(gate.Ready());
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "block WinBioEnumBiometricUnits " + gate.Name() +
                                      " call=1\n"));
    auto first = std::async(std::launch::async, Open);
    ASSERT_TRUE(gate.WaitEntered());
    auto second = std::async(std::launch::async, Open);
    // The second call is inside its procedure, waiting for ServiceLock.
    ASSERT_TRUE(WaitForServiceLockWaiters(1));
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits"}), 0u);
    gate.Release();
    m_open.push_back(first.get());
    m_open.push_back(second.get());

    const std::vector<std::string> journal = m_framework.Journal();
    std::vector<std::string> order;
    for (const std::string& line : journal) {
        if (winbiosim::LineHas(line, {"WinBioSimBlock"}) || winbiosim::LineHas(line, {"WinBioEnumBiometricUnits"})) {
            order.push_back(line);
        }
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(winbiosim::LineHas(order[0], {"WinBioSimBlock", "state=entered"}));
    EXPECT_TRUE(winbiosim::LineHas(order[1], {"WinBioSimBlock", "state=released"}));
    EXPECT_TRUE(winbiosim::LineHas(order[2], {"WinBioEnumBiometricUnits", "call=1"}));
    EXPECT_TRUE(winbiosim::LineHas(order[3], {"WinBioEnumBiometricUnits", "call=2"}));
}

// A call dispatched on a handle waits for ServiceLock while a close of the
// same handle is running. It must find no session, must not touch the freed
// cell, and a session opened meanwhile must not get the same address.
TEST_F(ProcedureTest, CallWaitingWhileItsSessionIsClosedActsAsOnNullHandle) {
    BlockPoint closing("close");
    ASSERT_TRUE(closing.Ready());
    // The first bracket's close fails, so the session's destruction has a
    // biometric session to unlock: that unlock is where the close is held.
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "result WinBioCloseSession E_FAIL call=1\n" +
                                      "block WinBioUnlockUnit " + closing.Name() + " call=2\n"));
    SENSOR_SESSION_HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(RunUnitBracketOperation(handle, true));
    const void* const closedAddress = handle;

    auto close = std::async(std::launch::async, [&handle] { CloseSensorSession(&handle); });
    ASSERT_TRUE(closing.WaitEntered());
    auto late = std::async(std::launch::async, [closedAddress] {
        return RunUnitBracketOperation(closedAddress, true);
    });
    ASSERT_TRUE(WaitForServiceLockWaiters(1));
    auto reopened = std::async(std::launch::async, Open);
    ASSERT_TRUE(WaitForServiceLockWaiters(2));
    closing.Release();

    close.get();
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(late.get());
    SENSOR_SESSION_HANDLE fresh = reopened.get();
    m_open.push_back(fresh);
    ASSERT_NE(fresh, nullptr);
    // Whichever ran first, the late call kept the closed cell alive, so the
    // new session did not get its address.
    EXPECT_NE(fresh, closedAddress);
    // Only the first bracket opened a biometric session.
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), 1u);
    EXPECT_EQ(ServiceLockWaiters(), 0);
}

// The run time resolves a call's handle to its cell before the procedure's
// first step, and the call may then be held there for any time. Here the
// call is resolved, held on an event, its session closed, a great many
// sessions opened and closed (some left open), and only then released: it
// must act as on a null handle, whatever it is.
struct LateCallCase {
    const char* name;
    // Runs the late call on the resolved handle; true when it found a
    // session to work on.
    std::function<bool(const void*)> call;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const LateCallCase& c, std::ostream* os) {
    *os << c.name;
}

class LateCallTest : public ProcedureTest, public ::testing::WithParamInterface<LateCallCase> {};

TEST_P(LateCallTest, CallResolvedBeforeItsSessionClosedFindsNoSession) {
    constexpr int kSessionsMeanwhile = 1000;
    ASSERT_TRUE(m_framework.SetScript(kOurUnit));
    SENSOR_SESSION_HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    const void* const resolved = handle;

    wil::unique_handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release);
    auto late = std::async(std::launch::async, [&release, resolved, call = GetParam().call] {
        if (WaitForSingleObject(release.get(), 60000) != WAIT_OBJECT_0) {
            return true;
        }
        return call(resolved);
    });

    CloseSensorSession(&handle);
    std::set<const void*> handedOut;
    for (int i = 0; i < kSessionsMeanwhile; ++i) {
        SENSOR_SESSION_HANDLE next = Open();
        ASSERT_NE(next, nullptr);
        handedOut.insert(next);
        if (i % 3 == 0) {
            m_open.push_back(next);
        } else {
            CloseSensorSession(&next);
        }
    }
    const std::ptrdiff_t liveBefore = LiveSessions();
    const size_t journalBefore = m_framework.Journal().size();
    SetEvent(release.get());

    EXPECT_FALSE(late.get());
    EXPECT_EQ(handedOut.count(resolved), 0u) << "a closed session's address was handed out again";
    EXPECT_EQ(LiveSessions(), liveBefore);
    EXPECT_EQ(m_framework.Journal().size(), journalBefore);
    for (SENSOR_SESSION_HANDLE open : m_open) {
        EXPECT_TRUE(IsLiveSession(open));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LateCalls, LateCallTest,
    ::testing::Values(LateCallCase{"UnitOperation", [](const void* handle) { return RunUnitBracketOperation(handle, true); }},
                      LateCallCase{"Close",
                                   [](const void* handle) {
                                       const std::ptrdiff_t live = LiveSessions();
                                       SENSOR_SESSION_HANDLE copy = const_cast<void*>(handle);
                                       CloseSensorSession(&copy);
                                       return LiveSessions() != live;
                                   }},
                      LateCallCase{"Rundown",
                                   [](const void* handle) {
                                       const std::ptrdiff_t live = LiveSessions();
                                       SENSOR_SESSION_HANDLE_rundown(const_cast<void*>(handle));
                                       return LiveSessions() != live;
                                   }}),
    [](const ::testing::TestParamInfo<LateCallCase>& info) { return std::string(info.param.name); });

// Every procedure and the rundown run inside the procedure frame: a call
// that arrives while another holds ServiceLock waits for it. The holder is
// an open held inside its unit enumeration; the call under test is counted
// once it reaches the wait for ServiceLock and cannot end before the holder
// is released.
struct LockedCallCase {
    const char* name;
    // Runs the procedure on an open session; returns a handle it opened, or
    // null.
    std::function<SENSOR_SESSION_HANDLE(SENSOR_SESSION_HANDLE)> call;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const LockedCallCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceLockCallTest : public ProcedureTest, public ::testing::WithParamInterface<LockedCallCase> {};

TEST_P(ServiceLockCallTest, CallWaitsWhileAnotherHoldsServiceLock) {
    ASSERT_TRUE(m_framework.SetScript(kOurUnit));
    SENSOR_SESSION_HANDLE session = OpenTracked();
    BlockPoint gate("holder");
    ASSERT_TRUE(gate.Ready());
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "block WinBioEnumBiometricUnits " + gate.Name() +
                                      " call=1\n"));
    auto holder = std::async(std::launch::async, Open);
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_EQ(ServiceLockWaiters(), 0);

    auto call = std::async(std::launch::async, [session, procedure = GetParam().call] { return procedure(session); });
    const bool counted = WaitForServiceLockWaiters(1);
    const bool endedUnderHolder = call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    gate.Release();
    m_open.push_back(holder.get());
    const SENSOR_SESSION_HANDLE opened = call.get();
    if (opened != nullptr) {
        m_open.push_back(opened);
    }
    EXPECT_TRUE(counted) << "the call never waited for ServiceLock";
    EXPECT_FALSE(endedUnderHolder);
}

SENSOR_SESSION_HANDLE ReadValue(void (*procedure)(SENSOR_SESSION_HANDLE, LONG*), SENSOR_SESSION_HANDLE session) {
    LONG value = 7;
    procedure(session, &value);
    return nullptr;
}

SENSOR_SESSION_HANDLE WriteValue(void (*procedure)(SENSOR_SESSION_HANDLE, LONG), SENSOR_SESSION_HANDLE session) {
    procedure(session, 1);
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ServiceLockCallTest,
    ::testing::Values(
        LockedCallCase{"OpenSensorSession", [](SENSOR_SESSION_HANDLE) { return Open(); }},
        LockedCallCase{"CloseSensorSession",
                       [](SENSOR_SESSION_HANDLE session) {
                           CloseSensorSession(&session);
                           return session;
                       }},
        LockedCallCase{"GetOption257", [](SENSOR_SESSION_HANDLE s) { return ReadValue(GetOption257, s); }},
        LockedCallCase{"SetOption257", [](SENSOR_SESSION_HANDLE s) { return WriteValue(SetOption257, s); }},
        LockedCallCase{"GetOption256", [](SENSOR_SESSION_HANDLE s) { return ReadValue(GetOption256, s); }},
        LockedCallCase{"SetOption256", [](SENSOR_SESSION_HANDLE s) { return WriteValue(SetOption256, s); }},
        LockedCallCase{"GetUnitData",
                       [](SENSOR_SESSION_HANDLE session) {
                           LONG size = 0;
                           unsigned char* data = nullptr;
                           GetUnitData(session, &size, &data);
                           MIDL_user_free(data);
                           return SENSOR_SESSION_HANDLE{nullptr};
                       }},
        LockedCallCase{"DeleteAllTemplates",
                       [](SENSOR_SESSION_HANDLE session) {
                           DeleteAllTemplates(session);
                           return SENSOR_SESSION_HANDLE{nullptr};
                       }},
        LockedCallCase{"DeleteTemplatesForSid",
                       [](SENSOR_SESSION_HANDLE session) {
                           unsigned char sid[HSAKOR_SID_BLOCK_SIZE] = {1, 1, 0, 0, 0, 0, 0, 5, 18};
                           DeleteTemplatesForSid(session, sid, 0);
                           return SENSOR_SESSION_HANDLE{nullptr};
                       }},
        LockedCallCase{"GetPredesktopAuthSetting",
                       [](SENSOR_SESSION_HANDLE s) { return ReadValue(GetPredesktopAuthSetting, s); }},
        LockedCallCase{"GetSingleTouchAuthSetting",
                       [](SENSOR_SESSION_HANDLE s) { return ReadValue(GetSingleTouchAuthSetting, s); }},
        LockedCallCase{"Rundown",
                       [](SENSOR_SESSION_HANDLE session) {
                           SENSOR_SESSION_HANDLE_rundown(session);
                           return SENSOR_SESSION_HANDLE{nullptr};
                       }}),
    [](const ::testing::TestParamInfo<LockedCallCase>& info) { return std::string(info.param.name); });

TEST_F(ProcedureTest, RetiredServiceLockTurnsCallsAway) {
    ASSERT_TRUE(m_framework.SetScript(kOurUnit));
    SENSOR_SESSION_HANDLE handle = OpenTracked();
    RetireServiceLock();
    EXPECT_EQ(Open(), nullptr);
    EXPECT_FALSE(RunUnitBracketOperation(handle, true));
    LONG setting = 5;
    GetPredesktopAuthSetting(handle, &setting);
    EXPECT_EQ(setting, 1);
    ASSERT_TRUE(InitializeServiceLock());
    EXPECT_TRUE(RunUnitBracketOperation(handle, true));
}

}  // namespace
