#include "FpctlOptions.h"

#include "SsoSettingKey.h"

#include <wil/resource.h>

namespace fpctl {

const UnitOption kUnitOptions[2] = {
    {257, GetOption257, L"GetOption257", SetOption257, L"SetOption257", false},
    {256, GetOption256, L"GetOption256", SetOption256, L"SetOption256", true},
};

const UnitOption* FindUnitOption(unsigned long number) {
    for (const UnitOption& option : kUnitOptions) {
        if (option.number == number) {
            return &option;
        }
    }
    return nullptr;
}

const UnitOption& OtherUnitOption(const UnitOption& option) {
    return &option == &kUnitOptions[0] ? kUnitOptions[1] : kUnitOptions[0];
}

std::optional<DWORD> ReadDriverSsoValue() {
    wil::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        key.release();  // not a key to close
        return std::nullopt;
    }
    // As the service reads it: 4 bytes at most, its type not asked for.
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.get(), kSsoValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return data;
}

}  // namespace fpctl
