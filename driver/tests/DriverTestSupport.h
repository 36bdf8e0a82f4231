// What the driver's tests share: the driver's path, a fixture with a
// simulated host, and helpers to find trace messages by their identities.
#pragma once

#include "MessageTable.h"

#include <Driver.h>
#include <HWDevice.h>
#include <Public.h>
#include <TraceDecoder.h>
#include <UmdfHost.h>

#include <ChildProcess.h>
#include <DriverPackage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::wstring DriverPath() { return fptest::DriverPackageDirectory() + L"fpcompanion.dll"; }
// The trace message format files the build writes beside the driver.
inline std::wstring TraceFormatFolder() { return fptest::DriverPackageDirectory() + L"tmf"; }
// The driver's trace message formats, read once from TraceFormatFolder();
// a test that uses them fails if they do not load.
const umdfhost::CTraceFormats& DriverTraceFormats();

// A GUID written in its registry form, "{xxxxxxxx-xxxx-...}".
GUID GuidFromText(PCWSTR text);
std::string GuidText(const GUID& guid);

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
// The level the driver's message table gives the message (0 if it has no row).
UCHAR MessageLevel(const umdfhost::CapturedTraceMessage& message);
ULONG ArgAsUlong(const std::vector<BYTE>& arg);
ULONG64 ArgAsUlong64(const std::vector<BYTE>& arg);
// The messages decoded with the driver's trace message format files, a line each.
std::string DecodedTrace(const std::vector<umdfhost::CapturedTraceMessage>& messages);
std::string Narrow(const std::wstring& text);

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
