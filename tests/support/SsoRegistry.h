// The driver's Sso setting as tests see it: set up, read back and restore
// the real registry value and its key (64-bit view). The key is global to
// the Wine prefix: every test program that touches it carries the CTest
// RESOURCE_LOCK fp_sso_registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ssotest {

struct RegistryValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Snapshots the Sso key (which parts of its path exist, and every value of
// the key itself) when constructed, and puts all of it back when it goes:
// keys created meanwhile are removed, values restored or deleted.
class SsoRegistryGuard {
public:
    SsoRegistryGuard();
    ~SsoRegistryGuard();
    SsoRegistryGuard(const SsoRegistryGuard&) = delete;
    SsoRegistryGuard& operator=(const SsoRegistryGuard&) = delete;

    // False when the snapshot could not be taken.
    bool Ready() const { return m_ready; }

    // Creates the key where needed and sets Sso.
    bool SetDword(DWORD value);
    bool SetRaw(DWORD type, const std::vector<BYTE>& data);
    // The key without an Sso value.
    bool RemoveValue();
    // No key at all (the key must have no subkeys).
    bool RemoveKey();

    static bool KeyExists();
    // Sso as it is now; nothing when the key or the value is missing.
    static std::optional<RegistryValue> Read();
    // Every value of the key; empty when the key is missing.
    static std::vector<RegistryValue> KeyValues();

private:
    bool Restore();

    bool m_ready = false;
    // How many leading components of the key's path existed.
    size_t m_existingDepth = 0;
    std::vector<RegistryValue> m_savedValues;
};

// Sso as Wine's reg.exe query shows it on the 64-bit view, type and data,
// e.g. "REG_DWORD 0x1"; empty when reg.exe finds no such value.
std::string QuerySsoWithRegExe();
// Sets Sso (REG_DWORD) through reg.exe add on the 64-bit view.
bool AddSsoWithRegExe(DWORD value);

}  // namespace ssotest
