#include "FpctlFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace fpctl {

std::wstring FormatText(const wchar_t* format, ...) {
    // vswprintf answers a negative count both for a text that does not fit
    // and for one it cannot write at all: the buffer grows only up to the
    // bound, so that a failure of the second kind ends too.
    for (size_t units = 256; units <= kFormatTextMaxUnits; units *= 2) {
        std::vector<wchar_t> buffer(units);
        va_list arguments;
        va_start(arguments, format);
        const int written = vswprintf(buffer.data(), buffer.size(), format, arguments);
        va_end(arguments);
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            return std::wstring(buffer.data(), written);
        }
    }
    return std::wstring();
}

std::wstring WrappedLine(const std::wstring& lead, const std::wstring& words, size_t indent) {
    std::wstring text = lead;
    if (words.empty()) {
        return text + L"\n";
    }
    size_t column = lead.size();
    size_t start = 0;
    while (start < words.size()) {
        const size_t room = column < kTextWidth ? kTextWidth - column : 0;
        size_t end = words.size();
        if (end - start > room) {
            // The last blank that leaves the piece within room, else the
            // first blank after it: a word is never split.
            end = words.rfind(L' ', start + room);
            if (end == std::wstring::npos || end <= start) {
                end = words.find(L' ', start + room);
            }
            if (end == std::wstring::npos) {
                end = words.size();
            }
        }
        text.append(words, start, end - start);
        text += L"\n";
        for (start = end; start < words.size() && words[start] == L' ';) {
            ++start;
        }
        if (start < words.size()) {
            text.append(indent, L' ');
            column = indent;
        }
    }
    return text;
}

std::wstring SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring description = length > 0 ? std::wstring(text, length) : L"(no description is known)";
    LocalFree(text);
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                    description.back() == L' ')) {
        description.pop_back();
    }
    return description + L"\n";
}

std::wstring HexListing(const unsigned char* data, size_t size) {
    constexpr size_t kBytesPerLine = 16;
    std::wstring listing;
    for (size_t line = 0; line < size; line += kBytesPerLine) {
        listing += FormatText(L"%08zx ", line);
        std::wstring ascii;
        for (size_t i = line; i < line + kBytesPerLine; ++i) {
            if (i - line == kBytesPerLine / 2) {
                listing += L' ';
            }
            if (i < size) {
                listing += FormatText(L" %02x", data[i]);
                ascii += (data[i] >= 0x20 && data[i] < 0x7f) ? static_cast<wchar_t>(data[i]) : L'.';
            } else {
                listing += L"   ";
            }
        }
        listing += L"  |" + ascii + L"|\n";
    }
    return listing;
}

std::wstring HexString(const unsigned char* data, size_t size) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::wstring JsonQuoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
        case L'"':
            quoted += L"\\\"";
            break;
        case L'\\':
            quoted += L"\\\\";
            break;
        case L'\n':
            quoted += L"\\n";
            break;
        case L'\r':
            quoted += L"\\r";
            break;
        case L'\t':
            quoted += L"\\t";
            break;
        default:
            if (c < 0x20) {
                quoted += FormatText(L"\\u%04x", static_cast<unsigned>(c));
            } else {
                quoted += c;
            }
        }
    }
    return quoted + L"\"";
}

void JsonObject::AddMember(const wchar_t* name, const std::wstring& valueText) {
    if (!m_members.empty()) {
        m_members += L",";
    }
    m_members += JsonQuoted(name) + L":" + valueText;
}

void JsonObject::AddNumber(const wchar_t* name, long long value) { AddMember(name, std::to_wstring(value)); }

void JsonObject::AddNull(const wchar_t* name) { AddMember(name, L"null"); }

void JsonObject::AddBoolean(const wchar_t* name, bool value) { AddMember(name, value ? L"true" : L"false"); }

void JsonObject::AddString(const wchar_t* name, const std::wstring& value) { AddMember(name, JsonQuoted(value)); }

void JsonObject::AddObject(const wchar_t* name, const JsonObject& value) { AddMember(name, value.Inline()); }

void JsonObject::AddObjects(const wchar_t* name, const std::vector<JsonObject>& values) {
    std::wstring text;
    for (const JsonObject& value : values) {
        text += (text.empty() ? L"" : L",") + value.Inline();
    }
    AddMember(name, L"[" + text + L"]");
}

void JsonObject::AddStrings(const wchar_t* name, const std::vector<std::wstring>& values) {
    std::wstring text;
    for (const std::wstring& value : values) {
        text += (text.empty() ? L"" : L",") + JsonQuoted(value);
    }
    AddMember(name, L"[" + text + L"]");
}

void JsonObject::Append(const JsonObject& other) {
    if (!other.m_members.empty()) {
        m_members += (m_members.empty() ? L"" : L",") + other.m_members;
    }
}

std::wstring JsonObject::Text() const { return Inline() + L"\n"; }

}  // namespace fpctl
