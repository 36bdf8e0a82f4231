// What the driver's tests share: the driver's path, a fixture with a
// simulated host, and helpers to find trace messages by their identities.
#pragma once

#include <Driver.h>
#include <HWDevice.h>
#include <Public.h>
#include <TraceDecoder.h>
#include <UmdfHost.h>

#include <ChildProcess.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::wstring DriverPath() { return fptest::BinDirectory() + L"fpcompanion.dll"; }

struct MessageKey {
    const GUID* MessageGuid;
    USHORT Number;
};

template <TraceArgs Shape>
MessageKey Key(TRACE_MESSAGE_ID<Shape> id) {
    return {id.MessageGuid, id.Number};
}

bool IsMessage(const umdfhost::CapturedTraceMessage& message, MessageKey key);
size_t CountMessages(const std::vector<umdfhost::CapturedTraceMessage>& messages, MessageKey key);
const umdfhost::CapturedTraceMessage* FindMessage(const std::vector<umdfhost::CapturedTraceMessage>& messages,
                                                  MessageKey key);
// The level the message's format gives it (0 if it has no format).
UCHAR MessageLevel(const umdfhost::CapturedTraceMessage& message);
ULONG ArgAsUlong(const std::vector<BYTE>& arg);
ULONG64 ArgAsUlong64(const std::vector<BYTE>& arg);
std::string DecodedTrace(const std::vector<umdfhost::CapturedTraceMessage>& messages);

// Position of the last journal entry equal to 'entry' at or after 'from', or npos.
size_t JournalFind(const std::vector<std::string>& journal, const std::string& entry, size_t from = 0);

class DriverHostTest : public testing::Test {
protected:
    void TearDown() override;

    void LoadDriver();
    // Loads the driver, adds its device and starts it in D0.
    void StartDevice();
    umdfhost::IoControlResult Query(size_t outputLength, std::vector<BYTE> input = {});

    PHWDevice_CONTEXT HWDeviceContext() const;
    PFDO_DATA FdoData() const;

    umdfhost::CUmdfHost m_host;
};
