#include "ConsoleOutput.h"

#include <stdarg.h>
#include <stdio.h>

void ConsolePrint(const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vwprintf(format, arguments);
    va_end(arguments);
    fflush(stdout);
}
