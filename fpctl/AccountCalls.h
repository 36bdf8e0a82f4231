// Where fpctl looks accounts up, in one table (see PlatformSeam.h): this
// computer's name and the system's account database, and through it the
// domain's.
#pragma once

#include <windows.h>

#include "PlatformSeam.h"

namespace fpctl {

struct AccountCalls {
    decltype(&::LookupAccountNameW) LookupAccountNameW;
    decltype(&::LookupAccountSidW) LookupAccountSidW;
    decltype(&::GetComputerNameW) GetComputerNameW;
};
const AccountCalls& SystemAccountCalls();
using AccountSeam = PlatformSeam<AccountCalls, SystemAccountCalls>;

}  // namespace fpctl
