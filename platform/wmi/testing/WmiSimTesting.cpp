#include "WmiSimTesting.h"

#include <wbemcli.h>

#include <vector>

namespace wmisim {

namespace {

const fpsim::ChannelNames kChannelNames = WMISIM_CHANNEL_NAMES;
const wchar_t kModuleName[] = L"wbemsim.dll";

// The stand-in lies in the system folder, as the DLL of a WMI provider does:
// never beside a program, where every program of that folder would load it.
std::wstring InSystemFolder(const wchar_t* name) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            return std::wstring(path.data(), length) + L"\\" + name;
        }
        path.resize(length);
    }
}

bool ReadValue(HKEY key, const wchar_t* name, DWORD& type, std::wstring& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
        return false;
    }
    data.resize(wcsnlen(data.c_str(), size / sizeof(wchar_t)));
    return true;
}

bool WriteValue(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

ScriptedProvider::ScriptedProvider(Channel channel)
    : fpsim::ScriptFiles(kChannelNames, channel, L"fpwmi", "# publishes nothing\n") {}

InProcessLocator::InProcessLocator() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return;
    }
    m_apartment.reset(true);
    m_module.reset(LoadLibraryW(InSystemFolder(kModuleName).c_str()));
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    FARPROC exported = m_module ? GetProcAddress(m_module.get(), "DllGetClassObject") : nullptr;
    auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(exported));
    wil::com_ptr<IClassFactory> factory;
    if (!getClassObject || FAILED(getClassObject(CLSID_WbemLocator, IID_IClassFactory, factory.put_void()))) {
        return;
    }
    DWORD cookie = 0;
    if (SUCCEEDED(CoRegisterClassObject(CLSID_WbemLocator, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie))) {
        m_cookie = cookie;
    }
}

InProcessLocator::~InProcessLocator() {
    if (m_cookie != 0) {
        CoRevokeClassObject(m_cookie);
    }
}

LocatorRegistration::LocatorRegistration() {
    wchar_t clsid[40] = {};
    if (StringFromGUID2(CLSID_WbemLocator, clsid, ARRAYSIZE(clsid)) == 0) {
        return;
    }
    const std::wstring keyPath = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, m_key.put(),
                        nullptr) != ERROR_SUCCESS) {
        m_key.reset();
        return;
    }
    m_savedServer.present = ReadValue(m_key.get(), nullptr, m_savedServer.type, m_savedServer.data);
    m_savedThreadingModel.present =
        ReadValue(m_key.get(), L"ThreadingModel", m_savedThreadingModel.type, m_savedThreadingModel.data);
    m_modulePath = InSystemFolder(kModuleName);
    m_ready = !m_modulePath.empty() && WriteValue(m_key.get(), nullptr, REG_SZ, m_modulePath) &&
              WriteValue(m_key.get(), L"ThreadingModel", REG_SZ, L"Both");
}

LocatorRegistration::~LocatorRegistration() {
    if (!m_key) {
        return;
    }
    auto restore = [this](const wchar_t* name, const SavedValue& saved) {
        if (saved.present) {
            WriteValue(m_key.get(), name, saved.type, saved.data);
        } else {
            RegDeleteValueW(m_key.get(), name);
        }
    };
    restore(nullptr, m_savedServer);
    restore(L"ThreadingModel", m_savedThreadingModel);
}

HRESULT CheckScriptText(const std::string& text, std::wstring& message, std::wstring* path) {
    std::wstring folder = fpsim::NewTemporaryFolder(L"fpwmi");
    std::wstring file = folder + L"\\checked.txt";
    HRESULT hr = E_FAIL;
    wchar_t buffer[1024] = {};
    if (!folder.empty() && fpsim::WriteWholeFile(file, text)) {
        hr = WmiSimCheckScript(file.c_str(), buffer, ARRAYSIZE(buffer));
    }
    message = buffer;
    if (path) {
        *path = file;
    }
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    return hr;
}

}  // namespace wmisim
