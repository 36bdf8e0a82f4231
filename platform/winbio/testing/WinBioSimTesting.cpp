#include "WinBioSimTesting.h"

#include <cstdio>

namespace winbiosim {

std::string CodeToken(ULONG controlCode) {
    char text[24];
    snprintf(text, sizeof(text), "code=0x%lx", static_cast<unsigned long>(controlCode));
    return text;
}

std::string BytesToken(const char* key, const void* bytes, size_t size) {
    return std::string(key) + "=" + (size ? HexBytes(bytes, size) : std::string("-"));
}

namespace {
const fpsim::ChannelNames kChannelNames = WINBIOSIM_CHANNEL_NAMES;
}  // namespace

ScriptedFramework::ScriptedFramework(Channel channel)
    : fpsim::ScriptFiles(kChannelNames, channel, L"fpwinbio", "use default\n") {}

BlockPoint::BlockPoint(const std::string& base) {
    static LONG s_counter = 0;
    m_name = base + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(InterlockedIncrement(&s_counter));
    std::wstring wide(m_name.begin(), m_name.end());
    std::wstring full = std::wstring(WINBIOSIM_EVENT_PREFIX) + wide;
    m_entered.reset(CreateEventW(nullptr, TRUE, FALSE, (full + WINBIOSIM_ENTERED_SUFFIX).c_str()));
    m_release.reset(CreateEventW(nullptr, TRUE, FALSE, full.c_str()));
}

bool BlockPoint::WaitEntered(DWORD timeoutMs) const {
    return m_entered && WaitForSingleObject(m_entered.get(), timeoutMs) == WAIT_OBJECT_0;
}

void BlockPoint::Release() const {
    if (m_release) {
        SetEvent(m_release.get());
    }
}

HRESULT CheckScriptText(const std::string& text, std::wstring& message, std::wstring* path) {
    std::wstring folder = fpsim::NewTemporaryFolder(L"fpwinbio");
    std::wstring file = folder + L"\\checked.txt";
    HRESULT hr = E_FAIL;
    wchar_t buffer[1024] = {};
    if (!folder.empty() && fpsim::WriteWholeFile(file, text)) {
        hr = WinBioSimCheckScript(file.c_str(), buffer, ARRAYSIZE(buffer));
    }
    message = buffer;
    if (path) {
        *path = file;
    }
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    return hr;
}

}  // namespace winbiosim
