// fpctl: the support tool of the fingerprint maintenance service. Each run
// does one command over HsaKorRpc; fpctl --help lists them with the exit
// codes.
#include "FpctlCommands.h"
#include "FpctlConsole.h"

int wmain(int argc, wchar_t** argv) {
    const fpctl::ParsedCommandLine parsed = fpctl::ParseCommandLine(argc, argv);
    if (parsed.code != fpctl::ExitCode::Ok) {
        const bool written = fpctl::WriteError(parsed.message);
        return static_cast<int>(written ? parsed.code : fpctl::ExitCode::OutputLost);
    }
    return static_cast<int>(fpctl::RunRequest(parsed.request));
}
