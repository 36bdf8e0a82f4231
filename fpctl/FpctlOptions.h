// The unit's two options as fpctl knows them: their numbers, the procedures
// that read and write each, and which one the fingerprint driver's Sso
// setting mirrors. The one place in fpctl that names the numbers.
#pragma once

#include "HsaKorRpc.h"

#include <optional>

namespace fpctl {

using GetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG*);
using SetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG);

struct UnitOption {
    unsigned long number;
    GetValueProcedure get;
    const wchar_t* getName;
    SetValueProcedure set;
    const wchar_t* setName;
    // Read back as on or off wherever the driver's Sso value exists.
    bool mirroredInSso;
};

// Both options, in the order status shows them.
extern const UnitOption kUnitOptions[2];

// The option with that number; null when the unit has none.
const UnitOption* FindUnitOption(unsigned long number);

// The unit's option that is not this one.
const UnitOption& OtherUnitOption(const UnitOption& option);

// The driver's Sso value as it is now, read only; nothing when the key or
// the value is missing or holds more than 4 bytes (the service then leaves
// the option to the unit).
std::optional<DWORD> ReadDriverSsoValue();

}  // namespace fpctl
