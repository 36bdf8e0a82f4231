// A stand-in's channel as a long-running process sees it: every change of
// the environment, the registry or the script reaches the next call, while
// a script whose size and settled last-write time are unchanged is not read
// again (that is what keeps the stand-ins cheap).
#include <gtest/gtest.h>

#include <windows.h>

#include <wil/resource.h>

#include <string>

#include "StandIn.h"
#include "StandInTesting.h"

namespace {

using fpsim::ConfiguredChannel;
using fpsim::ScriptIdentity;

// Names of this test's own: a registry key of this process, so that test
// programs running at once never share it.
class ChannelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = L"SOFTWARE\\FingerprintMaintenance\\ChannelTest-" + std::to_wstring(GetCurrentProcessId());
        m_names = {L"FP_CHANNELTEST_SCRIPT", L"FP_CHANNELTEST_JOURNAL", m_key.c_str(),
                   L"Script",                L"Journal",                L"FP_CHANNELTEST_SOURCE"};
        m_folder = fpsim::NewTemporaryFolder(L"fpchannel");
        ASSERT_FALSE(m_folder.empty());
        m_script = m_folder + L"\\script.txt";
        m_channel = std::make_unique<ConfiguredChannel>(m_names);
    }
    void TearDown() override {
        for (const wchar_t* name : {m_names.scriptEnvironment, m_names.journalEnvironment, m_names.sourceEnvironment}) {
            SetEnvironmentVariableW(name, nullptr);
        }
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_64KEY, 0);
        DeleteFileW(m_script.c_str());
        DeleteFileW((m_folder + L"\\journal.txt").c_str());
        RemoveDirectoryW(m_folder.c_str());
    }

    void SetRegistryValue(const wchar_t* name, const std::wstring& value) {
        wil::unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    // The script's last-write time set to a given FILETIME count.
    void SetLastWrite(ULONGLONG ticks) {
        wil::unique_handle file(CreateFileW(m_script.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
        FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
    }

    static ULONGLONG NowTicks() {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }

    std::string Content() {
        ScriptIdentity identity;
        EXPECT_TRUE(m_channel->CurrentScript(identity));
        return identity.content;
    }
    std::wstring Path() {
        ScriptIdentity identity;
        m_channel->CurrentScript(identity);
        return identity.path;
    }

    std::wstring m_key;
    fpsim::ChannelNames m_names = {};
    std::wstring m_folder;
    std::wstring m_script;
    std::unique_ptr<ConfiguredChannel> m_channel;
};

TEST_F(ChannelFixture, ScriptRewrittenWithinTheSameClockTickIsSeen) {
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.scriptEnvironment, m_script.c_str()));
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 1\n"));
    const ULONGLONG written = NowTicks();
    SetLastWrite(written);
    EXPECT_EQ(Content(), "unit 1\n");
    // Same size and the very same last-write time, as a rewrite within one
    // tick of the file system's clock leaves it.
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 2\n"));
    SetLastWrite(written);
    EXPECT_EQ(Content(), "unit 2\n");
}

TEST_F(ChannelFixture, ScriptWithSettledTimeIsReadAgainOnlyWhenItsStampChanges) {
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.scriptEnvironment, m_script.c_str()));
    const ULONGLONG longAgo = NowTicks() - 3600ULL * 10000000ULL;
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 1\n"));
    SetLastWrite(longAgo);
    EXPECT_EQ(Content(), "unit 1\n");
    // A change that keeps both the size and the settled time is not looked
    // for: the last reading stands.
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 2\n"));
    SetLastWrite(longAgo);
    EXPECT_EQ(Content(), "unit 1\n");
    // Another time, or another size, is.
    SetLastWrite(longAgo + 1);
    EXPECT_EQ(Content(), "unit 2\n");
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 33\n"));
    SetLastWrite(longAgo + 1);
    EXPECT_EQ(Content(), "unit 33\n");
}

TEST_F(ChannelFixture, UnreadableScriptIsReportedUntilItAppears) {
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.scriptEnvironment, m_script.c_str()));
    ScriptIdentity identity;
    EXPECT_FALSE(m_channel->CurrentScript(identity));
    EXPECT_EQ(identity.path, m_script);
    EXPECT_EQ(identity.readError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(fpsim::WriteWholeFile(m_script, "unit 4\n"));
    EXPECT_EQ(Content(), "unit 4\n");
}

TEST_F(ChannelFixture, RegistryChangesReachTheNextCall) {
    const std::wstring first = m_folder + L"\\first.txt";
    const std::wstring second = m_folder + L"\\second.txt";
    EXPECT_EQ(Path(), L"");
    SetRegistryValue(L"Script", first);
    EXPECT_EQ(Path(), first);
    SetRegistryValue(L"Script", second);
    EXPECT_EQ(Path(), second);
    // Deleted and made again while the channel holds the key open.
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(Path(), L"");
    SetRegistryValue(L"Script", first);
    EXPECT_EQ(Path(), first);
}

TEST_F(ChannelFixture, EnvironmentWinsAndCanLeaveTheRegistryOut) {
    const std::wstring fromRegistry = m_folder + L"\\registry.txt";
    const std::wstring fromEnvironment = m_folder + L"\\environment.txt";
    SetRegistryValue(L"Script", fromRegistry);
    EXPECT_EQ(Path(), fromRegistry);
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.scriptEnvironment, fromEnvironment.c_str()));
    EXPECT_EQ(Path(), fromEnvironment);
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.scriptEnvironment, nullptr));
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.sourceEnvironment, fpsim::kEnvironmentOnly));
    EXPECT_EQ(Path(), L"");
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.sourceEnvironment, L"registry"));
    EXPECT_EQ(Path(), fromRegistry);
}

TEST_F(ChannelFixture, JournalFollowsItsSetting) {
    const std::wstring journal = m_folder + L"\\journal.txt";
    m_channel->AppendToJournal("unseen");
    SetRegistryValue(L"Journal", journal);
    m_channel->AppendToJournal("first");
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.sourceEnvironment, fpsim::kEnvironmentOnly));
    m_channel->AppendToJournal("left out");
    ASSERT_TRUE(SetEnvironmentVariableW(m_names.journalEnvironment, journal.c_str()));
    m_channel->AppendToJournal("second");
    EXPECT_EQ(fpsim::ReadWholeFile(journal), "first\r\nsecond\r\n");
}

}  // namespace
