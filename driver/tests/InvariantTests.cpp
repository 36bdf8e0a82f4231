// The driver's two invariant checks. The powered-on check ends in the C run
// time's assertion failure, which ends the process: that case runs in a child
// process (the umdfhost program) whose exit and output the test examines.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>

using testing::HasSubstr;
using testing::Not;

namespace {

// Runs umdfhost on the driver, sending IOCTL_HWDEVICE_QUERY, with the
// further arguments, to its end within the helper's bound.
fptest::ProcessResult RunHost(const std::wstring& arguments) {
    return fptest::RunToEnd(fptest::ProgramCommandLine(
        L"umdfhost.exe", L"--driver \"" + DriverPath() + L"\" --code 90006400 " + arguments));
}

// The text of a message without arguments, as its trace message format gives it.
std::string FormatText(MessageKey key) {
    const umdfhost::TmfMessage* format = DriverTraceFormats().Find(*key.MessageGuid, key.Number);
    return format != nullptr ? Narrow(DriverTraceFormats().FormatText(*format, {})) : "(no format)";
}

struct UninitializedCase {
    const char* Name;
    ULONG IoControlCode;
    NTSTATUS Status;
    ULONG_PTR Information;
    MessageKey Outcome;  // the message that follows the invariant's
};

void PrintTo(const UninitializedCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClearedDeviceInitializedTest : public DriverHostTest, public testing::WithParamInterface<UninitializedCase> {};

// Whatever code the request carries, the invariant's trace names the driver's
// own code (0x90006400) and the queue, breaks once, and the request is then
// handled as usual.
TEST_P(ClearedDeviceInitializedTest, IsTracedWithTheDriversCodeAndTheQueueThenBreaksAndGoesOn) {
    const UninitializedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    FdoData()->DeviceInitialized = FALSE;  // what no device add leaves behind

    umdfhost::IoControlResult result = m_host.SendIoControl({c.IoControlCode, {}, 4});

    auto messages = m_host.TraceMessages();
    auto trace = FindMessage(messages, Key(DriverTrace::DeviceNotInitialized));
    ASSERT_NE(trace, nullptr) << DecodedTrace(messages);
    ASSERT_EQ(trace->Args.size(), 2u);
    EXPECT_EQ(ArgAsUlong(trace->Args[0]), 0x90006400u);
    ULONG64 queue = reinterpret_cast<ULONG64>(m_host.QueueHandle());
    EXPECT_EQ(ArgAsUlong64(trace->Args[1]), queue);
    char expected[160];
    snprintf(expected, sizeof(expected),
             "Driver 22 error: QueueIoDeviceControl: DeviceInitialized is clear (expected code 0x90006400, queue "
             "%016llX)",
             static_cast<unsigned long long>(queue));
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(*trace)), expected);
    EXPECT_EQ(m_host.VerifierBreakCount(), 1);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Information, c.Information);
    auto outcome = FindMessage(messages, c.Outcome);
    ASSERT_NE(outcome, nullptr) << DecodedTrace(messages);
    EXPECT_LT(trace, outcome) << "the check comes first";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClearedDeviceInitializedTest,
    testing::Values(UninitializedCase{"OwnCode", 0x90006400, STATUS_SUCCESS, 4, Key(DriverTrace::IoControlAnswered)},
                    UninitializedCase{"OtherMethod", 0x90006401, STATUS_NOT_SUPPORTED, 0,
                                      Key(DriverTrace::IoControlNotSupported)},
                    UninitializedCase{"OtherFunction", 0x90006404, STATUS_NOT_SUPPORTED, 0,
                                      Key(DriverTrace::IoControlNotSupported)},
                    UninitializedCase{"Zero", 0, STATUS_NOT_SUPPORTED, 0, Key(DriverTrace::IoControlNotSupported)},
                    UninitializedCase{"AllOnes", 0xFFFFFFFF, STATUS_NOT_SUPPORTED, 0,
                                      Key(DriverTrace::IoControlNotSupported)}),
    [](const testing::TestParamInfo<UninitializedCase>& info) { return std::string(info.param.Name); });

TEST_F(DriverHostTest, PoweredOffQueryTracesBreaksAndGoesOnWhenTheBreakRestoresTheFlag) {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    ASSERT_EQ(m_host.AddDevice(), STATUS_SUCCESS);
    m_host.SetPresentWithoutPowerUp(true);
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    // A debugger at the verifier break that sets the flag before going on.
    m_host.SetVerifierBreakHandler([this] { HWDeviceContext()->DevicePoweredOn = TRUE; });

    umdfhost::IoControlResult result = Query(4);

    auto messages = m_host.TraceMessages();
    EXPECT_EQ(CountMessages(messages, Key(HWDeviceTrace::QueryPoweredOff)), 1u) << DecodedTrace(messages);
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::DeviceNotInitialized)), 0u);
    EXPECT_EQ(m_host.VerifierBreakCount(), 1);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4u);
}

TEST(PoweredOnInvariant, PoweredOffQueryEndsInTheAssertionFailure) {
    fptest::ProcessResult run = RunHost(L"--present-in-d3 4");
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << run.output;  // the C run time's abort
    EXPECT_THAT(run.output, HasSubstr(FormatText(Key(HWDeviceTrace::QueryPoweredOff))));
    EXPECT_THAT(run.output, HasSubstr("verifier: WdfVerifierDbgBreakPoint"));
    EXPECT_THAT(run.output, HasSubstr("Assertion failed"));
    EXPECT_THAT(run.output, HasSubstr("devCtx->DevicePoweredOn"));
    EXPECT_THAT(run.output, HasSubstr("HWDevice.cpp"));
    EXPECT_THAT(run.output, Not(HasSubstr(FormatText(Key(HWDeviceTrace::QueryFinished)))));
}

TEST(UmdfHostProgram, RunByHandAnswersEachBufferSize) {
    fptest::ProcessResult run = RunHost(L"4 8 2");
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("output buffer 4 bytes: status 0x00000000, information 4, output FF FF FF FF\n"));
    EXPECT_THAT(run.output, HasSubstr("output buffer 8 bytes: status 0x00000000, information 4, output FF FF FF FF "
                                      "A5 A5 A5 A5\n"));
    EXPECT_THAT(run.output, HasSubstr("output buffer 2 bytes: status 0xC0000023, information 0, output A5 A5\n"));
    EXPECT_THAT(run.output, HasSubstr(FormatText(Key(DriverTrace::DriverEntryStarted))));
    EXPECT_THAT(run.output, HasSubstr(FormatText(Key(DriverTrace::DriverCleanupStarted))));
    EXPECT_THAT(run.output, Not(HasSubstr("Assertion failed")));
}

}  // namespace
