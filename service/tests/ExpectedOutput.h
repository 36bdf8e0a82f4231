// What fpservice prints, computed from the texts of UserTexts.h (never from
// the program's own message table), as the bytes that a test reads from the
// child's standard output (CR LF turned to LF).
#pragma once

#include <windows.h>

#include <string>

std::string UsageText();
std::string Printed(const wchar_t* format, DWORD value);
std::string Printed(const wchar_t* format, const wchar_t* value);
