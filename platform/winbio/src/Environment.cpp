#include "Environment.h"

#include "WinBioSim.h"

namespace winbiosim {

fpsim::ConfiguredChannel& Configuration() {
    static fpsim::ConfiguredChannel channel(fpsim::ChannelNames WINBIOSIM_CHANNEL_NAMES);
    return channel;
}

}  // namespace winbiosim
