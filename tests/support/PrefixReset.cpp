// fp_prefix_reset: takes out of a Wine prefix's registry what a test that
// was killed half-way can leave behind, so that a test run starts from a
// prefix in the state its tests expect: the simulated framework's Script and
// Journal values (its registry channel) and the driver's Sso setting. Each
// test sets these for its own time only and takes them away again. Prints
// what it took away; exits 1 when a value could not be taken away.
#include <windows.h>

#include <cstdio>

#include "SsoSettingKey.h"
#include "WinBioSim.h"
#include "wil/resource.h"

namespace {

// True when the value is gone: taken away now, or never there.
bool DeleteValue(const wchar_t* keyPath, const wchar_t* valueName) {
    wil::unique_hkey key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
    if (status == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (status != ERROR_SUCCESS) {
        fwprintf(stderr, L"fp_prefix_reset: cannot open HKLM\\%ls: error %ld\n", keyPath, status);
        return false;
    }
    status = RegDeleteValueW(key.get(), valueName);
    if (status == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (status != ERROR_SUCCESS) {
        fwprintf(stderr, L"fp_prefix_reset: cannot delete HKLM\\%ls\\%ls: error %ld\n", keyPath, valueName, status);
        return false;
    }
    wprintf(L"fp_prefix_reset: deleted HKLM\\%ls\\%ls, left by an earlier test\n", keyPath, valueName);
    return true;
}

}  // namespace

int wmain() {
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } kLeftovers[] = {
        {WINBIOSIM_REGISTRY_KEY, WINBIOSIM_SCRIPT_VALUE},
        {WINBIOSIM_REGISTRY_KEY, WINBIOSIM_JOURNAL_VALUE},
        {kSsoKeyPath, kSsoValueName},
    };
    int status = 0;
    for (const auto& leftover : kLeftovers) {
        if (!DeleteValue(leftover.key, leftover.value)) {
            status = 1;
        }
    }
    return status;
}
