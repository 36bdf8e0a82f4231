#include "SsoSetting.h"

#include <wil/resource.h>

namespace {

wil::unique_hkey OpenSsoKey(REGSAM access) {
    wil::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, access | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        // Not a key of ours to close.
        key.release();
    }
    return key;
}

// A value larger than the buffer fails with ERROR_MORE_DATA and so counts as
// no setting at all.
bool QuerySso(HKEY key, DWORD* data) {
    *data = 0;
    DWORD size = sizeof(*data);
    return RegQueryValueExW(key, kSsoValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) ==
           ERROR_SUCCESS;
}

}  // namespace

std::optional<DWORD> ReadSsoSetting() {
    wil::unique_hkey key = OpenSsoKey(KEY_READ);
    DWORD data = 0;
    if (!key || !QuerySso(key.get(), &data)) {
        return std::nullopt;
    }
    return data;
}

void MirrorOptionInSso(ULONG option, LONG value) {
    if (!IsMirroredInSso(option)) {
        return;
    }
    wil::unique_hkey key = OpenSsoKey(KEY_READ | KEY_SET_VALUE);
    DWORD existing = 0;
    if (!key || !QuerySso(key.get(), &existing)) {
        return;
    }
    const DWORD data = SsoValueFromOption(value);
    RegSetValueExW(key.get(), kSsoValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}
