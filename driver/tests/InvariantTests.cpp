// The driver's two invariant checks. The powered-on check ends in the C run
// time's assertion failure, which ends the process: that case runs in a child
// process (the umdfhost program) whose exit and output the test examines.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

using testing::HasSubstr;
using testing::Not;

namespace {

struct ChildRun {
    DWORD ExitCode = 0;
    std::string Output;  // standard output and standard error together
};

// Runs umdfhost with the arguments; false if it could not be run or did not end in time.
bool RunHost(const std::wstring& arguments, ChildRun* run) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    wil::unique_handle readEnd;
    wil::unique_handle writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0) ||
        !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    std::wstring commandLine = L"\"" + BinaryDirectory() + L"umdfhost.exe\" " + arguments;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    wil::unique_handle processHandle(process.hProcess);
    wil::unique_handle threadHandle(process.hThread);
    writeEnd.reset();  // the child's end of the pipe closes when it exits
    char buffer[4096];
    DWORD read;
    while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
        run->Output.append(buffer, read);
    }
    // The child's C run time writes text mode: compare lines without carriage returns.
    run->Output.erase(std::remove(run->Output.begin(), run->Output.end(), '\r'), run->Output.end());
    return WaitForSingleObject(processHandle.get(), 60000) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(processHandle.get(), &run->ExitCode);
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
    ChildRun run;
    ASSERT_TRUE(RunHost(L"--present-in-d3 4", &run));
    EXPECT_EQ(run.ExitCode, 3u) << run.Output;  // the C run time's abort
    EXPECT_THAT(run.Output, HasSubstr(FormatText(Key(HWDeviceTrace::QueryPoweredOff))));
    EXPECT_THAT(run.Output, HasSubstr("verifier: WdfVerifierDbgBreakPoint"));
    EXPECT_THAT(run.Output, HasSubstr("Assertion failed"));
    EXPECT_THAT(run.Output, HasSubstr("devCtx->DevicePoweredOn"));
    EXPECT_THAT(run.Output, HasSubstr("HWDevice.cpp"));
    EXPECT_THAT(run.Output, Not(HasSubstr(FormatText(Key(HWDeviceTrace::QueryFinished)))));
}

TEST(PoweredOnInvariant, HostRunByHandAnswersEachBufferSize) {
    ChildRun run;
    ASSERT_TRUE(RunHost(L"4 8 2", &run));
    EXPECT_EQ(run.ExitCode, 0u) << run.Output;
    EXPECT_THAT(run.Output, HasSubstr("output buffer 4 bytes: status 0x00000000, information 4, output FF FF FF FF\n"));
    EXPECT_THAT(run.Output, HasSubstr("output buffer 8 bytes: status 0x00000000, information 4, output FF FF FF FF "
                                      "A5 A5 A5 A5\n"));
    EXPECT_THAT(run.Output, HasSubstr("output buffer 2 bytes: status 0xC0000023, information 0, output A5 A5\n"));
    EXPECT_THAT(run.Output, HasSubstr(FormatText(Key(DriverTrace::DriverEntryStarted))));
    EXPECT_THAT(run.Output, HasSubstr(FormatText(Key(DriverTrace::DriverCleanupStarted))));
    EXPECT_THAT(run.Output, Not(HasSubstr("Assertion failed")));
}

}  // namespace
