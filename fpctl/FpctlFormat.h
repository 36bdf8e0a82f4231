// Text that fpctl prints: formatted messages, the hex listing, JSON.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace fpctl {

// The most UTF-16 units FormatText writes, terminator included: far beyond
// any text fpctl prints.
inline constexpr size_t kFormatTextMaxUnits = size_t{1} << 20;

// printf-style formatting into a string (%ls for wide strings). Empty when
// the text cannot be written, or does not fit in kFormatTextMaxUnits.
std::wstring FormatText(const wchar_t* format, ...);

// The width of every line of fpctl's help.
inline constexpr size_t kTextWidth = 80;

// lead, then words broken at blanks into lines of at most kTextWidth
// columns, the lines after the first indented by indent; ends in a line
// break. A word longer than a line stays whole.
std::wstring WrappedLine(const std::wstring& lead, const std::wstring& words, size_t indent);

// The system's description of a Win32 error or RPC status, ending in a line
// break.
std::wstring SystemErrorText(DWORD error);

// Sixteen bytes a line: offset, the bytes in hex, the printable ones as ASCII.
std::wstring HexListing(const unsigned char* data, size_t size);
// The bytes as one lower-case hex string.
std::wstring HexString(const unsigned char* data, size_t size);

// One JSON object, its members in the order added, printed on one line.
class JsonObject {
public:
    void AddNumber(const wchar_t* name, long long value);
    void AddNull(const wchar_t* name);
    void AddBoolean(const wchar_t* name, bool value);
    void AddString(const wchar_t* name, const std::wstring& value);
    // An object, and an array of objects, as a member.
    void AddObject(const wchar_t* name, const JsonObject& value);
    void AddObjects(const wchar_t* name, const std::vector<JsonObject>& values);
    void AddStrings(const wchar_t* name, const std::vector<std::wstring>& values);
    // Every member of other, after this one's.
    void Append(const JsonObject& other);
    // The object on one line, with a line break.
    std::wstring Text() const;

private:
    std::wstring Inline() const { return L"{" + m_members + L"}"; }
    void AddMember(const wchar_t* name, const std::wstring& valueText);
    std::wstring m_members;
};

std::wstring JsonQuoted(const std::wstring& text);

}  // namespace fpctl
