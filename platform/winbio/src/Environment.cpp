#include "Environment.h"

#include "WinBioSim.h"

namespace winbiosim {

const fpsim::ChannelNames kChannelNames = WINBIOSIM_CHANNEL_NAMES;

std::wstring ConfiguredPath(const wchar_t* environmentName, const wchar_t* registryValueName) {
    return fpsim::ConfiguredPath(environmentName, WINBIOSIM_REGISTRY_KEY, registryValueName);
}

void AppendToJournal(const std::string& line) {
    fpsim::AppendToJournal(kChannelNames, line);
}

}  // namespace winbiosim
