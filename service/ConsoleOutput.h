// Wide console output in which %s takes a wide string, the meaning that all
// of fpservice's messages rely on. libstdc++ forces mingw's C99 printf into
// every C++ unit (there %s in a wide format is narrow), so the formatting
// lives in a C unit, which keeps the C run time's own printf.
#pragma once

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats to standard output and flushes it: a console server is ended
// from outside, and an unflushed line would never reach a pipe.
void ConsolePrint(const wchar_t* format, ...);

#ifdef __cplusplus
}
#endif
