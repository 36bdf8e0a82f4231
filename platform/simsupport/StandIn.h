// What our scripted stand-ins for outside systems (the biometric framework,
// the firmware's WMI provider) share: where a stand-in finds its script and
// journal, how it reads the script and how it writes the journal.
#pragma once

#include <windows.h>

#include <wil/resource.h>

#include <string>

namespace fpsim {

// How one stand-in is told its script and journal: two environment
// variables, else two REG_SZ values of one HKLM key (64-bit view). A third
// variable set to kEnvironmentOnly keeps the registry out of it, so that a
// process told everything by its environment (or nothing: the default
// scenario, no journal) is not slowed by registry lookups.
struct ChannelNames {
    const wchar_t* scriptEnvironment;
    const wchar_t* journalEnvironment;
    const wchar_t* registryKey;
    const wchar_t* scriptValue;
    const wchar_t* journalValue;
    const wchar_t* sourceEnvironment;
};

constexpr wchar_t kEnvironmentOnly[] = L"environment";

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// A script as last read: a reload happens when any of this changes.
struct ScriptIdentity {
    std::wstring path;
    std::string content;
    ULONGLONG lastWrite = 0;
    DWORD readError = 0;
    bool operator==(const ScriptIdentity& other) const {
        return path == other.path && content == other.content && lastWrite == other.lastWrite &&
               readError == other.readError;
    }
};

// Reads the script at path into identity; false (with readError set) when
// the file cannot be read.
bool ReadScript(const std::wstring& path, ScriptIdentity& identity);
// "<path>: cannot read the script (error N)".
std::wstring UnreadableScriptMessage(const ScriptIdentity& identity);

// Appends one line to the journal at path; nothing when path is empty. Each
// line goes out in one append so that lines of several processes never
// interleave.
void AppendToJournalFile(const std::wstring& path, const std::string& line);

// One stand-in's script and journal as configured at this moment. A test may
// point a long-running process at another script or journal at any time, so
// every call looks again; the looks are kept cheap, because the stand-in's
// own cost would otherwise swamp the timings of the code under test:
// - the environment is read every time (it lives in the process);
// - the registry key stays open, and its values are read again only when
//   its last-write time changed;
// - the script is read again only when its path, size or last-write time
//   changed.
// A last-write time too close to the moment of the last read is not
// trusted: a change right after that read may carry the same time (file
// times advance in clock ticks), so such a source is read again until its
// time has settled.
class ConfiguredChannel {
public:
    explicit ConfiguredChannel(const ChannelNames& names) : m_names(names) {}
    ConfiguredChannel(const ConfiguredChannel&) = delete;
    ConfiguredChannel& operator=(const ConfiguredChannel&) = delete;

    // The configured script into identity: identity.path is empty when none
    // is configured. False, with identity.readError set, when the configured
    // file cannot be read. With journal, also the configured journal's path,
    // from the same look (a call's lines then go where it began).
    bool CurrentScript(ScriptIdentity& identity, std::wstring* journal = nullptr);

    // Appends one line to the configured journal, if any.
    void AppendToJournal(const std::string& line);

    // How long a last-write time must lie before the read that saw it for
    // the read to be trusted while that time stays the same.
    static constexpr ULONGLONG kSettleTicks = 2 * 10000000ULL;  // 2 s in FILETIME units

private:
    struct Paths {
        std::wstring script;
        std::wstring journal;
    };
    // The registry's values and what they were read under.
    struct RegistryReading {
        wil::unique_hkey key;
        bool valid = false;
        ULONGLONG lastWrite = 0;
        ULONGLONG readAt = 0;
        Paths paths;
    };
    struct ScriptReading {
        bool valid = false;
        bool readable = false;
        ULONGLONG size = 0;
        ULONGLONG readAt = 0;
        ScriptIdentity identity;
    };

    // Callers hold m_lock.
    Paths CurrentPaths();
    const Paths& RegistryPaths();

    ChannelNames m_names;
    wil::srwlock m_lock;
    RegistryReading m_registry;
    ScriptReading m_script;
};

// One journal line: the function name, then "key=value" tokens.
class JournalLine {
public:
    explicit JournalLine(const char* name) : m_text(name) {}
    // For a line that no journal takes: what is added later costs nothing.
    void Mute() { m_muted = true; }
    JournalLine& Add(const char* key, const std::string& value);
    JournalLine& Add(const char* key, unsigned long long value);
    JournalLine& AddHex(const char* key, unsigned long value);
    JournalLine& AddHr(HRESULT hr);
    JournalLine& AddBytes(const char* key, const void* bytes, size_t size);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    bool m_muted = false;
};

}  // namespace fpsim
