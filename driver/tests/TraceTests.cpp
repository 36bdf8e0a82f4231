// The driver's trace provider: registration, the controller's requests,
// levels and flags, cleanup, and the message formats.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

using testing::ElementsAre;
using umdfhost::CapturedTraceMessage;

namespace {

// Drives the device through paths that write information and error messages.
void ExerciseDevice(umdfhost::CUmdfHost& host) {
    // The three requests take different paths: a query that succeeds, a query whose 2-byte buffer
    // is too small, and an unsupported code. The last two write error messages, so a trace limited
    // to errors is not empty afterwards.
    host.SendIoControl({IOCTL_HWDEVICE_QUERY, {}, 4});
    host.SendIoControl({IOCTL_HWDEVICE_QUERY, {}, 2});
    host.SendIoControl({IOCTL_HWDEVICE_QUERY + 1, {}, 4});
}

// Errors and Information say whether at least one message of that kind is expected. The number of
// messages does not matter.
struct LevelCase {
    UCHAR Level;
    ULONG Flags;
    bool Errors;
    bool Information;
};

// The level is widened to int because a stream would print a UCHAR as a character.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "level " << int{c.Level} << ", flags 0x" << std::hex << c.Flags;
}

// The case's name: its level and flags, as in Level2Flags0xfffffffe.
std::string LevelCaseName(const testing::TestParamInfo<LevelCase>& info) {
    // The longest possible name, such as Level255Flags0xffffffff, has 23 characters, so it fits
    // with its terminator.
    char name[32];
    // GoogleTest accepts only letters, digits and underscores in a case name, so level and flags
    // are joined without separators.
    std::snprintf(name, sizeof(name), "Level%uFlags0x%lx", unsigned{info.param.Level},
                  static_cast<unsigned long>(info.param.Flags));
    return name;
}

class TraceLevelTest : public DriverHostTest, public testing::WithParamInterface<LevelCase> {};

// A message is written only if the session's level reaches the message's level and the session's
// flags include the driver's flag. The test runs requests, removal and cleanup under one setting,
// then sorts the captured messages into errors and information.
TEST_P(TraceLevelTest, WritesTheMessagesThatLevelAndFlagsAllow) {
    const LevelCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(m_host.EnableTrace(c.Level, c.Flags), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(m_host.LastControlBufferSize(), 0u);
    ExerciseDevice(m_host);
    // Removal and driver cleanup run while the session is still enabled, so messages from these
    // paths are held to the same level and flags. The capture is read only after both.
    m_host.RemoveDevice();
    m_host.RunDriverObjectCleanup();

    size_t errors = 0;
    size_t information = 0;
    for (const CapturedTraceMessage& message : m_host.TraceMessages()) {
        UCHAR level = MessageLevel(message);
        // Level 0 marks a message that the table does not know. Without this check it would be
        // counted as information below.
        ASSERT_NE(level, 0) << "a message without a format";
        (level == TRACE_LEVEL_ERROR ? errors : information)++;
    }
    EXPECT_EQ(errors != 0, c.Errors) << DecodedTrace(m_host.TraceMessages());
    EXPECT_EQ(information != 0, c.Information) << DecodedTrace(m_host.TraceMessages());
}

// Levels 0 and 1 let nothing through, errors start at 2 and information joins at 4. Levels 3, 5
// and 255 check that the thresholds are compared as a range and not for equality. The last four
// cases leave out the driver's flag, and then even level 255 writes nothing.
INSTANTIATE_TEST_SUITE_P(
    LevelsAndFlags, TraceLevelTest,
    testing::Values(LevelCase{0, TRACE_FLAG_DRIVER, false, false}, LevelCase{1, TRACE_FLAG_DRIVER, false, false},
                    LevelCase{2, TRACE_FLAG_DRIVER, true, false}, LevelCase{3, TRACE_FLAG_DRIVER, true, false},
                    LevelCase{4, TRACE_FLAG_DRIVER, true, true}, LevelCase{5, TRACE_FLAG_DRIVER, true, true},
                    LevelCase{255, TRACE_FLAG_DRIVER, true, true}, LevelCase{4, 0xFFFFFFFF, true, true},
                    LevelCase{5, 0, false, false}, LevelCase{5, ~ULONG{TRACE_FLAG_DRIVER}, false, false},
                    LevelCase{2, ~ULONG{TRACE_FLAG_DRIVER}, false, false}, LevelCase{255, 0x80000000, false, false}),
    LevelCaseName);

TEST_F(DriverHostTest, EveryMessageHasTheLayoutOfItsFormat) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ExerciseDevice(m_host);
    auto messages = m_host.TraceMessages();
    ASSERT_FALSE(messages.empty());
    for (const CapturedTraceMessage& message : messages) {
        // The GUID is part of the lookup because message numbers repeat between the modules; both
        // have a message 10, for instance.
        const MESSAGE_ROW* format = FindMessageRow(message.MessageGuid, message.Number);
        ASSERT_NE(format, nullptr) << "message " << message.Number;
        EXPECT_EQ(message.MessageFlags, ULONG{TRACE_MESSAGE_FLAGS_DRIVER});
        EXPECT_EQ(message.LoggerHandle, m_host.SessionLoggerHandle());
        // The count must match before the loop, since the loop asks the format for the size of
        // each argument by index.
        ASSERT_EQ(message.Args.size(), TraceArgCount(format->Shape)) << "message " << message.Number;
        for (size_t i = 0; i < message.Args.size(); ++i) {
            EXPECT_EQ(message.Args[i].size(), TraceArgSize(format->Shape, i)) << "message " << message.Number;
        }
    }
}

// The enable state must follow the controller through on, off and on again, and the last enable
// must not inherit the level of the first.
TEST_F(DriverHostTest, DisableStopsMessagesUntilTheNextEnable) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER), static_cast<ULONG>(ERROR_SUCCESS));
    ExerciseDevice(m_host);
    // This shows that ExerciseDevice does write messages under an enabled session, which gives the
    // empty trace after the disable its meaning.
    EXPECT_FALSE(m_host.TraceMessages().empty());

    // Messages from the enabled phase are dropped here so that they cannot be mistaken for
    // messages written after the disable.
    m_host.ClearTraceMessages();
    ASSERT_EQ(m_host.DisableTrace(), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(m_host.LastControlBufferSize(), 0u);
    ExerciseDevice(m_host);
    EXPECT_TRUE(m_host.TraceMessages().empty()) << DecodedTrace(m_host.TraceMessages());

    // The second enable asks for errors only. If the earlier verbose level survived, the
    // successful query would add information messages and fail the loop below.
    ASSERT_EQ(m_host.EnableTrace(TRACE_LEVEL_ERROR, TRACE_FLAG_DRIVER), static_cast<ULONG>(ERROR_SUCCESS));
    ExerciseDevice(m_host);
    auto messages = m_host.TraceMessages();
    // An empty capture would let the loop pass without checking anything.
    EXPECT_FALSE(messages.empty());
    for (const auto& message : messages) {
        EXPECT_EQ(MessageLevel(message), TRACE_LEVEL_ERROR) << "the new enable's level applies";
    }
}

struct TraceRequestCase {
    const char* name;
    WMIDPREQUESTCODE code;
};

void PrintTo(const TraceRequestCase& c, std::ostream* os) {
    *os << c.name;
}

class OtherTraceRequestTest : public DriverHostTest, public testing::WithParamInterface<TraceRequestCase> {};

// A control request that is neither enable nor disable must fail with ERROR_INVALID_PARAMETER and
// must not disturb the running session. The session is limited to errors beforehand, so a changed
// level, a lost enable or a changed logger handle would be visible in the messages that follow.
TEST_P(OtherTraceRequestTest, IsRefusedAndKeepsTheEnableState) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(m_host.EnableTrace(TRACE_LEVEL_ERROR, TRACE_FLAG_DRIVER), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(m_host.SendTraceControl(GetParam().code), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(m_host.LastControlBufferSize(), 0u);
    // Only messages written after the refused request count as evidence that the session survived
    // it.
    m_host.ClearTraceMessages();
    ExerciseDevice(m_host);
    auto messages = m_host.TraceMessages();
    // ExerciseDevice sends one unsupported code, so one such message proves that tracing is still
    // on.
    EXPECT_EQ(CountMessages(messages, Key(DriverTrace::IoControlNotSupported)), 1u);
    for (const auto& message : messages) {
        EXPECT_EQ(MessageLevel(message), TRACE_LEVEL_ERROR);
        EXPECT_EQ(message.LoggerHandle, m_host.SessionLoggerHandle());
    }
}

// Event tracing turns a provider on and off with WMI_ENABLE_EVENTS and WMI_DISABLE_EVENTS. The
// codes here are other values of the same enumeration, which a callback receives through the same
// parameter.
INSTANTIATE_TEST_SUITE_P(RequestCodes, OtherTraceRequestTest,
                         testing::Values(TraceRequestCase{"GetAllData", WMI_GET_ALL_DATA},
                                         TraceRequestCase{"GetSingleInstance", WMI_GET_SINGLE_INSTANCE},
                                         TraceRequestCase{"SetSingleInstance", WMI_SET_SINGLE_INSTANCE},
                                         TraceRequestCase{"SetSingleItem", WMI_SET_SINGLE_ITEM},
                                         TraceRequestCase{"EnableCollection", WMI_ENABLE_COLLECTION},
                                         TraceRequestCase{"DisableCollection", WMI_DISABLE_COLLECTION},
                                         TraceRequestCase{"RegInfo", WMI_REGINFO},
                                         TraceRequestCase{"ExecuteMethod", WMI_EXECUTE_METHOD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverHostTest, RegistersTheControlGuidOnce) {
    // This has to be set before the driver loads, because the enable is delivered while the driver
    // is registering its provider.
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    EXPECT_TRUE(m_host.TraceProviderRegistered());
    const GUID controlGuid = GuidFromText(L"{F9EB5C3A-C292-4C69-8B52-CCF043C25AB0}");
    // GUIDs are compared as text so that a failure prints both values in readable form.
    EXPECT_EQ(GuidText(m_host.TraceControlGuid()), GuidText(controlGuid));
    auto registrations = m_host.TraceGuidRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(GuidText(registrations[0]), GuidText(controlGuid));
    auto messages = m_host.TraceMessages();
    // No device is added in this test, so nothing after the entry message has a reason to trace.
    ASSERT_EQ(messages.size(), 1u) << "enabled during registration: message 10 follows";
    EXPECT_TRUE(IsMessage(messages[0], Key(DriverTrace::DriverEntryStarted)));
}

// Cleanup writes its last message, unregisters the provider and leaves tracing off for good.
// Running it again must not unregister twice, and requests must still be answered without a
// provider.
TEST_F(DriverHostTest, SecondTraceCleanupDoesNothingAndNothingIsWrittenAfterIt) {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER), static_cast<ULONG>(ERROR_SUCCESS));
    m_host.ClearTraceMessages();

    // The message has to be written before the provider is unregistered, because afterwards there
    // is no session to receive it.
    m_host.RunDriverObjectCleanup();
    auto messages = m_host.TraceMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(IsMessage(messages[0], Key(DriverTrace::DriverCleanupStarted)));
    ASSERT_EQ(m_host.Unregistrations().size(), 1u);
    EXPECT_FALSE(m_host.TraceProviderRegistered());

    m_host.ClearTraceMessages();
    m_host.RunDriverObjectCleanup();
    EXPECT_EQ(m_host.Unregistrations().size(), 1u) << "no second unregistration";
    // These requests would write both errors and information under the verbose session enabled
    // above, so an empty capture shows that cleanup cleared the enable state.
    ExerciseDevice(m_host);
    EXPECT_EQ(Query(4).Status, STATUS_SUCCESS) << "the driver works on untraced";
    EXPECT_TRUE(m_host.TraceMessages().empty()) << DecodedTrace(m_host.TraceMessages());
    EXPECT_EQ(m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER), umdfhost::ProviderNotRegisteredError);
}

// When the driver object cannot be created, its cleanup callback never runs, so the entry routine
// itself has to undo the trace registration. A provider left registered would keep a callback into
// a module that may be unloaded.
TEST_F(DriverHostTest, FailedDriverCreateWritesOnlyMessage10AndUnregistersBeforeReturning) {
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    m_host.InjectFailure(umdfhost::FrameworkCall::WdfDriverCreate, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_host.LoadDriver(DriverPath()), STATUS_INSUFFICIENT_RESOURCES);

    auto messages = m_host.TraceMessages();
    ASSERT_EQ(messages.size(), 1u) << DecodedTrace(messages);
    EXPECT_TRUE(IsMessage(messages[0], Key(DriverTrace::DriverEntryStarted)));
    EXPECT_FALSE(m_host.TraceProviderRegistered());
    ASSERT_EQ(m_host.Unregistrations().size(), 1u);
    auto journal = m_host.Journal();
    // The journal settles when the unregistration happened. The count above shows only that it
    // happened, not that it came before the entry routine returned.
    size_t unregistered = JournalFind(journal, "UnregisterTraceGuids");
    size_t returned = JournalFind(journal, "FxDriverEntryUm returned");
    ASSERT_NE(unregistered, std::string::npos);
    EXPECT_LT(unregistered, returned);
    // The failed create left no driver object behind, so the unregistration cannot have come from
    // the object's cleanup callback.
    EXPECT_EQ(JournalFind(journal, "EvtCleanupCallback(driver)"), std::string::npos);
}

// Tracing is optional for the driver: a refused registration must not fail the load, the start or
// a query.
TEST_F(DriverHostTest, FailedRegistrationLeavesTheDriverWorkingAndSilent) {
    m_host.FailTraceRegistration(ERROR_ACCESS_DENIED);
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    EXPECT_FALSE(m_host.TraceProviderRegistered());
    EXPECT_EQ(m_host.EnableTrace(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER), umdfhost::ProviderNotRegisteredError);
    EXPECT_EQ(Query(4).Status, STATUS_SUCCESS);
    // Unloading passes through trace cleanup as well. It must notice that registration never
    // succeeded and skip the unregistration.
    m_host.UnloadDriver();
    EXPECT_TRUE(m_host.TraceMessages().empty());
    EXPECT_TRUE(m_host.Unregistrations().empty()) << "nothing to unregister";
}

// The message GUIDs of the two modules, as published.
const wchar_t DriverMessageGuidText[] = L"{2FC879E5-95F5-3269-CF06-41514C9DDE91}";
const wchar_t HWDeviceMessageGuidText[] = L"{C01937C9-192C-3044-6060-21C80F30CEDF}";

// "Driver 12", "HWDevice 13": a message as the timeline below names it, by its message GUID.
std::string MessageName(const CapturedTraceMessage& message) {
    // A GUID that matches neither module leaves this value in place, so the timeline would show a
    // name such as "unknown 10" and fail the comparison.
    std::string module = "unknown";
    if (IsEqualGUID(message.MessageGuid, GuidFromText(DriverMessageGuidText))) {
        module = "Driver";
    } else if (IsEqualGUID(message.MessageGuid, GuidFromText(HWDeviceMessageGuidText))) {
        module = "HWDevice";
    }
    return module + " " + std::to_string(message.Number);
}

// The journal holds callbacks and framework calls, while messages arrive through the listener.
// Merging the two pins the position of each message relative to the calls around it, over one
// complete run from load to unload.
TEST_F(DriverHostTest, EachRoutineTracesAndCallsTheFrameworkInItsOrder) {
    // Each message with the number of journal entries before it, so that
    // messages and framework calls merge into one timeline.
    std::mutex tracesLock;
    std::vector<std::pair<size_t, std::string>> traces;
    m_host.SetTraceListener([&](const CapturedTraceMessage& message) {
        // The position is read before the lock is taken, so tracesLock covers only the vector and
        // is not held during the call into the host.
        size_t position = m_host.Journal().size();
        std::lock_guard<std::mutex> lock(tracesLock);
        traces.emplace_back(position, "trace " + MessageName(message));
    });
    // The listener is already in place and the enable arrives during registration, so the very
    // first message is captured too.
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(Query(4).Status, STATUS_SUCCESS);
    // The journal is read after the unload, so D0 exit, removal and driver cleanup are part of the
    // timeline.
    m_host.UnloadDriver();

    auto journal = m_host.Journal();
    std::vector<std::string> timeline;
    auto trace = traces.begin();
    // The loop runs one step past the last entry to pick up messages that followed it. For
    // example, "trace Driver 10" was recorded with position 3, after FxDriverEntryUm, VersionBind
    // and RegisterTraceGuidsW, so it is placed just before entry 3, WdfDriverCreate.
    for (size_t i = 0; i <= journal.size(); ++i) {
        // Positions grow as the journal grows, so one pass over the messages is enough. Messages
        // with the same position keep their order of arrival, as with HWDevice 13, HWDevice 15 and
        // Driver 25 between two framework calls.
        for (; trace != traces.end() && trace->first == i; ++trace) {
            timeline.push_back(trace->second);
        }
        if (i < journal.size()) {
            timeline.push_back(journal[i]);
        }
    }
    // ElementsAre demands the whole sequence, so an added, missing or moved call or message fails
    // the test. A deliberate change to the driver's order has to be made here as well.
    EXPECT_THAT(timeline,
                ElementsAre("FxDriverEntryUm", "VersionBind", "RegisterTraceGuidsW", "trace Driver 10",
                            "WdfDriverCreate", "FxDriverEntryUm returned",
                            "EvtDriverDeviceAdd", "trace Driver 12", "WdfDeviceInitSetPnpPowerEventCallbacks",
                            "WdfDeviceCreate", "WdfIoQueueCreate", "WdfDeviceConfigureRequestDispatching",
                            "trace Driver 18", "WdfDeviceAssignS0IdleSettings", "trace Driver 20",
                            "WdfDeviceCreateDeviceInterface", "trace HWDevice 10", "WdfObjectAllocateContext",
                            "trace HWDevice 12", "trace Driver 17",
                            "EvtDeviceD0Entry",
                            "EvtIoDeviceControl", "trace Driver 21", "WdfIoQueueGetDevice",
                            "WdfRequestRetrieveOutputBuffer", "trace HWDevice 13", "trace HWDevice 15",
                            "trace Driver 25", "WdfRequestCompleteWithInformation",
                            "EvtDeviceD0Exit", "RemoveDevice",
                            "EvtCleanupCallback(driver)", "trace Driver 11", "UnregisterTraceGuids"));
}

TEST(TraceFormats, EveryFormatFitsItsShapeAndNamesAUniqueMessage) {
    // Numbers are unique only within a module, so the key needs both parts.
    std::set<std::pair<std::wstring, USHORT>> seen;
    for (const MESSAGE_ROW& format : MessageRows()) {
        EXPECT_TRUE(seen.insert({format.Module, format.Number}).second) << "duplicate " << format.Number;
        EXPECT_TRUE(format.Level == TRACE_LEVEL_ERROR || format.Level == TRACE_LEVEL_INFORMATION);
        std::set<wchar_t> placeholders;
        for (PCWSTR p = format.Text; *p != L'\0'; ++p) {
            if (p[0] == L'{') {
                // A brace in the text must open a one-digit placeholder, which rules out literal
                // braces and limits a format to ten arguments. If the text ends right after the
                // brace, the first comparison fails and p[2] is not read.
                ASSERT_TRUE(p[1] >= L'0' && p[1] <= L'9' && p[2] == L'}') << "message " << format.Number;
                placeholders.insert(p[1]);
            }
        }
        size_t count = TraceArgCount(format.Shape);
        // The set holds distinct placeholders. Together with the range check below, its size
        // proves that the indices are exactly 0 to count - 1. With three arguments, {0}, {1} and
        // {3} have the right count but fail on the 3.
        EXPECT_EQ(placeholders.size(), count) << "message " << format.Number << " uses each argument once";
        for (wchar_t placeholder : placeholders) {
            EXPECT_LT(static_cast<size_t>(placeholder - L'0'), count) << "message " << format.Number;
        }
    }
}

// The expected side of the table comparison. Rows point at GUIDs owned by the test, which must
// outlive them.
struct MessageRow {
    const GUID* MessageGuid;
    USHORT Number;
    UCHAR Level;
    TraceArgs Shape;
};

// The expected table is written out by hand, so a changed level, number or argument shape in the
// shared table is caught instead of being compared with itself.
TEST(TraceFormats, MatchTheDriversMessageTables) {
    const GUID driver = GuidFromText(DriverMessageGuidText);
    const GUID hwDevice = GuidFromText(HWDeviceMessageGuidText);
    const GUID* d = &driver;
    const GUID* h = &hwDevice;
    const UCHAR info = TRACE_LEVEL_INFORMATION;
    const UCHAR error = TRACE_LEVEL_ERROR;
    const std::vector<MessageRow> rows = {
        {d, 10, info, TraceArgs::None},         {d, 11, info, TraceArgs::None},
        {d, 12, info, TraceArgs::None},         {d, 13, error, TraceArgs::Value},
        {d, 14, error, TraceArgs::Value},       {d, 15, error, TraceArgs::Value},
        {d, 16, error, TraceArgs::Value},       {d, 17, info, TraceArgs::None},
        {d, 18, info, TraceArgs::None},         {d, 19, error, TraceArgs::Value},
        {d, 20, info, TraceArgs::None},         {d, 21, info, TraceArgs::None},
        {d, 22, error, TraceArgs::ValueAndHandle}, {d, 23, error, TraceArgs::ThreeValues},
        {d, 24, error, TraceArgs::Value},       {d, 25, info, TraceArgs::None},
        {h, 10, info, TraceArgs::None},         {h, 11, error, TraceArgs::Value},
        {h, 12, info, TraceArgs::None},         {h, 13, info, TraceArgs::None},
        {h, 14, error, TraceArgs::None},        {h, 15, info, TraceArgs::None},
    };
    // Equal sizes, 22 rows on each side, catch an extra row in the table. The loop catches a
    // missing or different one.
    ASSERT_EQ(MessageRows().size(), rows.size());
    for (const MessageRow& row : rows) {
        const MESSAGE_ROW* format = FindMessageRow(*row.MessageGuid, row.Number);
        ASSERT_NE(format, nullptr) << "message " << row.Number;
        EXPECT_EQ(format->Level, row.Level) << "message " << row.Number;
        EXPECT_EQ(format->Shape, row.Shape) << "message " << row.Number;
    }
}

// The bytes are copied in memory order, as a trace argument carries them. On a little-endian
// machine 0x90006400 becomes 00 64 00 90.
std::vector<BYTE> Bytes(ULONG value) {
    auto p = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(p, p + sizeof(value));
}

// The overload decides the argument's size, so callers spell out ULONG or ULONG64 to get four or
// eight bytes.
std::vector<BYTE> Bytes(ULONG64 value) {
    auto p = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(p, p + sizeof(value));
}

TEST(TraceFormats, DecodedMessagesReadAsSentences) {
    // The sentence shows the second argument before the first: 0x90006401 is printed ahead of
    // 0x90006400. This proves that the decoder places arguments by their index and not by their
    // order in the text.
    CapturedTraceMessage message = {1, 0x2B, GuidFromText(DriverMessageGuidText), 23,
                                    {Bytes(ULONG{0x90006400}), Bytes(ULONG{0x90006401}), Bytes(ULONG{0xC00000BB})}};
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(message)),
              "Driver 23 error: QueueIoDeviceControl: control code 0x90006401 is not 0x90006400, completing with "
              "status 0xC00000BB");
    // Two arguments are left for a format that needs three. The decoder must say so instead of
    // printing a partial sentence.
    message.Args.pop_back();
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(message)), "Driver 23 error: arguments do not fit the message format");
    message.Number = 99;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(message)).rfind("unknown message 99 of {2FC879E5-", 0), 0u);
    // A handle is an eight-byte argument and is printed as sixteen digits without 0x, unlike the
    // four-byte code beside it.
    message = {1, 0x2B, GuidFromText(DriverMessageGuidText), 22,
               {Bytes(ULONG{0x90006400}), Bytes(ULONG64{0x00000123456789AB})}};
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(message)),
              "Driver 22 error: QueueIoDeviceControl: DeviceInitialized is clear (expected code 0x90006400, queue "
              "00000123456789AB)");
    message = {1, 0x2B, GuidFromText(HWDeviceMessageGuidText), 14, {}};
    EXPECT_EQ(Narrow(DriverTraceFormats().Decode(message)), "HWDevice 14 error: HWDeviceQuery: DevicePoweredOn is clear");
}

// The text a decoder should show for a row with these arguments: {n} as
// eight hexadecimal digits after 0x, a handle as sixteen.
std::wstring ExpectedText(const MESSAGE_ROW& row, const std::vector<std::vector<BYTE>>& args) {
    // The text is built from the row without using the decoder, so the two can be compared as
    // independent results.
    std::wstring text;
    for (PCWSTR p = row.Text; *p != L'\0'; ++p) {
        if (p[0] == L'{' && p[1] >= L'0' && p[1] <= L'9' && p[2] == L'}') {
            // at() throws if the row names an argument that was not supplied, instead of reading
            // past the end.
            const std::vector<BYTE>& arg = args.at(static_cast<size_t>(p[1] - L'0'));
            ULONG64 value = 0;
            // A four-byte argument fills only the low half on a little-endian machine. The zero
            // initial value supplies the rest, so one ULONG64 serves both sizes.
            memcpy(&value, arg.data(), arg.size());
            WCHAR formatted[32];
            if (arg.size() == sizeof(ULONG)) {
                swprintf(formatted, ARRAYSIZE(formatted), L"0x%08llX", value);
            } else {
                swprintf(formatted, ARRAYSIZE(formatted), L"%016llX", value);
            }
            text += formatted;
            // Together with the loop's own increment this skips the three characters of the
            // placeholder.
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}

// The generated formats and the message table describe the same messages separately. Each row is
// looked up in the generated set and both sides format the same arguments, so a drift in text,
// level or argument type shows up.
TEST(GeneratedTraceFormats, CarryEveryRowOfTheMessageTable) {
    const umdfhost::CTraceFormats& formats = DriverTraceFormats();
    EXPECT_EQ(formats.Messages().size(), MessageRows().size());
    for (const MESSAGE_ROW& row : MessageRows()) {
        std::string name = Narrow(row.Module) + " " + std::to_string(row.Number);
        const umdfhost::TmfMessage* format = formats.Find(*row.MessageGuid, row.Number);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->Provider, L"fpcompanion") << name;
        EXPECT_EQ(format->Module, row.Module) << name;
        EXPECT_EQ(format->Level, row.Level) << name;
        std::vector<std::vector<BYTE>> args;
        // The row's shape decides how many arguments are made and how large each one is. A row
        // with three values gets 0xA0B0C0D0, 0xA0B0C0D1 and 0xA0B0C0D2.
        for (size_t i = 0; i < TraceArgCount(row.Shape); ++i) {
            // Distinct values, so that a swapped argument shows.
            args.push_back(TraceArgSize(row.Shape, i) == sizeof(ULONG) ? Bytes(ULONG{0xA0B0C0D0u + ULONG(i)})
                                                                        : Bytes(ULONG64{0x0000123456789AB0u + i}));
        }
        EXPECT_EQ(Narrow(formats.FormatText(*format, args)), Narrow(ExpectedText(row, args))) << name;
    }
}

// Messages written by the running driver, and not arguments made up by a test, go through the
// generated formats here, over a run that includes successful and failing requests.
TEST_F(DriverHostTest, ACapturedTraceDecodesWithTheGeneratedFormats) {
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ExerciseDevice(m_host);
    m_host.UnloadDriver();

    std::vector<std::string> lines;
    for (const CapturedTraceMessage& message : m_host.TraceMessages()) {
        lines.push_back(Narrow(DriverTraceFormats().Decode(message)));
        // Decode reports a problem in the text it returns, so the two phrases it uses for an
        // unknown message and for unsuitable arguments are searched for.
        EXPECT_EQ(lines.back().find("unknown message"), std::string::npos) << lines.back();
        EXPECT_EQ(lines.back().find("do not fit"), std::string::npos) << lines.back();
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Driver 10 info: DriverEntry: tracing started, creating the driver object");
    EXPECT_EQ(lines.back(), "Driver 11 info: DriverContextCleanup: driver object cleaned up, tracing stops");
    // This line comes from the query with a 2-byte buffer; 0xC0000023 is STATUS_BUFFER_TOO_SMALL.
    EXPECT_THAT(lines, testing::Contains("Driver 24 error: QueueIoDeviceControl: WdfRequestRetrieveOutputBuffer "
                                         "failed with status 0xC0000023"));
    // This line comes from the unsupported code; 0xC00000BB is STATUS_NOT_SUPPORTED.
    EXPECT_THAT(lines, testing::Contains("Driver 23 error: QueueIoDeviceControl: control code 0x90006401 is not "
                                         "0x90006400, completing with status 0xC00000BB"));
    EXPECT_THAT(lines, testing::Contains("HWDevice 15 info: HWDeviceQuery: done"));
}

}  // namespace
