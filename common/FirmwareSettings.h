// The firmware setup's two fingerprint settings as the machine's firmware
// WMI provider publishes them: instances of Tarvik_BiosSetting in ROOT\WMI,
// each text holding settings as a name, a comma and a value. The service
// learns them once per process; fpctl doctor shows what the provider holds.
#pragma once

#include <windows.h>

inline constexpr wchar_t kFirmwareNamespace[] = L"ROOT\\WMI";
inline constexpr wchar_t kFirmwareSettingsClass[] = L"Tarvik_BiosSetting";
inline constexpr wchar_t kFirmwareSettingsQuery[] = L"SELECT * FROM Tarvik_BiosSetting";

// A setting's name, and the text that disables it: the name, a comma and
// Disable, searched for anywhere in an instance's text, letter case as
// written. A setting that no instance disables counts as enabled.
struct FirmwareSetting {
    const wchar_t* name;
    const wchar_t* disabledMarker;
};

inline constexpr FirmwareSetting kPredesktopAuthentication{L"FingerprintPredesktopAuthentication",
                                                           L"FingerprintPredesktopAuthentication,Disable"};
inline constexpr FirmwareSetting kSingleTouchAuthentication{L"FingerprintSingleTouchAuthentication",
                                                            L"FingerprintSingleTouchAuthentication,Disable"};

bool TextDisablesSetting(const wchar_t* objectText, const FirmwareSetting& setting);

// How a walk of the instances went: hr is S_OK once the query ran, or the
// failure of failedStep (CoCreateInstance, ConnectServer, CoSetProxyBlanket,
// ExecQuery, or a BSTR that could not be allocated); lastNext is the result
// of the Next that delivered no object.
struct FirmwareQueryOutcome {
    HRESULT hr = S_OK;
    const wchar_t* failedStep = nullptr;
    HRESULT lastNext = S_OK;
    ULONG instances = 0;
};

// Runs the query on this thread, whose COM the caller has initialised, and
// hands every instance's text to visit; an instance whose text cannot be
// read is skipped. The enumeration ends when Next delivers no object, at
// the end or on a failure alike.
using FirmwareInstanceVisitor = void (*)(const wchar_t* objectText, void* context);
FirmwareQueryOutcome VisitFirmwareSettingInstances(FirmwareInstanceVisitor visit, void* context);
