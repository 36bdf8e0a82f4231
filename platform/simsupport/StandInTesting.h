// Test-side helpers shared by our scripted stand-ins: a script and a journal
// in a private temporary folder, announced to the stand-in in this process,
// in the processes it starts, or (through the registry) in a service, and
// the journal read back line by line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "StandIn.h"

namespace fpsim {

// How the stand-in in the other processes learns the script and journal.
enum class Channel {
    // The environment variables in this process, inherited by the processes
    // it starts.
    Environment,
    // The registry values, for a service started by the service control
    // manager. Global to the Wine prefix: a test that uses it needs a CTest
    // RESOURCE_LOCK shared with every other user of that stand-in's registry
    // channel.
    Registry,
};

// Tokens that a journal line must all hold, each as a whole space-separated
// token, e.g. {"WinBioOpenSession", "flags=2", HrToken(S_OK)}.
using Tokens = std::vector<std::string>;

std::string HrToken(HRESULT hr);  // "hr=0x80098002"
std::string HexBytes(const void* bytes, size_t size);
bool LineHas(const std::string& line, const Tokens& tokens);

// A new folder under the temporary folder, "<prefix>-<pid>-<n>"; empty on
// failure.
std::wstring NewTemporaryFolder(const wchar_t* prefix);
// Written beside and moved over, so that a reader sees the old or the new
// content, never half of it.
bool WriteWholeFile(const std::wstring& path, const std::string& text);
std::string ReadWholeFile(const std::wstring& path);

class ScriptFiles {
public:
    ScriptFiles(const ChannelNames& names, Channel channel, const wchar_t* folderPrefix,
                const std::string& initialScript);
    ~ScriptFiles();
    ScriptFiles(const ScriptFiles&) = delete;
    ScriptFiles& operator=(const ScriptFiles&) = delete;

    // False when the files or the channel could not be set up.
    bool Ready() const { return m_ready; }

    // Replaces the script in one step.
    bool SetScript(const std::string& text);

    const std::wstring& ScriptPath() const { return m_scriptPath; }
    const std::wstring& JournalPath() const { return m_journalPath; }

    std::vector<std::string> Journal() const;
    std::vector<std::string> Find(const Tokens& tokens) const;
    size_t Count(const Tokens& tokens) const;
    // Polls the journal until at least count lines match, or the time is up.
    bool WaitFor(const Tokens& tokens, size_t count = 1, DWORD timeoutMs = 10000) const;
    void ClearJournal() const;

private:
    struct SavedSetting {
        bool present = false;
        std::wstring value;
    };
    bool Announce();
    void Withdraw();

    ChannelNames m_names;
    Channel m_channel;
    bool m_ready = false;
    std::wstring m_folder;
    std::wstring m_scriptPath;
    std::wstring m_journalPath;
    SavedSetting m_savedScript;
    SavedSetting m_savedJournal;
    SavedSetting m_savedScriptEnvironment;
    SavedSetting m_savedJournalEnvironment;
};

}  // namespace fpsim
