#include "FirmwareSettings.h"

#include <objbase.h>
#include <wbemcli.h>

#include <wil/com.h>
#include <wil/resource.h>

#include <cwchar>

namespace {

constexpr wchar_t kQueryLanguage[] = L"WQL";

FirmwareQueryOutcome Failed(const wchar_t* step, HRESULT hr) {
    FirmwareQueryOutcome outcome;
    outcome.hr = hr;
    outcome.failedStep = step;
    return outcome;
}

}  // namespace

bool TextDisablesSetting(const wchar_t* objectText, const FirmwareSetting& setting) {
    return wcsstr(objectText, setting.disabledMarker) != nullptr;
}

// The locator, the connection, its blanket and the query; then every
// instance's text. The pointers go in reverse order of creation.
FirmwareQueryOutcome VisitFirmwareSettingInstances(FirmwareInstanceVisitor visit, void* context) {
    wil::com_ptr<IWbemLocator> locator;
    if (const HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                            locator.put_void());
        FAILED(hr)) {
        return Failed(L"CoCreateInstance", hr);
    }

    wil::com_ptr<IWbemServices> services;
    {
        wil::unique_bstr firmwareNamespace(SysAllocString(kFirmwareNamespace));
        if (!firmwareNamespace) {
            return Failed(L"SysAllocString", E_OUTOFMEMORY);
        }
        if (const HRESULT hr = locator->ConnectServer(firmwareNamespace.get(), nullptr, nullptr, nullptr,
                                                      WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                                                      services.put());
            FAILED(hr)) {
            return Failed(L"ConnectServer", hr);
        }
    }

    if (const HRESULT hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        FAILED(hr)) {
        return Failed(L"CoSetProxyBlanket", hr);
    }

    wil::com_ptr<IEnumWbemClassObject> instances;
    {
        wil::unique_bstr language(SysAllocString(kQueryLanguage));
        wil::unique_bstr query(SysAllocString(kFirmwareSettingsQuery));
        if (!language || !query) {
            return Failed(L"SysAllocString", E_OUTOFMEMORY);
        }
        if (const HRESULT hr = services->ExecQuery(language.get(), query.get(),
                                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                                   instances.put());
            FAILED(hr)) {
            return Failed(L"ExecQuery", hr);
        }
    }

    FirmwareQueryOutcome outcome;
    for (;;) {
        wil::com_ptr<IWbemClassObject> instance;
        ULONG returned = 0;
        const HRESULT next = instances->Next(WBEM_INFINITE, 1, instance.put(), &returned);
        if (returned == 0 || !instance) {
            outcome.lastNext = next;
            break;
        }
        ++outcome.instances;
        wil::unique_bstr objectText;
        if (SUCCEEDED(instance->GetObjectText(0, objectText.put())) && objectText) {
            visit(objectText.get(), context);
        }
    }
    return outcome;
}
