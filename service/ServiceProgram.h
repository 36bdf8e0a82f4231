// The entry function of fpservice and its four modes: service mode under
// the SCM, -install, -remove and -console.
#pragma once

#include <windows.h>

enum class ProgramMode { Service, Install, Remove, Console, Usage };

// The mode that the first argument selects; further arguments are ignored.
ProgramMode ChooseProgramMode(int argc, const wchar_t* const argv[]);

// Runs the selected mode and returns the process exit code (console mode
// with a failing RpcServerConnect ends the process itself).
int RunServiceProgram(int argc, wchar_t* argv[]);
