#include "StandIn.h"

#include <wil/resource.h>

#include <cstdio>
#include <vector>

namespace fpsim {

namespace {

// The variable's value; empty when it is unset or empty.
std::wstring EnvironmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length);
    }
}

// A REG_SZ value of an open key; empty when it is missing or not a string.
std::wstring RegistryString(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

// Whether a reading taken at readAt of a source whose last-write time is
// still lastWrite can be trusted: only once that time lies far enough
// before the reading that no later change could share it.
bool Settled(ULONGLONG lastWrite, ULONGLONG readAt) {
    return lastWrite + ConfiguredChannel::kSettleTicks < readAt;
}

}  // namespace

const ConfiguredChannel::Paths& ConfiguredChannel::RegistryPaths() {
    RegistryReading& reading = m_registry;
    FILETIME lastWrite = {};
    // A key deleted since it was opened answers no more: open it again.
    if (reading.key && RegQueryInfoKeyW(reading.key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) {
        reading.key.reset();
    }
    if (!reading.key) {
        reading.valid = false;
        reading.paths = Paths();
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_names.registryKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                          reading.key.put()) != ERROR_SUCCESS ||
            RegQueryInfoKeyW(reading.key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) {
            reading.key.reset();
            return reading.paths;
        }
    }
    if (reading.valid && Ticks(lastWrite) == reading.lastWrite && Settled(reading.lastWrite, reading.readAt)) {
        return reading.paths;
    }
    reading.readAt = Now();
    reading.lastWrite = Ticks(lastWrite);
    reading.paths.script = RegistryString(reading.key.get(), m_names.scriptValue);
    reading.paths.journal = RegistryString(reading.key.get(), m_names.journalValue);
    reading.valid = true;
    return reading.paths;
}

ConfiguredChannel::Paths ConfiguredChannel::CurrentPaths() {
    Paths paths{EnvironmentValue(m_names.scriptEnvironment), EnvironmentValue(m_names.journalEnvironment)};
    if ((paths.script.empty() || paths.journal.empty()) &&
        EnvironmentValue(m_names.sourceEnvironment) != kEnvironmentOnly) {
        const Paths& registry = RegistryPaths();
        if (paths.script.empty()) {
            paths.script = registry.script;
        }
        if (paths.journal.empty()) {
            paths.journal = registry.journal;
        }
    }
    return paths;
}

bool ConfiguredChannel::CurrentScript(ScriptIdentity& identity, std::wstring* journal) {
    auto lock = m_lock.lock_exclusive();
    Paths paths = CurrentPaths();
    if (journal) {
        *journal = std::move(paths.journal);
    }
    const std::wstring& path = paths.script;
    if (path.empty()) {
        identity = ScriptIdentity();
        return true;
    }
    ScriptReading& reading = m_script;
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    const bool stamped = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != FALSE;
    const ULONGLONG lastWrite = Ticks(attributes.ftLastWriteTime);
    const ULONGLONG size = (static_cast<ULONGLONG>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    if (stamped && reading.valid && reading.readable && reading.identity.path == path &&
        reading.identity.lastWrite == lastWrite && reading.size == size && Settled(lastWrite, reading.readAt)) {
        identity = reading.identity;
        return true;
    }
    reading.readAt = Now();
    reading.identity = ScriptIdentity();
    reading.readable = ReadScript(path, reading.identity);
    reading.size = reading.identity.content.size();
    reading.valid = true;
    identity = reading.identity;
    return reading.readable;
}

void ConfiguredChannel::AppendToJournal(const std::string& line) {
    auto lock = m_lock.lock_exclusive();
    const std::wstring path = CurrentPaths().journal;
    lock.reset();
    AppendToJournalFile(path, line);
}

void AppendToJournalFile(const std::wstring& path, const std::string& line) {
    if (path.empty()) {
        return;
    }
    wil::unique_handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return;
    }
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

bool ReadScript(const std::wstring& path, ScriptIdentity& identity) {
    identity.path = path;
    wil::unique_handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        identity.readError = GetLastError();
        return false;
    }
    FILETIME lastWrite = {};
    GetFileTime(file.get(), nullptr, nullptr, &lastWrite);
    identity.lastWrite = (static_cast<ULONGLONG>(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        identity.content.append(chunk, read);
    }
    return true;
}

std::wstring UnreadableScriptMessage(const ScriptIdentity& identity) {
    return identity.path + L": cannot read the script (error " + std::to_wstring(identity.readError) + L")";
}

JournalLine& JournalLine::Add(const char* key, const std::string& value) {
    if (m_muted) {
        return *this;
    }
    m_text += ' ';
    m_text += key;
    m_text += '=';
    m_text += value;
    return *this;
}

JournalLine& JournalLine::Add(const char* key, unsigned long long value) {
    if (m_muted) {
        return *this;
    }
    return Add(key, std::to_string(value));
}

JournalLine& JournalLine::AddHex(const char* key, unsigned long value) {
    if (m_muted) {
        return *this;
    }
    char text[16];
    snprintf(text, sizeof(text), "0x%lx", value);
    return Add(key, text);
}

JournalLine& JournalLine::AddHr(HRESULT hr) {
    if (m_muted) {
        return *this;
    }
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(hr));
    return Add("hr", text);
}

JournalLine& JournalLine::AddBytes(const char* key, const void* bytes, size_t size) {
    if (m_muted) {
        return *this;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    const UCHAR* p = static_cast<const UCHAR*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[p[i] >> 4];
        hex += kDigits[p[i] & 0xF];
    }
    return Add(key, hex.empty() ? std::string("-") : hex);
}

}  // namespace fpsim
