#include "StandIn.h"

#include <wil/resource.h>

#include <cstdio>
#include <vector>

namespace fpsim {

std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryKey,
                            const wchar_t* registryValueName) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetEnvironmentVariableW(environmentName, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            break;
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length);
    }
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, registryKey, registryValueName, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                     nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, registryKey, registryValueName, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                     nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

std::wstring ConfiguredScriptPath(const ChannelNames& names) {
    return ConfiguredPath(names.scriptEnvironment, names.registryKey, names.scriptValue);
}

std::wstring ConfiguredJournalPath(const ChannelNames& names) {
    return ConfiguredPath(names.journalEnvironment, names.registryKey, names.journalValue);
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

void AppendToJournal(const ChannelNames& names, const std::string& line) {
    std::wstring path = ConfiguredJournalPath(names);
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
    m_text += ' ';
    m_text += key;
    m_text += '=';
    m_text += value;
    return *this;
}

JournalLine& JournalLine::Add(const char* key, unsigned long long value) {
    return Add(key, std::to_string(value));
}

JournalLine& JournalLine::AddHex(const char* key, unsigned long value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%lx", value);
    return Add(key, text);
}

JournalLine& JournalLine::AddHr(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(hr));
    return Add("hr", text);
}

JournalLine& JournalLine::AddBytes(const char* key, const void* bytes, size_t size) {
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
