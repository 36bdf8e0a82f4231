// Where fpctl's one question goes and its answer comes from, in one table
// (see PlatformSeam.h): the console, never the standard streams, which may
// be a file or JSON for a program.
#pragma once

#include <string>

#include "PlatformSeam.h"

namespace fpctl {

struct ConsoleCalls {
    bool (*isConsole)();
    // False when the question could not be shown whole.
    bool (*writePrompt)(const std::wstring& question);
    // One line typed, without its line break; false when none came (the end
    // of input, Ctrl+C).
    bool (*readLine)(std::wstring* line);
};
const ConsoleCalls& SystemConsoleCalls();
using ConsoleSeam = PlatformSeam<ConsoleCalls, SystemConsoleCalls>;

}  // namespace fpctl
