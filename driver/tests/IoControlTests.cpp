// IOCTL_HWDEVICE_QUERY and every other control code, through the simulated host.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

using umdfhost::IoControlResult;
using umdfhost::OutputFillByte;

namespace {

const std::vector<BYTE> QueryReply = {0xFF, 0xFF, 0xFF, 0xFF};

void ExpectUntouched(const IoControlResult& result, size_t from) {
    for (size_t i = from; i < result.Output.size(); ++i) {
        EXPECT_EQ(result.Output[i], OutputFillByte) << "output byte " << i;
    }
}

class QueryAnsweredTest : public DriverHostTest, public testing::WithParamInterface<size_t> {};

TEST_P(QueryAnsweredTest, WritesTheValueIntoTheFirstFourBytesOnly) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    IoControlResult result = Query(GetParam());
    ASSERT_TRUE(result.Completed);
    EXPECT_TRUE(result.CompletedInCallback);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4u);
    ASSERT_EQ(result.Output.size(), GetParam());
    EXPECT_EQ(std::vector<BYTE>(result.Output.begin(), result.Output.begin() + 4), QueryReply);
    ExpectUntouched(result, 4);
}

// A case is named by its output buffer's size: 16Bytes.
std::string SizeName(const testing::TestParamInfo<size_t>& info) {
    return std::to_string(info.param) + "Bytes";
}

INSTANTIATE_TEST_SUITE_P(OutputOfFourBytesOrMore, QueryAnsweredTest, testing::Values(4, 5, 7, 8, 16, 4096), SizeName);

class QueryBufferTooSmallTest : public DriverHostTest, public testing::WithParamInterface<size_t> {};

TEST_P(QueryBufferTooSmallTest, FailsWithTheRetrievalStatusAndWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    m_host.EnableTrace(TRACE_LEVEL_ERROR, TRACE_FLAG_DRIVER);
    IoControlResult result = Query(GetParam());
    ASSERT_TRUE(result.Completed);
    EXPECT_EQ(result.Status, umdfhost::OutputBufferTooSmallStatus);
    EXPECT_EQ(result.Information, 0u);
    ExpectUntouched(result, 0);
    auto messages = m_host.TraceMessages();
    auto failure = FindMessage(messages, Key(DriverTrace::OutputBufferFailed));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(ArgAsUlong(failure->Args.at(0)), static_cast<ULONG>(umdfhost::OutputBufferTooSmallStatus));
}

INSTANTIATE_TEST_SUITE_P(OutputOfZeroToThreeBytes, QueryBufferTooSmallTest, testing::Values(0, 1, 2, 3), SizeName);

TEST_F(DriverHostTest, QueryCompletesWithWhateverStatusTheRetrievalReports) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    for (NTSTATUS injected : {STATUS_INVALID_DEVICE_REQUEST, STATUS_INSUFFICIENT_RESOURCES}) {
        m_host.InjectFailure(umdfhost::FrameworkCall::WdfRequestRetrieveOutputBuffer, injected);
        IoControlResult result = Query(8);
        EXPECT_EQ(result.Status, injected);
        EXPECT_EQ(result.Information, 0u);
        ExpectUntouched(result, 0);
    }
}

class OtherControlCodeTest : public DriverHostTest, public testing::WithParamInterface<ULONG> {};

TEST_P(OtherControlCodeTest, IsNotSupportedAndTracedWithBothCodes) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    m_host.EnableTrace(TRACE_LEVEL_ERROR, TRACE_FLAG_DRIVER);
    IoControlResult result = m_host.SendIoControl({GetParam(), {}, 8});
    ASSERT_TRUE(result.Completed);
    EXPECT_EQ(result.Status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(result.Information, 0u);
    ExpectUntouched(result, 0);
    auto messages = m_host.TraceMessages();
    auto trace = FindMessage(messages, Key(DriverTrace::IoControlNotSupported));
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->Args.size(), 3u);
    EXPECT_EQ(ArgAsUlong(trace->Args[0]), IOCTL_HWDEVICE_QUERY);
    EXPECT_EQ(ArgAsUlong(trace->Args[1]), GetParam());
    EXPECT_EQ(ArgAsUlong(trace->Args[2]), static_cast<ULONG>(STATUS_NOT_SUPPORTED));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OtherControlCodeTest,
    testing::Values(CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_IN_DIRECT, FILE_READ_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_OUT_DIRECT, FILE_READ_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_NEITHER, FILE_READ_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_BUFFERED, FILE_ANY_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_BUFFERED, FILE_WRITE_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION, METHOD_BUFFERED,
                             FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE, HWDEVICE_QUERY_FUNCTION + 1, METHOD_BUFFERED, FILE_READ_ACCESS),
                    CTL_CODE(FILE_DEVICE_HWDEVICE + 1, HWDEVICE_QUERY_FUNCTION, METHOD_BUFFERED, FILE_READ_ACCESS),
                    0u, 0xFFFFFFFFu),
    [](const testing::TestParamInfo<ULONG>& info) {
        char name[16];
        snprintf(name, sizeof(name), "Code%08lX", info.param);
        return std::string(name);
    });

struct InputCase {
    const char* Name;
    std::vector<BYTE> Input;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.Name;
}

class QueryInputTest : public DriverHostTest, public testing::WithParamInterface<InputCase> {};

TEST_P(QueryInputTest, NeverChangesTheAnswerAndIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    for (size_t outputLength : {size_t{4}, size_t{12}, size_t{2}}) {
        IoControlResult reference = Query(outputLength);
        IoControlResult result = Query(outputLength, GetParam().Input);
        EXPECT_EQ(result.Status, reference.Status) << "output " << outputLength;
        EXPECT_EQ(result.Information, reference.Information) << "output " << outputLength;
        EXPECT_EQ(result.Output, reference.Output) << "output " << outputLength;
        EXPECT_EQ(result.InputAfter, GetParam().Input) << "output " << outputLength;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, QueryInputTest,
                         testing::Values(InputCase{"OneByte", {0x01}},
                                         InputCase{"FourZeros", {0, 0, 0, 0}},
                                         InputCase{"FourOnes", {0xFF, 0xFF, 0xFF, 0xFF}},
                                         InputCase{"AValue", {0x78, 0x56, 0x34, 0x12, 0x00, 0x64, 0x00, 0x90}},
                                         InputCase{"Large", std::vector<BYTE>(1024, 0x5A)}),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.Name); });

}  // namespace
