// fpctl's standard streams: text to a console as UTF-16, to a pipe or a file
// as UTF-8, and the one question it asks.
#pragma once

#include <string>

namespace fpctl {

void WriteOutput(const std::wstring& text);
void WriteError(const std::wstring& text);

bool InputIsConsole();
// One line typed on the console, without its line break; false at its end.
bool ReadConsoleLine(std::wstring* line);

// yes or y, in any letter case, blanks around it ignored.
bool IsConfirmation(const std::wstring& answer);

}  // namespace fpctl
