#include "BiosSettings.h"

#include "FirmwareSettings.h"

#include <windows.h>
#include <objbase.h>

#include <wil/resource.h>

BIOS_POLICY_CACHE BiosPolicyCache;

namespace {

struct DisabledMarker {
    const FirmwareSetting& setting;
    std::atomic<bool> BIOS_POLICY_CACHE::*enabled;
};

const DisabledMarker kDisabledMarkers[] = {
    {kPredesktopAuthentication, &BIOS_POLICY_CACHE::fPredesktopAuthEnabled},
    {kSingleTouchAuthentication, &BIOS_POLICY_CACHE::fSingleTouchAuthEnabled},
};

void ClearDisabledSettings(const wchar_t* objectText, void*) {
    for (const DisabledMarker& marker : kDisabledMarkers) {
        if (TextDisablesSetting(objectText, marker.setting)) {
            (BiosPolicyCache.*marker.enabled) = false;
        }
    }
}

}  // namespace

void QueryBiosSettings() {
    // COM only for the query; balanced after every pointer has gone.
    wil::unique_couninitialize_call uninitialize(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    if (uninitialize) {
        // Every failure leaves the settings as they stood.
        static_cast<void>(VisitFirmwareSettingInstances(ClearDisabledSettings, nullptr));
    }
    BiosPolicyCache.fQueried = true;
}
