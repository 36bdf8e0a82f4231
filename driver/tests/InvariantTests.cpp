// The driver's two invariant checks. The powered-on check ends in the C run
// time's assertion failure, which ends the process: that case runs in a child
// process (the umdfhost program) whose exit and output the test examines.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::Not;

namespace {

// Runs umdfhost with the arguments to its end, within the helper's bound.
fptest::ProcessResult RunHost(const std::wstring& arguments) {
    return fptest::RunToEnd(fptest::ProgramCommandLine(L"umdfhost.exe", arguments));
}

std::string FormatText(MessageKey key) {
    const TRACE_MESSAGE_FORMAT* format = umdfhost::FindTraceFormat(*key.MessageGuid, key.Number);
    std::wstring text = format != nullptr ? format->Text : L"(no format)";
    return std::string(text.begin(), text.end());
}

TEST_F(DriverHostTest, ClearedDeviceInitializedIsTracedBreaksAndTheRequestIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    FdoData()->DeviceInitialized = FALSE;  // what no device add leaves behind

    umdfhost::IoControlResult result = Query(4);

    auto messages = m_host.TraceMessages();
    auto trace = FindMessage(messages, Key(DriverTrace::DeviceNotInitialized));
    ASSERT_NE(trace, nullptr) << DecodedTrace(messages);
    ASSERT_EQ(trace->Args.size(), 2u);
    EXPECT_EQ(ArgAsUlong(trace->Args[0]), IOCTL_HWDEVICE_QUERY);
    EXPECT_EQ(ArgAsUlong64(trace->Args[1]), reinterpret_cast<ULONG64>(m_host.QueueHandle()));
    EXPECT_EQ(m_host.VerifierBreakCount(), 1);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4u);
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::IoControlAnswered)), 1u);
}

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
