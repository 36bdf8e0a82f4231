#include "StandInTesting.h"

#include <wil/resource.h>

#include <cstdio>
#include <sstream>

namespace fpsim {

namespace {

bool ReadEnvironment(const wchar_t* name, std::wstring& value) {
    DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) {
        return false;
    }
    value.assign(length, L'\0');
    length = GetEnvironmentVariableW(name, value.data(), length);
    value.resize(length);
    return true;
}

wil::unique_hkey OpenChannelKey(const wchar_t* path, bool create) {
    wil::unique_hkey key;
    LONG status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                           KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr)
                         : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY,
                                         key.put());
    if (status != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

bool ReadRegistryString(HKEY key, const wchar_t* name, std::wstring& value) {
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    value.assign(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return true;
}

bool WriteRegistryString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

std::wstring NewTemporaryFolder(const wchar_t* prefix) {
    static LONG s_counter = 0;
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring folder = std::wstring(temp) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&s_counter));
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
    }
    return {};
}

bool WriteWholeFile(const std::wstring& path, const std::string& text) {
    std::wstring staging = path + L".new";
    {
        wil::unique_handle file(
            CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            file.release();
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            return false;
        }
    }
    return MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::string ReadWholeFile(const std::wstring& path) {
    std::string content;
    wil::unique_handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return content;
    }
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        content.append(chunk, read);
    }
    return content;
}

std::string HexBytes(const void* bytes, size_t size) {
    std::string hex;
    const UCHAR* p = static_cast<const UCHAR*>(bytes);
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof(pair), "%02x", p[i]);
        hex += pair;
    }
    return hex;
}

std::string HrToken(HRESULT hr) {
    char text[24];
    snprintf(text, sizeof(text), "hr=0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

bool LineHas(const std::string& line, const Tokens& tokens) {
    std::vector<std::string> words = SplitWords(line);
    for (const std::string& token : tokens) {
        bool found = false;
        for (const std::string& word : words) {
            found = found || word == token;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

ScriptFiles::ScriptFiles(const ChannelNames& names, Channel channel, const wchar_t* folderPrefix,
                         const std::string& initialScript)
    : m_names(names), m_channel(channel) {
    m_folder = NewTemporaryFolder(folderPrefix);
    if (m_folder.empty()) {
        return;
    }
    m_scriptPath = m_folder + L"\\script.txt";
    m_journalPath = m_folder + L"\\journal.txt";
    m_ready = WriteWholeFile(m_scriptPath, initialScript) && Announce();
}

ScriptFiles::~ScriptFiles() {
    Withdraw();
    if (!m_folder.empty()) {
        DeleteFileW(m_scriptPath.c_str());
        DeleteFileW(m_journalPath.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
}

bool ScriptFiles::Announce() {
    m_savedScriptEnvironment.present = ReadEnvironment(m_names.scriptEnvironment, m_savedScriptEnvironment.value);
    m_savedJournalEnvironment.present = ReadEnvironment(m_names.journalEnvironment, m_savedJournalEnvironment.value);
    if (m_channel == Channel::Environment) {
        return SetEnvironmentVariableW(m_names.scriptEnvironment, m_scriptPath.c_str()) &&
               SetEnvironmentVariableW(m_names.journalEnvironment, m_journalPath.c_str());
    }
    // The environment wins over the registry: clear it so that this process
    // and its children follow the registry as the service does.
    SetEnvironmentVariableW(m_names.scriptEnvironment, nullptr);
    SetEnvironmentVariableW(m_names.journalEnvironment, nullptr);
    wil::unique_hkey key = OpenChannelKey(m_names.registryKey, true);
    if (!key) {
        return false;
    }
    m_savedScript.present = ReadRegistryString(key.get(), m_names.scriptValue, m_savedScript.value);
    m_savedJournal.present = ReadRegistryString(key.get(), m_names.journalValue, m_savedJournal.value);
    return WriteRegistryString(key.get(), m_names.scriptValue, m_scriptPath) &&
           WriteRegistryString(key.get(), m_names.journalValue, m_journalPath);
}

void ScriptFiles::Withdraw() {
    auto restoreEnvironment = [](const wchar_t* name, const SavedSetting& saved) {
        SetEnvironmentVariableW(name, saved.present ? saved.value.c_str() : nullptr);
    };
    restoreEnvironment(m_names.scriptEnvironment, m_savedScriptEnvironment);
    restoreEnvironment(m_names.journalEnvironment, m_savedJournalEnvironment);
    if (m_channel != Channel::Registry) {
        return;
    }
    wil::unique_hkey key = OpenChannelKey(m_names.registryKey, false);
    if (!key) {
        return;
    }
    auto restoreValue = [&key](const wchar_t* name, const SavedSetting& saved) {
        if (saved.present) {
            WriteRegistryString(key.get(), name, saved.value);
        } else {
            RegDeleteValueW(key.get(), name);
        }
    };
    restoreValue(m_names.scriptValue, m_savedScript);
    restoreValue(m_names.journalValue, m_savedJournal);
}

bool ScriptFiles::SetScript(const std::string& text) {
    return m_ready && WriteWholeFile(m_scriptPath, text);
}

std::vector<std::string> ScriptFiles::Journal() const {
    std::vector<std::string> lines;
    std::string content = ReadWholeFile(m_journalPath);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            // A line still being written is not a line yet.
            break;
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ScriptFiles::Find(const Tokens& tokens) const {
    std::vector<std::string> matching;
    for (const std::string& line : Journal()) {
        if (LineHas(line, tokens)) {
            matching.push_back(line);
        }
    }
    return matching;
}

size_t ScriptFiles::Count(const Tokens& tokens) const {
    return Find(tokens).size();
}

bool ScriptFiles::WaitFor(const Tokens& tokens, size_t count, DWORD timeoutMs) const {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (Count(tokens) >= count) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(20);
    }
}

void ScriptFiles::ClearJournal() const {
    wil::unique_handle file(CreateFileW(m_journalPath.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
    }
}

}  // namespace fpsim
