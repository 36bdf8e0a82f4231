// What our scripted stand-ins for outside systems (the biometric framework,
// the firmware's WMI provider) share: where a stand-in finds its script and
// journal, how it reads the script and how it writes the journal.
#pragma once

#include <windows.h>

#include <string>

namespace fpsim {

// How one stand-in is told its script and journal: two environment
// variables, else two REG_SZ values of one HKLM key (64-bit view).
struct ChannelNames {
    const wchar_t* scriptEnvironment;
    const wchar_t* journalEnvironment;
    const wchar_t* registryKey;
    const wchar_t* scriptValue;
    const wchar_t* journalValue;
};

// The environment variable if set and non-empty, else the registry value,
// else empty. Looked up anew at every call, so that a test can point a
// long-running process at another script.
std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryKey,
                            const wchar_t* registryValueName);
std::wstring ConfiguredScriptPath(const ChannelNames& names);
std::wstring ConfiguredJournalPath(const ChannelNames& names);

// Appends one line to the configured journal, if any. Each line goes out in
// one append so that lines of several processes never interleave.
void AppendToJournal(const ChannelNames& names, const std::string& line);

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

// One journal line: the function name, then "key=value" tokens.
class JournalLine {
public:
    explicit JournalLine(const char* name) : m_text(name) {}
    JournalLine& Add(const char* key, const std::string& value);
    JournalLine& Add(const char* key, unsigned long long value);
    JournalLine& AddHex(const char* key, unsigned long value);
    JournalLine& AddHr(HRESULT hr);
    JournalLine& AddBytes(const char* key, const void* bytes, size_t size);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace fpsim
