// fpctl's standard streams: text to a console as UTF-16, to a pipe or a file
// as UTF-8, and the one question it asks.
#pragma once

#include <string>

#include "PlatformSeam.h"

namespace fpctl {

void WriteOutput(const std::wstring& text);
void WriteError(const std::wstring& text);

// Where a question goes and its answer comes from: the console, never the
// standard streams, which may be a file or JSON for a program.
struct ConsoleCalls {
    bool (*isConsole)();
    void (*writePrompt)(const std::wstring& question);
    // One line typed, without its line break; false when none came (the end
    // of input, Ctrl+C).
    bool (*readLine)(std::wstring* line);
};
const ConsoleCalls& SystemConsoleCalls();
using ConsoleSeam = PlatformSeam<ConsoleCalls, SystemConsoleCalls>;

enum class Confirmation { Confirmed, Refused, Interrupted, NoConsole };

// Asks question on the console and takes exactly the word yes, letter case
// and surrounding blanks aside. Without a console on standard input (a
// script, a pipe) nobody is there to answer: NoConsole, nothing asked.
Confirmation AskConfirmation(const wchar_t* question);

// yes, in any letter case, blanks around it ignored; nothing else.
bool IsConfirmation(const std::wstring& answer);

}  // namespace fpctl
