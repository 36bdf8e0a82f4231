// What our stand-in for the firmware's WMI provider (wbemsim.dll) offers
// beyond WMI's own interfaces: where it finds its script and journal, the
// code its calls fail with while the script is bad, and a check of a script.
// Tests use this; product code never does.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every scripted step fails with this while the configured script is bad or
// none is configured (customer bit set, so it is never one of WMI's codes).
#define WMISIM_E_BAD_SCRIPT ((HRESULT)0xA0041F01L)

// Script and journal paths: the environment first, then the registry
// (HKLM, 64-bit view), looked up at every call. WMISIM_SOURCE_ENV set to
// WMISIM_SOURCE_ENVIRONMENT_ONLY leaves the registry out.
#define WMISIM_SCRIPT_ENV L"FP_WMI_SCRIPT"
#define WMISIM_JOURNAL_ENV L"FP_WMI_JOURNAL"
#define WMISIM_REGISTRY_KEY L"SOFTWARE\\FingerprintMaintenance\\WmiSim"
#define WMISIM_SCRIPT_VALUE L"Script"
#define WMISIM_JOURNAL_VALUE L"Journal"
#define WMISIM_SOURCE_ENV L"FP_WMI_SOURCE"
#define WMISIM_SOURCE_ENVIRONMENT_ONLY L"environment"
// The six names above in the order of fpsim::ChannelNames.
#define WMISIM_CHANNEL_NAMES                                                                       \
    { WMISIM_SCRIPT_ENV, WMISIM_JOURNAL_ENV, WMISIM_REGISTRY_KEY, WMISIM_SCRIPT_VALUE, WMISIM_JOURNAL_VALUE, \
      WMISIM_SOURCE_ENV }

// The one namespace, query language and query the stand-in answers; any
// other is refused as WMI refuses an unknown one.
#define WMISIM_NAMESPACE L"ROOT\\WMI"
#define WMISIM_QUERY_LANGUAGE L"WQL"
#define WMISIM_QUERY L"SELECT * FROM Tarvik_BiosSetting"

// Parses the script at ScriptPath. S_OK when it is sound; otherwise
// WMISIM_E_BAD_SCRIPT and "<path>:<line>: <what is wrong>" in Message
// (truncated to MessageCapacity characters, always terminated).
HRESULT WINAPI WmiSimCheckScript(LPCWSTR ScriptPath, LPWSTR Message, SIZE_T MessageCapacity);

#ifdef __cplusplus
}
#endif
