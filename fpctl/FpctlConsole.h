// fpctl's standard streams: text to a console as UTF-16, to a pipe or a file
// as UTF-8, and the one question it asks.
#pragma once

#include <string>

#include "PlatformSeam.h"

namespace fpctl {

// Each writes the whole text or reports that it could not: false for a
// failed or short write, or a stream that is not there (closed), with the
// error for GetLastError. Writing nothing always succeeds.
[[nodiscard]] bool WriteOutput(const std::wstring& text);
[[nodiscard]] bool WriteError(const std::wstring& text);

// Where a question goes and its answer comes from: the console, never the
// standard streams, which may be a file or JSON for a program.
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

// PromptLost: the question could not be shown, so no answer is taken.
enum class Confirmation { Confirmed, Refused, Interrupted, NoConsole, PromptLost };

// Asks question on the console and takes exactly the word yes, letter case
// and surrounding blanks aside. Without a console on standard input (a
// script, a pipe) nobody is there to answer: NoConsole, nothing asked.
Confirmation AskConfirmation(const wchar_t* question);

// yes, in any letter case, blanks around it ignored; nothing else.
bool IsConfirmation(const std::wstring& answer);

}  // namespace fpctl
