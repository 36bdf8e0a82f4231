// What the simulated biometric framework (our winbio.dll) offers beyond the
// framework's own interface: where it finds its script and journal, the names
// of its blocking events, and a check of a script. Tests use this; product
// code never does.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every simulated call fails with this while the configured script is bad
// (customer bit set, so it is never one of the framework's own codes).
#define WINBIOSIM_E_BAD_SCRIPT ((HRESULT)0xA0098F01L)

// Script and journal paths: the environment first, then the registry
// (HKLM, 64-bit view), looked up at every call. WINBIOSIM_SOURCE_ENV set to
// WINBIOSIM_SOURCE_ENVIRONMENT_ONLY leaves the registry out.
#define WINBIOSIM_SCRIPT_ENV L"FP_WINBIO_SCRIPT"
#define WINBIOSIM_JOURNAL_ENV L"FP_WINBIO_JOURNAL"
#define WINBIOSIM_REGISTRY_KEY L"SOFTWARE\\FingerprintMaintenance\\WinBioSim"
#define WINBIOSIM_SCRIPT_VALUE L"Script"
#define WINBIOSIM_JOURNAL_VALUE L"Journal"
#define WINBIOSIM_SOURCE_ENV L"FP_WINBIO_SOURCE"
#define WINBIOSIM_SOURCE_ENVIRONMENT_ONLY L"environment"
// The six names above in the order of fpsim::ChannelNames.
#define WINBIOSIM_CHANNEL_NAMES                                          \
    { WINBIOSIM_SCRIPT_ENV, WINBIOSIM_JOURNAL_ENV, WINBIOSIM_REGISTRY_KEY, \
      WINBIOSIM_SCRIPT_VALUE, WINBIOSIM_JOURNAL_VALUE, WINBIOSIM_SOURCE_ENV }

// A call scripted with "block <function> <name>" sets the manual-reset event
// WINBIOSIM_EVENT_PREFIX "<name>" WINBIOSIM_ENTERED_SUFFIX when it is reached
// and waits for the manual-reset event WINBIOSIM_EVENT_PREFIX "<name>".
#define WINBIOSIM_EVENT_PREFIX L"Global\\FpWinBioSim."
#define WINBIOSIM_ENTERED_SUFFIX L".entered"

// Parses the script at ScriptPath. S_OK when it is sound; otherwise
// WINBIOSIM_E_BAD_SCRIPT and "<path>:<line>: <what is wrong>" in Message
// (truncated to MessageCapacity characters, always terminated).
HRESULT WINAPI WinBioSimCheckScript(LPCWSTR ScriptPath, LPWSTR Message, SIZE_T MessageCapacity);

#ifdef __cplusplus
}
#endif
