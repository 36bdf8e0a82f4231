// Which fingerprint unit the service serves: the first unit of the
// enumeration with the sensor capability whose manufacturer string is
// exactly ours. The service chooses its session's unit by this rule and
// fpctl doctor names the unit it chooses and why every other is passed over.
//
// Header only, so that fp_common itself does not need the biometric
// framework's header: whoever includes this has winbio.h on its path.
#pragma once

#include <windows.h>
#include <winbio.h>

#include <cwchar>

// The manufacturer string of the fingerprint unit that the service serves.
inline constexpr wchar_t kSensorManufacturer[] = L"Quelvarin";

// How a unit fares under the rule; the first test it fails, in the rule's
// order (the capability, then the manufacturer).
enum class UnitFit {
    Served,
    NoSensorCapability,
    // Not ours, for what a person would take for ours: the same letters in
    // another case, or our name with more after it ("Quelvarin Inc.").
    ManufacturerInOtherCase,
    ManufacturerWithSuffix,
    OtherManufacturer,
};

inline UnitFit FitOfUnit(const WINBIO_UNIT_SCHEMA& unit) {
    if ((unit.Capabilities & WINBIO_CAPABILITY_SENSOR) == 0) {
        return UnitFit::NoSensorCapability;
    }
    // The whole string with its terminator: a longer name that begins with
    // ours is another manufacturer.
    if (wcscmp(unit.Manufacturer, kSensorManufacturer) == 0) {
        return UnitFit::Served;
    }
    if (_wcsicmp(unit.Manufacturer, kSensorManufacturer) == 0) {
        return UnitFit::ManufacturerInOtherCase;
    }
    if (_wcsnicmp(unit.Manufacturer, kSensorManufacturer, ARRAYSIZE(kSensorManufacturer) - 1) == 0) {
        return UnitFit::ManufacturerWithSuffix;
    }
    return UnitFit::OtherManufacturer;
}

// The index of the unit the service serves, or count when none fits.
inline SIZE_T ChooseServedUnit(const WINBIO_UNIT_SCHEMA* units, SIZE_T count) {
    for (SIZE_T i = 0; i < count; ++i) {
        if (FitOfUnit(units[i]) == UnitFit::Served) {
            return i;
        }
    }
    return count;
}
