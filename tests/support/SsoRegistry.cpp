#include "SsoRegistry.h"

#include "ChildProcess.h"
#include "SsoSetting.h"

#include <wil/resource.h>

#include <regex>

namespace ssotest {

namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

// "SOFTWARE", "SOFTWARE\Microsoft", ... up to the whole key path.
std::vector<std::wstring> PathPrefixes() {
    std::vector<std::wstring> prefixes;
    const std::wstring path = kSsoKeyPath;
    for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        prefixes.push_back(path.substr(0, at));
    }
    prefixes.push_back(path);
    return prefixes;
}

bool KeyExistsAt(const std::wstring& path) {
    wil::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kView, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    return true;
}

wil::unique_hkey OpenKey(REGSAM access) {
    wil::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, access | kView, key.put()) != ERROR_SUCCESS) {
        key.release();
    }
    return key;
}

wil::unique_hkey CreateKey() {
    wil::unique_hkey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | kView, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        key.release();
    }
    return key;
}

bool WriteValue(HKEY key, const RegistryValue& value) {
    return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

}  // namespace

std::vector<RegistryValue> SsoRegistryGuard::KeyValues() {
    std::vector<RegistryValue> values;
    wil::unique_hkey key = OpenKey(KEY_READ);
    if (!key) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = ARRAYSIZE(name);
        DWORD type = 0;
        DWORD size = 0;
        if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            break;
        }
        RegistryValue value{name, type, std::vector<BYTE>(size)};
        DWORD read = size;
        if (RegQueryValueExW(key.get(), name, nullptr, nullptr, value.data.data(), &read) == ERROR_SUCCESS) {
            value.data.resize(read);
            values.push_back(value);
        }
    }
    return values;
}

std::optional<RegistryValue> SsoRegistryGuard::Read() {
    for (const RegistryValue& value : KeyValues()) {
        if (_wcsicmp(value.name.c_str(), kSsoValueName) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

bool SsoRegistryGuard::KeyExists() {
    return KeyExistsAt(kSsoKeyPath);
}

SsoRegistryGuard::SsoRegistryGuard() {
    for (const std::wstring& prefix : PathPrefixes()) {
        if (!KeyExistsAt(prefix)) {
            break;
        }
        ++m_existingDepth;
    }
    m_savedValues = KeyValues();
    m_ready = true;
}

SsoRegistryGuard::~SsoRegistryGuard() {
    Restore();
}

bool SsoRegistryGuard::Restore() {
    const std::vector<std::wstring> prefixes = PathPrefixes();
    bool restored = true;
    if (m_existingDepth == prefixes.size()) {
        wil::unique_hkey key = CreateKey();
        if (!key) {
            return false;
        }
        for (const RegistryValue& value : KeyValues()) {
            RegDeleteValueW(key.get(), value.name.c_str());
        }
        for (const RegistryValue& value : m_savedValues) {
            restored = WriteValue(key.get(), value) && restored;
        }
        return restored;
    }
    // Deepest first; a key with subkeys of its own is left alone.
    for (size_t depth = prefixes.size(); depth > m_existingDepth; --depth) {
        const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, prefixes[depth - 1].c_str(), kView, 0);
        restored = (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) && restored;
    }
    return restored;
}

bool SsoRegistryGuard::SetDword(DWORD value) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    return SetRaw(REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(value)));
}

bool SsoRegistryGuard::SetRaw(DWORD type, const std::vector<BYTE>& data) {
    wil::unique_hkey key = CreateKey();
    return key && WriteValue(key.get(), RegistryValue{kSsoValueName, type, data});
}

bool SsoRegistryGuard::RemoveValue() {
    wil::unique_hkey key = CreateKey();
    if (!key) {
        return false;
    }
    const LSTATUS status = RegDeleteValueW(key.get(), kSsoValueName);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool SsoRegistryGuard::RemoveKey() {
    const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, kView, 0);
    return (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) && !KeyExists();
}

namespace {

std::wstring RegExeKey() {
    return L"\"HKLM\\" + std::wstring(kSsoKeyPath) + L"\"";
}

}  // namespace

std::string QuerySsoWithRegExe() {
    const fptest::ProcessResult result =
        fptest::RunToEnd(L"reg.exe query " + RegExeKey() + L" /v " + kSsoValueName + L" /reg:64");
    std::smatch match;
    static const std::regex kLine("\\n\\s*Sso\\s+(REG_[A-Z_]+)\\s+(\\S+)");
    if (!result.finished || result.exitCode != 0 || !std::regex_search(result.output, match, kLine)) {
        return {};
    }
    return match[1].str() + " " + match[2].str();
}

bool AddSsoWithRegExe(DWORD value) {
    const fptest::ProcessResult result = fptest::RunToEnd(L"reg.exe add " + RegExeKey() + L" /v " + kSsoValueName +
                                                          L" /t REG_DWORD /d " + std::to_wstring(value) +
                                                          L" /f /reg:64");
    return result.finished && result.exitCode == 0;
}

}  // namespace ssotest
