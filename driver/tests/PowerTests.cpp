// The working power state: idle power-down, power-up on new work, D0 cycles
// and parallel requests.
#include "DriverTestSupport.h"

#include <cstdio>

using umdfhost::IoControlRequest;
using umdfhost::IoControlResult;

namespace {

// An idle device must wake for a new request and answer it as if it had never slept. The test
// compares a query sent in D3 with the same query sent in D0, then uses the journal to prove that
// D0 entry came before the request callback.
TEST_F(DriverHostTest, RequestWhileIdleInD3IsAnsweredAfterD0Entry) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    IoControlResult before = Query(4);
    ASSERT_TRUE(m_host.IdleTimeElapsed());
    ASSERT_FALSE(m_host.DeviceInD0());
    EXPECT_EQ(HWDeviceContext()->DevicePoweredOn, FALSE);

    // Tracing starts only after the first query, so the count of one IoControlAnswered below
    // belongs to the query sent from D3.
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    // StartDevice and the first query have already journaled a D0 entry and a request callback.
    // Searching from this index keeps those older entries from satisfying the order check.
    size_t arrival = m_host.Journal().size();
    IoControlResult result = Query(4);

    EXPECT_EQ(result.Status, before.Status);
    EXPECT_EQ(result.Information, before.Information);
    EXPECT_EQ(result.Output, before.Output);
    auto journal = m_host.Journal();
    size_t d0Entry = JournalFind(journal, "EvtDeviceD0Entry", arrival);
    size_t presented = JournalFind(journal, "EvtIoDeviceControl", arrival);
    // npos is the largest size_t, so a missing request callback would pass the less-than check
    // below. Both positions must therefore be known to exist first.
    ASSERT_NE(d0Entry, std::string::npos);
    ASSERT_NE(presented, std::string::npos);
    EXPECT_LT(d0Entry, presented);
    EXPECT_TRUE(m_host.DeviceInD0());
    EXPECT_EQ(HWDeviceContext()->DevicePoweredOn, TRUE);
    auto messages = m_host.TraceMessages();
    EXPECT_EQ(CountMessages(messages, Key(HWDeviceTrace::QueryPoweredOff)), 0u);
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::DeviceNotInitialized)), 0u);
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::IoControlAnswered)), 1u);
    EXPECT_EQ(m_host.VerifierBreakCount(), 0);
}

TEST_F(DriverHostTest, IdlePowerDownWaitsUntilNoRequestIsInFlight) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    // The idle time passes while the driver is inside its request callback.
    int idleAttempts = 0;
    bool idledDuringRequest = false;
    // The listener runs while the driver is writing the message, so the request that caused it is
    // still in flight when the idle time is made to pass.
    m_host.SetTraceListener([&](const umdfhost::CapturedTraceMessage& message) {
        if (IsMessage(message, Key(DriverTrace::IoControlStarted))) {
            ++idleAttempts;
            idledDuringRequest = m_host.IdleTimeElapsed();
        }
    });
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    IoControlResult result = Query(4);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    // idledDuringRequest starts out false, so the check below would also pass if the listener had
    // never run. This count proves that the attempt was made once.
    ASSERT_EQ(idleAttempts, 1);
    EXPECT_FALSE(idledDuringRequest);
    EXPECT_EQ(CountMessages(m_host.TraceMessages(), Key(HWDeviceTrace::QueryPoweredOff)), 0u);

    // With the request finished, the same call now succeeds. A second call has no power-down left
    // to do and returns false, and the next query brings the device back to D0.
    ASSERT_TRUE(m_host.IdleTimeElapsed());
    EXPECT_FALSE(m_host.IdleTimeElapsed()) << "already in D3";
    ASSERT_EQ(Query(4).Status, STATUS_SUCCESS);
    EXPECT_TRUE(m_host.DeviceInD0());
}

// Idle needs a device in D0, because the test asserts that IdleTimeElapsed succeeds. A sequence
// must therefore not place Idle first or directly after Down.
enum class PowerStep { Up, Down, Idle };

struct PowerCase {
    const char* Name;
    std::vector<PowerStep> Steps;
    BOOLEAN PoweredOnAfter;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const PowerCase& c, std::ostream* os) {
    *os << c.Name;
}

class PowerCycleTest : public DriverHostTest, public testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCycleTest, PoweredOnFollowsTheLastTransition) {
    // The driver is loaded and the device added without StartDevice, which would already enter D0.
    // That leaves the state before the first entry visible to the two checks below.
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    ASSERT_EQ(m_host.AddDevice(), STATUS_SUCCESS);
    EXPECT_EQ(HWDeviceContext()->DevicePoweredOn, FALSE);
    EXPECT_EQ(HWDeviceContext()->FirstD0EntryPending, TRUE);
    for (PowerStep step : GetParam().Steps) {
        switch (step) {
        case PowerStep::Up:
            m_host.PowerUp();
            break;
        case PowerStep::Down:
            m_host.PowerDown();
            break;
        case PowerStep::Idle:
            ASSERT_TRUE(m_host.IdleTimeElapsed());
            break;
        }
        // Each sequence begins with Up, so the flag is cleared by the first step and must stay
        // clear through later exits and entries.
        EXPECT_EQ(HWDeviceContext()->FirstD0EntryPending, FALSE);
    }
    // For Up, Idle, Up, Down, Up, Idle the flag goes TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, so the
    // case expects FALSE. DeviceInitialized, in contrast, does not follow the power state and
    // stays TRUE.
    EXPECT_EQ(HWDeviceContext()->DevicePoweredOn, GetParam().PoweredOnAfter);
    EXPECT_EQ(FdoData()->DeviceInitialized, TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, PowerCycleTest,
    testing::Values(PowerCase{"FirstEntry", {PowerStep::Up}, TRUE},
                    PowerCase{"EntryExit", {PowerStep::Up, PowerStep::Down}, FALSE},
                    PowerCase{"IdleAndBack", {PowerStep::Up, PowerStep::Idle, PowerStep::Up}, TRUE},
                    PowerCase{"ThreeCyclesEndingInD3",
                              {PowerStep::Up, PowerStep::Idle, PowerStep::Up, PowerStep::Down, PowerStep::Up,
                               PowerStep::Idle},
                              FALSE},
                    PowerCase{"ThreeCyclesEndingInD0",
                              {PowerStep::Up, PowerStep::Down, PowerStep::Up, PowerStep::Idle, PowerStep::Up,
                               PowerStep::Down, PowerStep::Up},
                              TRUE}),
    [](const testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.Name); });

TEST_F(DriverHostTest, ManyParallelRequestsAllComplete) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    // The batch has to start in D3, or there would be no power-up for the parallel requests to
    // share.
    ASSERT_TRUE(m_host.IdleTimeElapsed());
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    constexpr ULONG OtherCode = IOCTL_HWDEVICE_QUERY + 1;
    std::vector<IoControlRequest> requests;
    for (size_t i = 0; i < 96; ++i) {
        // The 96 requests split into 32 of each kind. Valid queries get 4 to 11 bytes, for example
        // 7 at i = 3. Short queries get 0 to 3 bytes, for example 0 at i = 4. The other code gets
        // 8 bytes, so only its code can cause the refusal.
        switch (i % 3) {
        case 0:
            requests.push_back({IOCTL_HWDEVICE_QUERY, {}, 4 + i % 8});
            break;
        case 1:
            requests.push_back({IOCTL_HWDEVICE_QUERY, {}, i % 4});
            break;
        default:
            requests.push_back({OtherCode, {}, 8});
            break;
        }
    }
    size_t arrival = m_host.Journal().size();
    std::vector<IoControlResult> results = m_host.SendIoControlsInParallel(requests);

    ASSERT_EQ(results.size(), requests.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const IoControlResult& result = results[i];
        ASSERT_TRUE(result.Completed) << "request " << i;
        EXPECT_TRUE(result.CompletedInCallback) << "request " << i;
        // The expected answer is derived from the request at the same index, so a result delivered
        // to the wrong request shows up as a mismatch.
        if (requests[i].IoControlCode != IOCTL_HWDEVICE_QUERY) {
            EXPECT_EQ(result.Status, STATUS_NOT_SUPPORTED) << "request " << i;
            EXPECT_EQ(result.Information, 0u) << "request " << i;
        } else if (requests[i].OutputLength < 4) {
            EXPECT_EQ(result.Status, umdfhost::OutputBufferTooSmallStatus) << "request " << i;
            EXPECT_EQ(result.Information, 0u) << "request " << i;
        } else {
            EXPECT_EQ(result.Status, STATUS_SUCCESS) << "request " << i;
            // Information stays 4 even when the output buffer is larger, such as the 11 bytes at i
            // = 15.
            EXPECT_EQ(result.Information, 4u) << "request " << i;
        }
    }
    auto journal = m_host.Journal();
    size_t d0Entries = 0;
    for (size_t i = arrival; i < journal.size(); ++i) {
        d0Entries += journal[i] == "EvtDeviceD0Entry" ? 1 : 0;
    }
    EXPECT_EQ(d0Entries, 1u) << "one power-up for the whole batch";
    auto messages = m_host.TraceMessages();
    // Refused requests also write the start message, so the count equals the whole batch.
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::IoControlStarted)), requests.size());
    EXPECT_EQ(CountMessages(messages, Key(HWDeviceTrace::QueryPoweredOff)), 0u);
    // The peak depends on thread scheduling, so it is printed and not checked.
    printf("peak concurrent EvtIoDeviceControl callbacks: %ld of %zu requests\n", m_host.PeakConcurrentCallbacks(),
           requests.size());
}

}  // namespace
