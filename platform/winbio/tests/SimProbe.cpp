// Enumerates the simulated units once and exits with the number found, or
// with 100 when the enumeration failed.
#include <windows.h>
#include <winbio.h>

int main() {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    HRESULT hr = WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
    if (units) {
        WinBioFree(units);
    }
    return FAILED(hr) ? 100 : static_cast<int>(count);
}
