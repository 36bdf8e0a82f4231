// Where the simulation finds its script and journal, and how it writes the
// journal: the shared stand-in channel with the simulation's own names.
#pragma once

#include <windows.h>

#include <StandIn.h>

#include <string>

namespace winbiosim {

using fpsim::JournalLine;
using fpsim::Narrow;
using fpsim::ReadScript;
using fpsim::ScriptIdentity;
using fpsim::UnreadableScriptMessage;
using fpsim::Widen;

// FP_WINBIO_SCRIPT / FP_WINBIO_JOURNAL, else the WinBioSim registry values.
extern const fpsim::ChannelNames kChannelNames;

// The environment variable if set and non-empty, else the registry value
// (HKLM, 64-bit view), else empty. Looked up anew at every call, so that a
// test can point a long-running service at another script.
std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryValueName);

// Appends one line to the configured journal, if any.
void AppendToJournal(const std::string& line);

}  // namespace winbiosim
