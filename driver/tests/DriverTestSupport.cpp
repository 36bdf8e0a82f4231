#include "DriverTestSupport.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

bool IsMessage(const umdfhost::CapturedTraceMessage& message, MessageKey key) {
    return IsEqualGUID(message.MessageGuid, *key.MessageGuid) && message.Number == key.Number;
}

size_t CountMessages(const std::vector<umdfhost::CapturedTraceMessage>& messages, MessageKey key) {
    size_t count = 0;
    for (const auto& message : messages) {
        count += IsMessage(message, key) ? 1 : 0;
    }
    return count;
}

const umdfhost::CapturedTraceMessage* FindMessage(const std::vector<umdfhost::CapturedTraceMessage>& messages,
                                                  MessageKey key) {
    for (const auto& message : messages) {
        if (IsMessage(message, key)) {
            return &message;
        }
    }
    return nullptr;
}

const umdfhost::CTraceFormats& DriverTraceFormats() {
    static const umdfhost::CTraceFormats formats = [] {
        umdfhost::CTraceFormats loaded;
        std::wstring error;
        EXPECT_TRUE(loaded.LoadFolder(TraceFormatFolder(), &error)) << Narrow(error);
        return loaded;
    }();
    return formats;
}

GUID GuidFromText(PCWSTR text) {
    GUID guid = {};
    EXPECT_EQ(IIDFromString(text, &guid), S_OK) << Narrow(text);
    return guid;
}

std::string GuidText(const GUID& g) {
    char text[40];
    snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

UCHAR MessageLevel(const umdfhost::CapturedTraceMessage& message) {
    const MESSAGE_ROW* row = FindMessageRow(message.MessageGuid, message.Number);
    return row != nullptr ? row->Level : 0;
}

ULONG ArgAsUlong(const std::vector<BYTE>& arg) {
    ULONG value = 0;
    EXPECT_EQ(arg.size(), sizeof(value));
    memcpy(&value, arg.data(), std::min(arg.size(), sizeof(value)));
    return value;
}

ULONG64 ArgAsUlong64(const std::vector<BYTE>& arg) {
    ULONG64 value = 0;
    EXPECT_EQ(arg.size(), sizeof(value));
    memcpy(&value, arg.data(), std::min(arg.size(), sizeof(value)));
    return value;
}

std::string DecodedTrace(const std::vector<umdfhost::CapturedTraceMessage>& messages) {
    std::string text;
    for (const auto& message : messages) {
        text += Narrow(DriverTraceFormats().Decode(message)) + "\n";
    }
    return text;
}

size_t JournalFind(const std::vector<std::string>& journal, const std::string& entry, size_t from) {
    for (size_t i = journal.size(); i-- > from;) {
        if (journal[i] == entry) {
            return i;
        }
    }
    return std::string::npos;
}

void DriverHostTest::TearDown() {
    // Whatever the test did, the driver never misused the framework.
    EXPECT_TRUE(m_host.VerifierFailures().empty()) << m_host.VerifierFailures().front();
    m_host.UnloadDriver();
}

void DriverHostTest::LoadDriver() {
    ASSERT_EQ(m_host.LoadDriver(DriverPath()), STATUS_SUCCESS);
}

void DriverHostTest::StartDevice() {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    ASSERT_EQ(m_host.AddDevice(), STATUS_SUCCESS);
    m_host.PowerUp();
    ASSERT_TRUE(m_host.DeviceInD0());
}

umdfhost::IoControlResult DriverHostTest::Query(size_t outputLength, std::vector<BYTE> input) {
    return m_host.SendIoControl({IOCTL_HWDEVICE_QUERY, std::move(input), outputLength});
}

PHWDevice_CONTEXT DriverHostTest::HWDeviceContext() const {
    return static_cast<PHWDevice_CONTEXT>(m_host.DeviceContext("HWDevice_CONTEXT"));
}

PFDO_DATA DriverHostTest::FdoData() const {
    return static_cast<PFDO_DATA>(m_host.DeviceContext("FDO_DATA"));
}
