// fpctl's standard streams: text to a console as UTF-16, to a pipe or a file
// as UTF-8, and the one question it asks.
#pragma once

#include <string>

#include "ConsoleCalls.h"

namespace fpctl {

// Each writes the whole text or reports that it could not: false for a
// failed or short write, or a stream that is not there (closed), with the
// error for GetLastError. Writing nothing always succeeds.
[[nodiscard]] bool WriteOutput(const std::wstring& text);
[[nodiscard]] bool WriteError(const std::wstring& text);

// PromptLost: the question could not be shown, so no answer is taken.
enum class Confirmation { Confirmed, Refused, Interrupted, NoConsole, PromptLost };

// Asks question on the console and takes exactly the word yes, letter case
// and surrounding blanks aside. Without a console on standard input (a
// script, a pipe) nobody is there to answer: NoConsole, nothing asked.
Confirmation AskConfirmation(const wchar_t* question);

// yes, in any letter case, blanks around it ignored; nothing else.
bool IsConfirmation(const std::wstring& answer);

}  // namespace fpctl
