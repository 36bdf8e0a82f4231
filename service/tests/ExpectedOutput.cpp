#include "ExpectedOutput.h"

#include <cwchar>

#include "ChildProcess.h"
#include "UserTexts.h"

using fptest::Narrow;

std::string UsageText() {
    return Narrow(UserText::Usage);
}

std::string Printed(const wchar_t* format, DWORD value) {
    wchar_t text[512];
    _snwprintf_s(text, _countof(text), _TRUNCATE, format, value);
    return Narrow(text);
}

std::string Printed(const wchar_t* format, const wchar_t* value) {
    wchar_t text[512];
    _snwprintf_s(text, _countof(text), _TRUNCATE, format, value);
    return Narrow(text);
}
