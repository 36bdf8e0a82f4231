#include "Environment.h"

#include "WinBioSim.h"

#include <wil/resource.h>

#include <cstdio>
#include <vector>

namespace winbiosim {

std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryValueName) {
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
    if (RegGetValueW(HKEY_LOCAL_MACHINE, WINBIOSIM_REGISTRY_KEY, registryValueName,
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, WINBIOSIM_REGISTRY_KEY, registryValueName,
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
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

void AppendToJournal(const std::string& line) {
    std::wstring path = ConfiguredPath(WINBIOSIM_JOURNAL_ENV, WINBIOSIM_JOURNAL_VALUE);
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

}  // namespace winbiosim
