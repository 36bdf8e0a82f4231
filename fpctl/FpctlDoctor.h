// fpctl doctor: why the fingerprint maintenance may not work on this
// machine, found out read only with Windows' public interfaces, one check
// after the other, each with its finding, what it saw and the next step.
#pragma once

#include "FpctlCommandLine.h"

namespace fpctl {

// Runs every check, prints the report (text, or one JSON object with
// --json) and returns the exit code of the worst finding.
ExitCode RunDoctor(const Request& request);

}  // namespace fpctl
