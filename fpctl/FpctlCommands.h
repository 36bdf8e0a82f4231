// fpctl's commands over HsaKorRpc: each opens a session, does its work,
// prints what it learnt and closes the session.
#pragma once

#include "FpctlCommandLine.h"

namespace fpctl {

// Runs a parsed request; returns the process exit code.
ExitCode RunRequest(const Request& request);

}  // namespace fpctl
