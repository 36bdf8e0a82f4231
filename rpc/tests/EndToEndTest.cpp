// HsaKorRpc end to end under Wine: the RPC server in a process of its own,
// real clients in others. The server is rpc_test_server (the product's
// server plus a test-only interface); the clients are fpctl, this
// program in client roles, and raw requests laid out byte for byte as
// MIDL's stubs lay them out.
#include "ClientBinding.h"
#include "HsaKorRpc.h"
#include "HsaKorRpcTest.h"
#include "RpcConstants.h"

#include "ChildProcess.h"
#include "FpctlHarness.h"
#include "RawRpcClient.h"
#include "RpcTestServerEvents.h"
#include "WinBioSimTesting.h"

#include <gtest/gtest.h>

#include <wil/resource.h>

#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::ProgramCommandLine;
using fptest::RunToEnd;
using winbiosim::BlockPoint;
using winbiosim::ScriptedFramework;

namespace {

// The adapter holds option 257 and a data block but no option 256, so that
// nothing here reads the driver's Sso setting, global to the Wine prefix.
constexpr char kOurUnit[] =
    "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\n"
    "option 257 5\n"
    "unitdata 0a0b0c\n";
constexpr DWORD kStartTimeoutMs = 30000;
constexpr size_t kContextHandleSize = 20;
constexpr unsigned long kMiB = 1024 * 1024;

// The "session=N" token of a journal line, or empty.
std::string SessionToken(const std::string& line) {
    const size_t start = line.find(" session=");
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = line.find(' ', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

handle_t BindToServer(bool useEndpointMapper) {
    handle_t binding = nullptr;
    BindToHsaKorRpc(useEndpointMapper, &binding);
    return binding;
}

// Client role: opens a session, runs one maintenance bracket on it through
// the test interface and exits with the session still open.
int RunBracketClient() {
    handle_t binding = BindToServer(false);
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    ExerciseUnitBracket(session, 1);
    wprintf(L"bracket done\n");
    fflush(stdout);
    ExitProcess(0);
}

// The run time reports a failed call by raising an exception, which C++
// cannot catch with mingw; the last-chance filter turns it into a line and
// an exit code.
LONG WINAPI ReportRpcFailure(EXCEPTION_POINTERS* exception) {
    const DWORD status = exception->ExceptionRecord->ExceptionCode;
    wprintf(L"rpc failed status=0x%08lx\n", status);
    fflush(stdout);
    ExitProcess(status);
}

void PrintHandle(const wchar_t* call, SENSOR_SESSION_HANDLE session) {
    wprintf(L"%ls handle=%ls\n", call, session != nullptr ? L"set" : L"null");
    fflush(stdout);
}

// Client role: closes its session twice with the same variable, then tries
// one more call.
int RunDoubleCloseClient() {
    SetUnhandledExceptionFilter(ReportRpcFailure);
    handle_t binding = BindToServer(false);
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    PrintHandle(L"open", session);
    CloseSensorSession(&session);
    PrintHandle(L"close", session);
    CloseSensorSession(&session);
    PrintHandle(L"close", session);
    LONG value = 7;
    GetOption257(session, &value);
    wprintf(L"get257 value=%ld\n", value);
    return 0;
}

// The event by which the two-thread client's parent lets its second thread
// open, once the first is inside its open at the server.
constexpr wchar_t kSecondOpenEvent[] = L"Local\\fp-rpc-e2e-second-open";

// Client role: two threads open sessions at once, each on a binding of its
// own: the first on the server, the second on an endpoint that nobody
// serves, which fails its call. The second starts once the parent says the
// first is inside its call; each thread's open must use its own binding.
int RunTwoThreadOpenClient() {
    SetUnhandledExceptionFilter(ReportRpcFailure);
    wil::unique_event secondMayOpen(OpenEventW(SYNCHRONIZE, FALSE, kSecondOpenEvent));
    handle_t served = BindToServer(false);
    handle_t unserved = nullptr;
    RPC_WSTR unservedString = nullptr;
    if (!secondMayOpen || served == nullptr ||
        RpcStringBindingComposeW(nullptr, RpcString(L"ncalrpc"), nullptr, RpcString(L"HsaKorRpcNobodyServes"),
                                 nullptr, &unservedString) != RPC_S_OK ||
        RpcBindingFromStringBindingW(unservedString, &unserved) != RPC_S_OK) {
        wprintf(L"setup failed\n");
        return 2;
    }
    RpcStringFreeW(&unservedString);
    std::thread first([served] {
        SENSOR_SESSION_HANDLE session = nullptr;
        OpenSensorSession(served, &session);
        PrintHandle(L"first open", session);
    });
    WaitForSingleObject(secondMayOpen.get(), INFINITE);
    std::thread second([unserved] {
        SENSOR_SESSION_HANDLE session = nullptr;
        OpenSensorSession(unserved, &session);
        PrintHandle(L"second open", session);
    });
    first.join();
    second.join();
    return 0;
}

// One server process per test, on a script of the test's own.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_framework.Ready());
        ASSERT_TRUE(m_framework.SetScript(kOurUnit));
        ASSERT_TRUE(m_server.Start(ProgramCommandLine(L"rpc_test_server.exe", L"")));
        // Ready once a client gets through.
        const bool ready = fptest::WaitUntil(
            [this] {
                return fptest::RunFpctl(L"option get 257").exitCode != fptest::UnreachableExitCode() ||
                       !m_server.IsRunning();
            },
            kStartTimeoutMs);
        ASSERT_TRUE(ready && m_server.IsRunning()) << m_server.Output();
        m_framework.ClearJournal();
    }

    std::string Fpctl(const std::wstring& arguments, DWORD* exitCode) {
        const ProcessResult result = fptest::RunFpctl(arguments);
        *exitCode = result.exitCode;
        return result.output + result.errors;
    }

    ScriptedFramework m_framework;
    ChildProcess m_server;
};

struct BindingCase {
    const char* name;
    const wchar_t* option;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const BindingCase& c, std::ostream* os) {
    *os << c.name;
}

class BindingTest : public EndToEndTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BindingTest, ClientOpensCallsAndCloses) {
    DWORD exitCode = 1;
    std::string output = Fpctl(std::wstring(GetParam().option) + L"status --json", &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    EXPECT_EQ(output,
              "{\"option257\":5,\"option256\":0,\"predesktopAuthentication\":1,\"singleTouchAuthentication\":1,"
              "\"unitDataLength\":3,\"unitDataDeclaredLength\":3,\"unitReached\":true,\"verdict\":\"reached\"}\n");
    output = Fpctl(std::wstring(GetParam().option) + L"unit-data --json", &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    EXPECT_EQ(output, "{\"length\":3,\"declaredLength\":3,\"data\":\"0a0b0c\",\"verdict\":\"data\"}\n");
    // One session per command, each enumerating once in the server, and
    // once in fpctl, which reads the length the unit declares itself.
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits", "factor=8"}), 4u);
}

INSTANTIATE_TEST_SUITE_P(Bindings, BindingTest,
                         ::testing::Values(BindingCase{"ByEndpointName", L""},
                                           BindingCase{"ThroughEndpointMapper", L"--epmapper "}),
                         [](const ::testing::TestParamInfo<BindingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EndToEndTest, SecondCloseWithSameVariableNeverReachesServer) {
    const ProcessResult client = RunToEnd(ProgramCommandLine(L"rpc_end_to_end_test.exe", L"double-close-client"));
    const DWORD exitCode = client.exitCode;
    const std::string& output = client.output;
    // The client stub has no binding for a null handle and raises instead
    // of calling (MIDL's stubs raise RPC_X_SS_IN_NULL_CONTEXT, Wine's
    // RPC_X_BAD_STUB_DATA); nothing after it runs.
    EXPECT_NE(exitCode, 0u) << output;
    EXPECT_EQ(output.rfind("open handle=set\nclose handle=null\nrpc failed status=0x", 0), 0u) << output;
    EXPECT_EQ(output.find("get257"), std::string::npos) << output;
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits"}), 1u);
}

TEST_F(EndToEndTest, ClientThatExitsWithSessionOpenIsRunDown) {
    // The bracket's close fails, leaving a biometric session open on the
    // session; the rundown must unlock and close it.
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "result WinBioCloseSession E_FAIL call=1\n"));
    const ProcessResult bracket = RunToEnd(ProgramCommandLine(L"rpc_end_to_end_test.exe", L"bracket-client"));
    ASSERT_EQ(bracket.exitCode, 0u) << bracket.output;
    const std::vector<std::string> opened = m_framework.Find({"WinBioOpenSession", "flags=2"});
    ASSERT_EQ(opened.size(), 1u);
    const std::string leftOpen = SessionToken(opened[0]);
    ASSERT_FALSE(leftOpen.empty()) << opened[0];
    ASSERT_EQ(m_framework.Count({"WinBioCloseSession", leftOpen, winbiosim::HrToken(E_FAIL)}), 1u);

    ASSERT_TRUE(m_framework.WaitFor({"WinBioCloseSession", "call=2"}, 1, 30000));
    const std::vector<std::string> journal = m_framework.Journal();
    std::vector<std::string> afterFailedClose;
    bool seenFailedClose = false;
    for (const std::string& line : journal) {
        if (seenFailedClose) {
            afterFailedClose.push_back(line);
        }
        seenFailedClose = seenFailedClose || winbiosim::LineHas(line, {"WinBioCloseSession", "call=1"});
    }
    ASSERT_EQ(afterFailedClose.size(), 2u);
    EXPECT_TRUE(winbiosim::LineHas(afterFailedClose[0], {"WinBioUnlockUnit", leftOpen, "unit=5", "call=2"}));
    EXPECT_TRUE(winbiosim::LineHas(afterFailedClose[1], {"WinBioCloseSession", leftOpen, "call=2",
                                                         winbiosim::HrToken(S_OK)}));
}

TEST_F(EndToEndTest, SecondClientWaitsForFirstToLeaveServiceLock) {
    BlockPoint gate("e2e-open");
    ASSERT_TRUE(gate.Ready());
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "block WinBioEnumBiometricUnits " + gate.Name() +
                                      " call=1\n"));
    ChildProcess first;
    ASSERT_TRUE(first.Start(ProgramCommandLine(L"fpctl.exe", L"option get 257")));
    ASSERT_TRUE(gate.WaitEntered(30000));
    const DWORD server = GetProcessId(m_server.Process());
    wil::unique_event watch(OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                       rpctest::ServiceLockEventName(server, rpctest::kWatchServiceLock).c_str()));
    wil::unique_event waited(
        OpenEventW(SYNCHRONIZE, FALSE, rpctest::ServiceLockEventName(server, rpctest::kServiceLockWaited).c_str()));
    ASSERT_TRUE(watch && waited) << GetLastError();
    ASSERT_TRUE(SetEvent(watch.get()));
    ChildProcess second;
    ASSERT_TRUE(second.Start(ProgramCommandLine(L"fpctl.exe", L"option get 257")));
    // While the first call holds ServiceLock, the second queues for it and
    // does no work: the server sees a thread wait for the lock, and no
    // second enumeration comes first.
    const auto secondWaits = [&] { return WaitForSingleObject(waited.get(), 0) == WAIT_OBJECT_0; };
    fptest::WaitUntil([&] { return secondWaits() || m_framework.Count({"WinBioEnumBiometricUnits"}) != 0; },
                      kStartTimeoutMs);
    EXPECT_TRUE(secondWaits()) << "the second call did not queue for ServiceLock";
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits"}), 0u) << "the second call worked beside the first";
    gate.Release();
    ASSERT_TRUE(first.WaitForExit(30000));
    ASSERT_TRUE(second.WaitForExit(30000));
    EXPECT_EQ(first.ExitCode(), 0u) << first.Output();
    EXPECT_EQ(second.ExitCode(), 0u) << second.Output();

    std::vector<std::string> order;
    for (const std::string& line : m_framework.Journal()) {
        if (winbiosim::LineHas(line, {"WinBioSimBlock"}) || winbiosim::LineHas(line, {"WinBioEnumBiometricUnits"})) {
            order.push_back(line);
        }
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(winbiosim::LineHas(order[1], {"WinBioSimBlock", "state=released"}));
    EXPECT_TRUE(winbiosim::LineHas(order[2], {"WinBioEnumBiometricUnits", "call=1"}));
    EXPECT_TRUE(winbiosim::LineHas(order[3], {"WinBioEnumBiometricUnits", "call=2"}));
}

// Two threads of one client open sessions at once, each on its own binding.
// With the Wine IDL compiler's stubs, opnum 0 binds through one variable of
// the process: the first thread's open is held at the server, the second
// thread then opens on a binding to an endpoint nobody serves. The second
// must wait for the first to finish its call (so it cannot put its binding
// under the first's): only after the first has opened its session does the
// second fail, on its own binding.
TEST_F(EndToEndTest, TwoThreadsOpenSessionsEachOnItsOwnBinding) {
    BlockPoint gate("e2e-two-threads");
    ASSERT_TRUE(gate.Ready());
    ASSERT_TRUE(m_framework.SetScript(std::string(kOurUnit) + "block WinBioEnumBiometricUnits " + gate.Name() +
                                      " call=1\n"));
    wil::unique_event secondMayOpen(CreateEventW(nullptr, TRUE, FALSE, kSecondOpenEvent));
    ASSERT_TRUE(secondMayOpen);
    ChildProcess client;
    ASSERT_TRUE(client.Start(ProgramCommandLine(L"rpc_end_to_end_test.exe", L"two-thread-open-client")));
    ASSERT_TRUE(gate.WaitEntered(30000));
    SetEvent(secondMayOpen.get());
    // The second open, free to go, would fail at once: it waits instead.
    constexpr DWORD kSecondOpenChance = 1000;
    EXPECT_FALSE(client.WaitForExit(kSecondOpenChance)) << "the second open did not wait for the first";
    gate.Release();
    ASSERT_TRUE(client.WaitForExit(30000));
    EXPECT_EQ(client.ExitCode(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE)) << client.Output();
    EXPECT_EQ(client.Output(), "first open handle=set\nrpc failed status=0x000006ba\n");
    EXPECT_EQ(m_framework.Count({"WinBioEnumBiometricUnits"}), 1u);
}

// NDR 2.0 little-endian 32-bit value.
void Put32(std::vector<unsigned char>& buffer, unsigned long value) {
    for (int i = 0; i < 4; ++i) {
        buffer.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// The DeleteTemplatesForSid request on a session: the SID block with the
// given counts and bytesSent bytes of an account SID, then reserved.
std::vector<unsigned char> SidRequest(const std::vector<unsigned char>& context, unsigned long maximumCount,
                                      unsigned long offset, unsigned long actualCount, size_t bytesSent) {
    std::vector<unsigned char> request = context;
    Put32(request, maximumCount);
    Put32(request, offset);
    Put32(request, actualCount);
    const unsigned char sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    std::vector<unsigned char> bytes(sid, sid + sizeof(sid));
    bytes.resize(bytesSent, 0);
    request.insert(request.end(), bytes.begin(), bytes.end());
    Put32(request, 0);
    return request;
}

// A raw client: one binding to the server, requests sent through the run
// time's send-receive path.
class MidlWireClient : public fptest::RawRpcClient {
public:
    MidlWireClient() : RawRpcClient(BindToServer(false), HsaKorRpc_v1_0_c_ifspec) {}
};

// Raw requests: the stub data exactly as a MIDL-built client sends them
// (NDR 2.0, little-endian), and the replies as MIDL's stubs read them.
class MidlWireTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_client.Bound());
    }

    RPC_STATUS Call(unsigned opnum, const std::vector<unsigned char>& request, std::vector<unsigned char>* reply) {
        return m_client.Call(opnum, request, reply);
    }

    static long Get32(const std::vector<unsigned char>& buffer, size_t offset) {
        unsigned long value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | buffer[offset + i];
        }
        return static_cast<long>(value);
    }

    // The server process's memory: its commit charge (private bytes; Wine
    // fills PagefileUsage, which the documentation gives as the commit
    // charge, and leaves PrivateUsage 0) and its working set. Zeros when
    // they cannot be read.
    struct Memory {
        SIZE_T privateBytes = 0;
        SIZE_T workingSet = 0;
    };
    Memory ServerMemory() const {
        PROCESS_MEMORY_COUNTERS counters = {};
        Memory memory;
        if (GetProcessMemoryInfo(m_server.Process(), &counters, sizeof(counters))) {
            memory.privateBytes = counters.PagefileUsage;
            memory.workingSet = counters.WorkingSetSize;
        }
        return memory;
    }
    // Fails the test when either figure grew by bound or more since before.
    static void ExpectGrowthBelow(const Memory& before, const Memory& after, SIZE_T bound, const char* what) {
        EXPECT_LT(after.privateBytes, before.privateBytes + bound) << what << ": private bytes";
        EXPECT_LT(after.workingSet, before.workingSet + bound) << what << ": working set";
    }

    MidlWireClient m_client;
};

TEST_F(MidlWireTest, ProceduresAcceptMidlStubData) {
    std::vector<unsigned char> reply;
    // Opnum 0: MIDL sends no bytes for the explicit handle_t.
    ASSERT_EQ(Call(0, {}, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), kContextHandleSize);
    const std::vector<unsigned char> context(reply.begin(), reply.end());
    EXPECT_NE(std::vector<unsigned char>(context.begin() + 4, context.end()),
              std::vector<unsigned char>(16, 0));

    // Opnum 2: the handle, then *pValue; the unit's value comes back.
    std::vector<unsigned char> request = context;
    Put32(request, 7);
    ASSERT_EQ(Call(2, request, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(Get32(reply, 0), 5);

    // Opnum 6: *pSize, the unique pointer's referent id, the array's
    // maximum count, then the bytes.
    ASSERT_EQ(Call(6, context, &reply), RPC_S_OK);
    ASSERT_GE(reply.size(), 15u);
    EXPECT_EQ(Get32(reply, 0), 3);
    EXPECT_NE(Get32(reply, 4), 0);
    EXPECT_EQ(Get32(reply, 8), 3);
    EXPECT_EQ(std::vector<unsigned char>(reply.begin() + 12, reply.begin() + 15),
              (std::vector<unsigned char>{0x0a, 0x0b, 0x0c}));

    // Opnum 8: the SID block as a conformant varying array (maximum count
    // 68, offset 0, actual count 68, 68 bytes), then reserved.
    request = context;
    Put32(request, 68);
    Put32(request, 0);
    Put32(request, 68);
    const unsigned char sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    request.insert(request.end(), sid, sid + sizeof(sid));
    request.resize(request.size() + 68 - sizeof(sid), 0);
    Put32(request, 0xdeadbeef);
    ASSERT_EQ(Call(8, request, &reply), RPC_S_OK);
    EXPECT_TRUE(reply.empty());

    // Opnum 9: the handle and *pValue; the answer is 1.
    request = context;
    Put32(request, 5);
    ASSERT_EQ(Call(9, request, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(Get32(reply, 0), 1);

    // Opnum 1: the handle in, a null handle out.
    ASSERT_EQ(Call(1, context, &reply), RPC_S_OK);
    EXPECT_EQ(reply, std::vector<unsigned char>(kContextHandleSize, 0));
}

// The server of this build offers NDR 2.0 alone: the Wine IDL compiler
// writes no NDR64 stubs. A client that offers only NDR64 (MIDL's
// /protocol ndr64) does not bind; the same request in NDR 2.0 does.
TEST_F(MidlWireTest, ClientOfferingOnlyNdr64DoesNotBind) {
    RPC_CLIENT_INTERFACE ndr64Only = *static_cast<const RPC_CLIENT_INTERFACE*>(HsaKorRpc_v1_0_c_ifspec);
    // NDR64, as the RPC documentation identifies it.
    ndr64Only.TransferSyntax = {{0x71710533, 0xbeba, 0x4937, {0x83, 0x19, 0xb5, 0xdb, 0xef, 0x9c, 0xcc, 0x36}},
                                {1, 0}};
    const fptest::RawRpcClient ndr64Client(BindToServer(false), &ndr64Only);
    ASSERT_TRUE(ndr64Client.Bound());
    std::vector<unsigned char> reply;
    // Under Wine the call ends with RPC_S_SERVER_UNAVAILABLE.
    EXPECT_NE(ndr64Client.Call(0, {}, &reply), RPC_S_OK);
    EXPECT_TRUE(reply.empty());

    ASSERT_EQ(Call(0, {}, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), kContextHandleSize);
    ASSERT_EQ(Call(1, std::vector<unsigned char>(reply), &reply), RPC_S_OK);
}

TEST_F(MidlWireTest, BlockWithoutFittingSidDeletesNothingAndServerGoesOn) {
    std::vector<unsigned char> context;
    ASSERT_EQ(Call(0, {}, &context), RPC_S_OK);
    // 68 bytes of which the header claims 16 sub-authorities, 72 bytes.
    std::vector<unsigned char> request = context;
    Put32(request, 68);
    Put32(request, 0);
    Put32(request, 68);
    request.push_back(1);
    request.push_back(16);
    request.resize(request.size() + 66, 0xFF);
    Put32(request, 0);
    std::vector<unsigned char> reply;
    ASSERT_EQ(Call(8, request, &reply), RPC_S_OK);
    EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), 0u);
    EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate"}), 0u);

    request = context;
    Put32(request, 7);
    ASSERT_EQ(Call(2, request, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(Get32(reply, 0), 5);
    ASSERT_EQ(Call(1, context, &reply), RPC_S_OK);
}

// A SID block whose counts are not those of the declaration (maximum count
// 68, offset 0, actual count 68) is refused with the stub-data fault before
// any procedure runs, and the server allocates nothing for what the block
// claims; the session stays usable. All cases go to one server: under Wine a
// client process that has received faults fails its first call to a server
// started after them (status 0x6bf).
struct SidBlockCase {
    const char* name;
    unsigned long maximumCount;
    unsigned long offset;
    unsigned long actualCount;
    size_t bytesSent;
};

const SidBlockCase kHostileSidBlocks[] = {
    {"ClaimsSixteenMebibytesSendsTwelveBytes", 16 * kMiB, 0, 12, 12},
    {"ShortBlock", 12, 0, 12, 12},
    {"LargerMaximumCount", 69, 0, 68, 68},
    {"SmallerMaximumCount", 67, 0, 67, 68},
    {"ShortActualCount", 68, 0, 67, 67},
    {"LongActualCount", 68, 0, 69, 69},
    {"NonZeroOffset", 68, 4, 64, 64},
    // Both counts as declared: only the offset is wrong.
    {"NonZeroOffsetWithDeclaredCounts", 68, 4, 68, 68},
};

TEST_F(MidlWireTest, HostileSidBlocksAreRefusedBeforeTheProcedure) {
    constexpr unsigned kCalls = 4;
    // Wine's run time keeps about 1 MiB for every fault it sends, also for a
    // truncated request that never reaches a procedure; the bound allows for
    // that, not for what the blocks claim.
    constexpr SIZE_T kBound = kCalls * 2 * kMiB;
    std::vector<unsigned char> context;
    ASSERT_EQ(Call(0, {}, &context), RPC_S_OK);
    std::vector<unsigned char> reply;
    for (const SidBlockCase& c : kHostileSidBlocks) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> hostile =
            SidRequest(context, c.maximumCount, c.offset, c.actualCount, c.bytesSent);
        m_framework.ClearJournal();
        const Memory before = ServerMemory();
        ASSERT_NE(before.privateBytes, 0u);
        for (unsigned i = 0; i < kCalls; ++i) {
            EXPECT_EQ(Call(8, hostile, &reply), static_cast<RPC_STATUS>(RPC_X_BAD_STUB_DATA));
        }
        ExpectGrowthBelow(before, ServerMemory(), kBound, "refused blocks");
        // No procedure ran: not one biometric call.
        EXPECT_EQ(m_framework.Journal(), std::vector<std::string>());

        // The session goes on: a well-formed block deletes.
        ASSERT_EQ(Call(8, SidRequest(context, 68, 0, 68, 68), &reply), RPC_S_OK);
        EXPECT_EQ(m_framework.Count({"WinBioDeleteTemplate", "sid=S-1-5-18"}), 1u);
    }
    ASSERT_EQ(Call(1, context, &reply), RPC_S_OK);
    EXPECT_EQ(reply, std::vector<unsigned char>(kContextHandleSize, 0));
}

// Client role: opens a session and sends the given number of well-formed
// DeleteTemplatesForSid requests on it; exits with the number that failed.
int RunDeletionClient(unsigned calls) {
    MidlWireClient client;
    std::vector<unsigned char> context;
    if (!client.Bound() || client.Call(0, {}, &context) != RPC_S_OK) {
        wprintf(L"no session\n");
        return static_cast<int>(calls) + 1;
    }
    const std::vector<unsigned char> request = SidRequest(context, 68, 0, 68, 68);
    std::vector<unsigned char> reply;
    int failed = 0;
    for (unsigned i = 0; i < calls; ++i) {
        const RPC_STATUS status = client.Call(8, request, &reply);
        if (status != RPC_S_OK && failed++ == 0) {
            wprintf(L"deletion %u failed status=0x%lx\n", i, status);
        }
    }
    failed += client.Call(1, context, &reply) != RPC_S_OK ? 1 : 0;
    return failed;
}

// Well-formed deletions leave the server's memory flat. Sessions whose
// enumeration failed, so the calls do no unit work and only the stubs and
// the procedure frame are measured. Several client processes at once keep
// the run short (raw clients on threads of one Wine process get
// ERROR_INVALID_HANDLE now and then). The server's run time grows in steps
// of about 1 MiB while it takes on clients (a step for each concurrent
// client), once: hence the warm-up with as many clients. A leak grows the
// server by the same amount in every batch of calls, so the memory is read
// after each of several equal batches and the test fails when even the
// batch that grew least grew by the bound: a leak of kBound / kBatchCalls
// bytes per call (64 bytes) or more fails, whichever batch a one-off step
// falls in; a leak in lumps that miss a batch fails once the batches
// together grew by kTotalBound (512 bytes per call on average). (The test once sent 100,000 calls against an 8 MiB bound, which
// caught 84 bytes per call and took minutes; the benchmark's growth phase
// carries the large counts.)
TEST_F(MidlWireTest, WellFormedDeletionsKeepServerMemoryFlat) {
    constexpr unsigned kClients = 4;
    constexpr unsigned kWarmUpCalls = 2000;
    constexpr unsigned kBatches = 4;
    constexpr unsigned kBatchCalls = 2048;
    constexpr SIZE_T kBound = 128 * 1024;
    constexpr SIZE_T kTotalBound = 4 * kMiB;
    constexpr DWORD kClientsBoundMs = 120000;
    static_assert(kBound / kBatchCalls <= 64, "the bound must catch a leak of 64 bytes per call");
    static_assert(kTotalBound / (kBatches * kBatchCalls) <= 512, "and lumps of 512 bytes per call on average");
    ASSERT_TRUE(m_framework.SetScript("result WinBioEnumBiometricUnits E_FAIL\n"));

    const auto runClients = [](unsigned count, unsigned callsEach) {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (unsigned i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<ChildProcess>());
            if (!clients.back()->Start(ProgramCommandLine(L"rpc_end_to_end_test.exe",
                                                          L"deletion-client " + std::to_wstring(callsEach)))) {
                ADD_FAILURE() << "cannot start a deletion client: error " << GetLastError();
                return;
            }
        }
        for (auto& client : clients) {
            ASSERT_TRUE(client->WaitForExit(kClientsBoundMs)) << client->Output();
            EXPECT_EQ(client->ExitCode(), 0u) << client->Output();
        }
    };

    runClients(kClients, kWarmUpCalls / kClients);
    Memory before = ServerMemory();
    ASSERT_NE(before.privateBytes, 0u);
    // The least growth of any batch, as signed figures: memory may shrink.
    long long leastPrivate = LLONG_MAX, leastWorkingSet = LLONG_MAX, totalPrivate = 0;
    for (unsigned batch = 0; batch < kBatches; ++batch) {
        runClients(kClients, kBatchCalls / kClients);
        const Memory after = ServerMemory();
        const long long grewPrivate = static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes);
        const long long grewWorkingSet = static_cast<long long>(after.workingSet) - static_cast<long long>(before.workingSet);
        printf("batch %u of %u deletions: private bytes %+lld, working set %+lld\n", batch + 1, kBatchCalls,
               grewPrivate, grewWorkingSet);
        leastPrivate = std::min(leastPrivate, grewPrivate);
        totalPrivate += grewPrivate;
        leastWorkingSet = std::min(leastWorkingSet, grewWorkingSet);
        before = after;
    }
    EXPECT_LT(leastPrivate, static_cast<long long>(kBound)) << "every batch grew the server's private bytes";
    // A leak that comes in lumps, missing a batch, still shows in the sum.
    EXPECT_LT(totalPrivate, static_cast<long long>(kTotalBound)) << "the batches together grew the private bytes";
    EXPECT_LT(leastWorkingSet, static_cast<long long>(kBound)) << "every batch grew the server's working set";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "bracket-client") == 0) {
        return RunBracketClient();
    }
    if (argc > 1 && strcmp(argv[1], "double-close-client") == 0) {
        return RunDoubleCloseClient();
    }
    if (argc > 1 && strcmp(argv[1], "two-thread-open-client") == 0) {
        return RunTwoThreadOpenClient();
    }
    if (argc > 2 && strcmp(argv[1], "deletion-client") == 0) {
        return RunDeletionClient(static_cast<unsigned>(strtoul(argv[2], nullptr, 10)));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
