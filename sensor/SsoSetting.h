// The fingerprint driver's own setting of unit option 256: the value Sso of
// its driver service's parameters key, always in the 64-bit registry view.
// The driver service, not ours, owns the key and the value: the service
// reads and updates the value but never creates either.
#pragma once

#include <windows.h>

#include "SsoSettingKey.h"

// True when the key and the value exist and the value holds at most 4 bytes;
// *enabled then tells whether it is non-zero.
bool ReadSsoSetting(bool* enabled);

// Writes value as REG_DWORD, only over an existing value of at most 4 bytes.
void UpdateSsoSetting(LONG value);
