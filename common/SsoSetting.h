// The fingerprint driver's own setting of unit option 256: the value Sso of
// its driver service's parameters key, always in the 64-bit registry view.
// The rule in one place for the service, which answers and updates the
// option through it, and for fpctl, which reads it to tell what a read-back
// of the option can show. The driver service, not ours, owns the key and the
// value: nothing here creates either.
#pragma once

#include <windows.h>

#include <optional>

#include "SsoSettingKey.h"
#include "StorageAdapterControls.h"

// The unit option that Sso mirrors.
inline constexpr ULONG kSsoMirroredOption = UNIT_OPTION_256;

constexpr bool IsMirroredInSso(ULONG option) { return option == kSsoMirroredOption; }

// Sso as it is now: nothing when the key or the value is missing or the value
// holds more than 4 bytes (such a value counts as no setting at all); its
// type is not asked for.
std::optional<DWORD> ReadSsoSetting();

// Where Sso exists it decides over the unit's answer: a read of the mirrored
// option gives the setting as on (1) or off (0).
constexpr LONG OptionValueFromSso(DWORD sso) { return sso != 0 ? 1 : 0; }

// A write that the unit took leaves the whole value in Sso, not the one byte
// that the unit keeps.
constexpr DWORD SsoValueFromOption(LONG value) { return static_cast<DWORD>(value); }

// After the unit took `value` for `option`: when that option is the mirrored
// one, writes SsoValueFromOption(value) as REG_DWORD, only over an existing
// value of at most 4 bytes.
void MirrorOptionInSso(ULONG option, LONG value);
