// The unit's two options as fpctl knows them: their numbers and the
// procedures that read and write each. The one place in fpctl that names the
// numbers. Which one the driver's Sso setting mirrors, and how the service
// reads it, is the rule that fpctl shares with the service (SsoSetting.h).
#pragma once

#include "HsaKorRpc.h"

namespace fpctl {

using GetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG*);
using SetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG);

struct UnitOption {
    unsigned long number;
    GetValueProcedure get;
    const wchar_t* getName;
    SetValueProcedure set;
    const wchar_t* setName;
};

// Both options, in the order status shows them.
extern const UnitOption kUnitOptions[2];

// The option with that number; null when the unit has none.
const UnitOption* FindUnitOption(unsigned long number);

// The unit's option that is not this one.
const UnitOption& OtherUnitOption(const UnitOption& option);

}  // namespace fpctl
