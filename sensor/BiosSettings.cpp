#include "BiosSettings.h"

#include <windows.h>
#include <objbase.h>
#include <wbemcli.h>

#include <wil/com.h>
#include <wil/resource.h>

#include <cwchar>

BIOS_POLICY_CACHE BiosPolicyCache;

namespace {

constexpr wchar_t kFirmwareNamespace[] = L"ROOT\\WMI";
constexpr wchar_t kQueryLanguage[] = L"WQL";
constexpr wchar_t kBiosSettingsQuery[] = L"SELECT * FROM Tarvik_BiosSetting";

// A setting name, a comma and the value that disables it, searched for
// anywhere in an instance's text, letter case as written.
struct DisabledMarker {
    const wchar_t* text;
    std::atomic<bool> BIOS_POLICY_CACHE::*setting;
};

constexpr DisabledMarker kDisabledMarkers[] = {
    {L"FingerprintPredesktopAuthentication,Disable", &BIOS_POLICY_CACHE::fPredesktopAuthEnabled},
    {L"FingerprintSingleTouchAuthentication,Disable", &BIOS_POLICY_CACHE::fSingleTouchAuthEnabled},
};

void ClearDisabledSettings(const wchar_t* objectText) {
    for (const DisabledMarker& marker : kDisabledMarkers) {
        if (wcsstr(objectText, marker.text) != nullptr) {
            (BiosPolicyCache.*marker.setting) = false;
        }
    }
}

// The locator, the connection, its blanket and the query; then every
// instance's text. The pointers go in reverse order of creation.
HRESULT ReadBiosSettingInstances() {
    wil::com_ptr<IWbemLocator> locator;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      locator.put_void()));

    wil::com_ptr<IWbemServices> services;
    {
        wil::unique_bstr firmwareNamespace(SysAllocString(kFirmwareNamespace));
        if (!firmwareNamespace) {
            return E_OUTOFMEMORY;
        }
        RETURN_IF_FAILED(locator->ConnectServer(firmwareNamespace.get(), nullptr, nullptr, nullptr,
                                                WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, services.put()));
    }

    RETURN_IF_FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                       RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));

    wil::com_ptr<IEnumWbemClassObject> instances;
    {
        wil::unique_bstr language(SysAllocString(kQueryLanguage));
        wil::unique_bstr query(SysAllocString(kBiosSettingsQuery));
        if (!language || !query) {
            return E_OUTOFMEMORY;
        }
        RETURN_IF_FAILED(services->ExecQuery(language.get(), query.get(),
                                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                             instances.put()));
    }

    for (;;) {
        wil::com_ptr<IWbemClassObject> instance;
        ULONG returned = 0;
        // The result of Next does not matter: the enumeration ends when it
        // delivers no object, whether at the end or on a failure.
        static_cast<void>(instances->Next(WBEM_INFINITE, 1, instance.put(), &returned));
        if (returned == 0 || !instance) {
            break;
        }
        wil::unique_bstr objectText;
        if (SUCCEEDED(instance->GetObjectText(0, objectText.put())) && objectText) {
            ClearDisabledSettings(objectText.get());
        }
    }
    return S_OK;
}

}  // namespace

void QueryBiosSettings() {
    // COM only for the query; balanced after every pointer has gone.
    wil::unique_couninitialize_call uninitialize(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    if (uninitialize) {
        // Every failure leaves the settings as they stood.
        static_cast<void>(ReadBiosSettingInstances());
    }
    BiosPolicyCache.fQueried = true;
}
