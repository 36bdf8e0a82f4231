// fpctl's standard streams: text to a console as UTF-16, to a pipe or a file
// as UTF-8, and the one question it asks.
#pragma once

#include <string>

namespace fpctl {

void WriteOutput(const std::wstring& text);
void WriteError(const std::wstring& text);

// Where an answer comes from; tests put their own in place of the console.
struct ConsoleInput {
    bool (*isConsole)();
    // One line typed, without its line break; false when none came (the end
    // of input, Ctrl+C).
    bool (*readLine)(std::wstring* line);
};
extern const ConsoleInput kConsoleInput;

enum class Confirmation { Confirmed, Refused, Interrupted, NoConsole };

// Asks question (on standard error when standard output is kept for JSON)
// and takes exactly the word yes, letter case and surrounding blanks aside.
Confirmation AskConfirmation(const wchar_t* question, bool promptOnErrors, const ConsoleInput& input = kConsoleInput);

// yes, in any letter case, blanks around it ignored; nothing else.
bool IsConfirmation(const std::wstring& answer);

}  // namespace fpctl
