// Where the simulation finds its script and journal, and how it writes the
// journal.
#pragma once

#include <windows.h>

#include <string>

namespace winbiosim {

// The environment variable if set and non-empty, else the registry value
// (HKLM, 64-bit view), else empty. Looked up anew at every call, so that a
// test can point a long-running service at another script.
std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryValueName);

// Appends one line to the configured journal, if any. Each line goes out in
// one append so that lines of several processes never interleave.
void AppendToJournal(const std::string& line);

std::string Narrow(const std::wstring& text);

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

}  // namespace winbiosim
