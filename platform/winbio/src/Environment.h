// Where the simulation finds its script and journal, and how it writes the
// journal: the shared stand-in channel with the simulation's own names.
#pragma once

#include <windows.h>

#include <StandIn.h>

#include <string>

namespace winbiosim {

using fpsim::AppendToJournalFile;
using fpsim::JournalLine;
using fpsim::Narrow;
using fpsim::ReadScript;
using fpsim::ScriptIdentity;
using fpsim::UnreadableScriptMessage;
using fpsim::Widen;

// FP_WINBIO_SCRIPT / FP_WINBIO_JOURNAL, else the WinBioSim registry values,
// as they stand at this call.
fpsim::ConfiguredChannel& Configuration();

}  // namespace winbiosim
