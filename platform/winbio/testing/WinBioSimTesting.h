// Test-side helpers for the simulated biometric framework: give a test (and
// the processes it starts, or a service under the service control manager)
// a script, read back the journal, and drive the blocking events.
#pragma once

#include <windows.h>

#include <wil/resource.h>

#include <string>
#include <vector>

#include "WinBioSim.h"

namespace winbiosim {

// How the framework in the other processes learns the script and journal.
enum class Channel {
    // FP_WINBIO_SCRIPT / FP_WINBIO_JOURNAL in this process, inherited by the
    // processes it starts.
    Environment,
    // The WinBioSim registry values, for a service started by the service
    // control manager. Global to the Wine prefix: a test that uses it needs a
    // CTest RESOURCE_LOCK shared with every other user of the registry channel.
    Registry,
};

// Tokens that a journal line must all hold, each as a whole space-separated
// token, e.g. {"WinBioOpenSession", "flags=2", HrToken(S_OK)}.
using Tokens = std::vector<std::string>;

std::string HrToken(HRESULT hr);                                       // "hr=0x80098002"
std::string CodeToken(ULONG controlCode);                              // "code=0x442408"
std::string BytesToken(const char* key, const void* bytes, size_t size);  // "send=01010000", "-" when empty
std::string HexBytes(const void* bytes, size_t size);
bool LineHas(const std::string& line, const Tokens& tokens);

// A script file and a journal file in a private temporary folder, announced
// through the chosen channel for as long as the object lives. Until
// SetScript is called the script is "use default".
class ScriptedFramework {
public:
    explicit ScriptedFramework(Channel channel = Channel::Environment);
    ~ScriptedFramework();
    ScriptedFramework(const ScriptedFramework&) = delete;
    ScriptedFramework& operator=(const ScriptedFramework&) = delete;

    // False when the files or the channel could not be set up.
    bool Ready() const { return m_ready; }

    // Replaces the script in one step; the next simulated call in any
    // process loads it and starts from its state.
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

// The two named events of "block <function> <name>". The name is made
// unique (base, process id, counter) so that parallel tests never share
// events; put Name() into the script. Create the object before the call is
// made: the events live as long as some process holds them.
class BlockPoint {
public:
    explicit BlockPoint(const std::string& base = "block");
    const std::string& Name() const { return m_name; }
    bool Ready() const { return m_entered && m_release; }
    // Waits until a call reached the block.
    bool WaitEntered(DWORD timeoutMs = 10000) const;
    bool Entered() const { return WaitEntered(0); }
    // Lets every call waiting on this block (and every later one) go on.
    void Release() const;

private:
    std::string m_name;
    wil::unique_handle m_entered;
    wil::unique_handle m_release;
};

// Checks a script text with the framework's own parser: S_OK, or
// WINBIOSIM_E_BAD_SCRIPT with "<path>:<line>: ..." in message. The text is
// written to a temporary file whose path goes to path when given.
HRESULT CheckScriptText(const std::string& text, std::wstring& message, std::wstring* path = nullptr);

}  // namespace winbiosim
