#include "TraceDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace umdfhost {

namespace {

struct ItemType {
    PCWSTR Name;
    size_t Size;
    bool Signed;
};

// The argument types our formats use, and their relatives, with the bytes
// each takes in a message written by a 64-bit provider.
constexpr ItemType ItemTypes[] = {
    {L"ItemChar", 1, true},      {L"ItemUChar", 1, false},      {L"ItemShort", 2, true},
    {L"ItemUShort", 2, false},   {L"ItemLong", 4, true},        {L"ItemULong", 4, false},
    {L"ItemULongX", 4, false},   {L"ItemNTSTATUS", 4, false},   {L"ItemHRESULT", 4, false},
    {L"ItemWINERROR", 4, false}, {L"ItemLongLong", 8, true},    {L"ItemULongLong", 8, false},
    {L"ItemULongLongX", 8, false}, {L"ItemPtr", 8, false},
};

const ItemType* FindItemType(const std::wstring& name) {
    for (const ItemType& type : ItemTypes) {
        if (name == type.Name) {
            return &type;
        }
    }
    return nullptr;
}

struct LevelName {
    PCWSTR Name;
    UCHAR Level;
};

constexpr LevelName LevelNames[] = {
    {L"TRACE_LEVEL_CRITICAL", TRACE_LEVEL_CRITICAL}, {L"TRACE_LEVEL_ERROR", TRACE_LEVEL_ERROR},
    {L"TRACE_LEVEL_WARNING", TRACE_LEVEL_WARNING},   {L"TRACE_LEVEL_INFORMATION", TRACE_LEVEL_INFORMATION},
    {L"TRACE_LEVEL_VERBOSE", TRACE_LEVEL_VERBOSE},
};

std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    size_t last = text.find_last_not_of(L" \t\r");
    return text.substr(first, last - first + 1);
}

bool StartsWith(const std::wstring& text, PCWSTR prefix) {
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces.
bool ParseGuid(std::wstring text, GUID* guid) {
    if (text.size() == 38 && text.front() == L'{' && text.back() == L'}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) {
        return false;
    }
    unsigned int d1, d2, d3, b[8];
    wchar_t end;
    int fields = swscanf(text.c_str(), L"%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%lc", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                         &b[3], &b[4], &b[5], &b[6], &b[7], &end);
    if (fields != 11) {
        return false;
    }
    guid->Data1 = d1;
    guid->Data2 = static_cast<USHORT>(d2);
    guid->Data3 = static_cast<USHORT>(d3);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = static_cast<BYTE>(b[i]);
    }
    return true;
}

// The value "X" of "KEY=X" in a comment, or empty.
std::wstring CommentValue(const std::wstring& comment, PCWSTR key) {
    std::wistringstream words(comment);
    std::wstring word;
    std::wstring prefix = std::wstring(key) + L"=";
    while (words >> word) {
        if (StartsWith(word, prefix.c_str())) {
            return word.substr(prefix.size());
        }
    }
    return std::wstring();
}

UCHAR ParseLevel(const std::wstring& value) {
    for (const LevelName& level : LevelNames) {
        if (value == level.Name) {
            return level.Level;
        }
    }
    wchar_t* end;
    unsigned long number = wcstoul(value.c_str(), &end, 0);
    return !value.empty() && *end == L'\0' && number <= 0xFF ? static_cast<UCHAR>(number) : 0;
}

std::wstring ModuleOf(const std::wstring& sourceFile) {
    size_t slash = sourceFile.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? sourceFile : sourceFile.substr(slash + 1);
    return name.substr(0, name.find(L'.'));
}

ULONG64 ArgumentValue(const std::vector<BYTE>& arg, bool isSigned) {
    ULONG64 value = 0;
    memcpy(&value, arg.data(), arg.size());
    if (isSigned && !arg.empty() && (arg.back() & 0x80) != 0 && arg.size() < sizeof(value)) {
        value |= ~ULONG64{0} << (arg.size() * 8);  // sign-extend
    }
    return value;
}

// One argument with its printf-style format ("08X", "p", "d", "u", ...); false for a format we do not know.
bool FormatArgument(const std::wstring& spec, const ItemType& type, const std::vector<BYTE>& arg, std::wstring* text) {
    WCHAR buffer[64];
    if (spec == L"p") {
        swprintf(buffer, ARRAYSIZE(buffer), L"%0*llX", static_cast<int>(arg.size() * 2),
                 static_cast<unsigned long long>(ArgumentValue(arg, false)));
        *text += buffer;
        return true;
    }
    if (spec.empty() || spec.find_first_not_of(L"0123456789-+# ") != spec.size() - 1) {
        return false;
    }
    wchar_t conversion = spec.back();
    if (wcschr(L"diuxXo", conversion) == nullptr) {
        return false;
    }
    std::wstring format = L"%" + spec.substr(0, spec.size() - 1) + L"ll" + conversion;
    ULONG64 value = ArgumentValue(arg, type.Signed && (conversion == L'd' || conversion == L'i'));
    if (!type.Signed || (conversion != L'd' && conversion != L'i')) {
        if (arg.size() < sizeof(value)) {
            value &= (ULONG64{1} << (arg.size() * 8)) - 1;
        }
    }
    swprintf(buffer, ARRAYSIZE(buffer), format.c_str(), static_cast<long long>(value));
    *text += buffer;
    return true;
}

class CTmfParser {
public:
    CTmfParser(const std::wstring& path, std::vector<TmfMessage>* messages) : m_path(path), m_messages(messages) {}

    bool Parse(std::wistream& input, std::wstring* error) {
        std::wstring line;
        while (std::getline(input, line)) {
            ++m_line;
            line = Trim(line);
            if (line.empty() || StartsWith(line, L"//")) {
                continue;
            }
            bool parsed = StartsWith(line, L"#typev") ? ParseMessage(line, input) : ParseGuidLine(line);
            if (!parsed) {
                *error = m_path + L":" + std::to_wstring(m_line) + L": " + m_error;
                return false;
            }
        }
        return true;
    }

private:
    bool Fail(const std::wstring& what) {
        m_error = what;
        return false;
    }

    bool ParseGuidLine(const std::wstring& line) {
        std::wstring comment;
        size_t commentAt = line.find(L"//");
        std::wistringstream words(line.substr(0, commentAt));
        if (commentAt != std::wstring::npos) {
            comment = line.substr(commentAt + 2);
        }
        std::wstring guidText;
        words >> guidText >> m_provider;
        if (!ParseGuid(guidText, &m_guid)) {
            return Fail(L"expected a message GUID, found \"" + guidText + L"\"");
        }
        m_module = ModuleOf(CommentValue(comment, L"SRC"));
        m_haveGuid = true;
        return true;
    }

    bool ParseMessage(const std::wstring& line, std::wistream& input) {
        if (!m_haveGuid) {
            return Fail(L"a message before any message GUID");
        }
        size_t open = line.find(L'"');
        size_t close = open == std::wstring::npos ? open : line.find(L'"', open + 1);
        if (close == std::wstring::npos) {
            return Fail(L"a message without a quoted format");
        }
        std::wistringstream words(line.substr(6, open - 6));
        std::wstring name;
        unsigned long number = 0;
        if (!(words >> name >> number) || number > 0xFFFF) {
            return Fail(L"expected \"#typev <name> <number> \"<format>\"\"");
        }
        TmfMessage message = {m_guid, m_provider, m_module, static_cast<USHORT>(number), 0,
                              line.substr(open + 1, close - open - 1), {}};
        size_t commentAt = line.find(L"//", close);
        if (commentAt != std::wstring::npos) {
            message.Level = ParseLevel(CommentValue(line.substr(commentAt + 2), L"LEVEL"));
        }
        std::wstring argumentLine;
        if (!std::getline(input, argumentLine) || Trim(argumentLine) != L"{") {
            return Fail(L"expected \"{\" after message " + std::to_wstring(number));
        }
        ++m_line;
        while (true) {
            if (!std::getline(input, argumentLine)) {
                return Fail(L"message " + std::to_wstring(number) + L" has no closing \"}\"");
            }
            ++m_line;
            argumentLine = Trim(argumentLine);
            if (argumentLine == L"}") {
                break;
            }
            if (!ParseArgument(argumentLine, &message)) {
                return false;
            }
        }
        m_messages->push_back(std::move(message));
        return true;
    }

    // "<name>, <item type> -- <position>", positions 10, 11, ... in order.
    bool ParseArgument(const std::wstring& line, TmfMessage* message) {
        size_t comma = line.find(L',');
        size_t dashes = line.find(L"--");
        if (comma == std::wstring::npos || dashes == std::wstring::npos || dashes < comma) {
            return Fail(L"expected \"<name>, <item type> -- <position>\"");
        }
        std::wstring itemName = Trim(line.substr(comma + 1, dashes - comma - 1));
        const ItemType* type = FindItemType(itemName);
        if (type == nullptr) {
            return Fail(L"unknown item type " + itemName);
        }
        std::wstring positionText = Trim(line.substr(dashes + 2));
        wchar_t* end;
        unsigned long position = wcstoul(positionText.c_str(), &end, 10);
        if (positionText.empty() || *end != L'\0' || position != 10 + message->Args.size()) {
            return Fail(L"argument position " + positionText + L" out of order");
        }
        message->Args.push_back({itemName, type->Size});
        return true;
    }

    std::wstring m_path;
    std::vector<TmfMessage>* m_messages;
    size_t m_line = 0;
    std::wstring m_error;
    bool m_haveGuid = false;
    GUID m_guid = {};
    std::wstring m_provider;
    std::wstring m_module;
};

std::string ReadBytes(const std::wstring& path, bool* ok) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    *ok = file.good() || file.eof();
    return bytes.str();
}

std::wstring FromUtf8(const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
    return text;
}

PCWSTR LevelWord(UCHAR level) {
    if (level == TRACE_LEVEL_CRITICAL || level == TRACE_LEVEL_ERROR) {
        return L"error";
    }
    return level == TRACE_LEVEL_WARNING ? L"warning" : L"info";
}

}  // namespace

bool CTraceFormats::LoadFile(const std::wstring& path, std::wstring* error) {
    bool ok = false;
    std::string bytes = ReadBytes(path, &ok);
    if (!ok || bytes.empty()) {
        *error = path + L": cannot be read";
        return false;
    }
    std::wistringstream input(FromUtf8(bytes));
    std::vector<TmfMessage> messages;
    if (!CTmfParser(path, &messages).Parse(input, error)) {
        return false;
    }
    m_messages.insert(m_messages.end(), messages.begin(), messages.end());
    return true;
}

bool CTraceFormats::LoadFolder(const std::wstring& folder, std::wstring* error) {
    std::error_code failure;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        if (entry->path().extension() == L".tmf") {
            files.push_back(entry->path());
        }
    }
    if (files.empty()) {
        *error = folder + L": no trace message format (.tmf) file";
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (!LoadFile(file.wstring(), error)) {
            return false;
        }
    }
    return true;
}

const TmfMessage* CTraceFormats::Find(const GUID& messageGuid, USHORT number) const {
    for (const TmfMessage& message : m_messages) {
        if (IsEqualGUID(message.MessageGuid, messageGuid) && message.Number == number) {
            return &message;
        }
    }
    return nullptr;
}

std::wstring CTraceFormats::FormatText(const TmfMessage& format, const std::vector<std::vector<BYTE>>& args) const {
    if (args.size() != format.Args.size()) {
        return std::wstring();
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].size() != format.Args[i].Size) {
            return std::wstring();
        }
    }
    std::wstring text;
    const std::wstring& f = format.Format;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') {
            text += f[i];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == L'%') {
            text += L'%';
            ++i;
            continue;
        }
        size_t digits = i + 1;
        while (digits < f.size() && iswdigit(f[digits])) {
            ++digits;
        }
        if (digits == i + 1) {
            return std::wstring();  // a lone '%'
        }
        unsigned long position = wcstoul(f.substr(i + 1, digits - i - 1).c_str(), nullptr, 10);
        std::wstring spec = L"d";
        size_t next = digits;
        if (digits < f.size() && f[digits] == L'!') {
            size_t bang = f.find(L'!', digits + 1);
            if (bang == std::wstring::npos) {
                return std::wstring();
            }
            spec = f.substr(digits + 1, bang - digits - 1);
            next = bang + 1;
        }
        if (position == 0) {
            // The formatter's prefix: the decoder writes its own.
        } else if (position < 10 || position - 10 >= args.size()) {
            return std::wstring();
        } else {
            size_t index = position - 10;
            const ItemType* type = FindItemType(format.Args[index].ItemType);
            if (type == nullptr || !FormatArgument(spec, *type, args[index], &text)) {
                return std::wstring();
            }
        }
        i = next - 1;
    }
    return text;
}

std::wstring CTraceFormats::Decode(const CapturedTraceMessage& message) const {
    WCHAR prefix[128];
    const TmfMessage* format = Find(message.MessageGuid, message.Number);
    if (format == nullptr) {
        const GUID& g = message.MessageGuid;
        swprintf(prefix, ARRAYSIZE(prefix),
                 L"unknown message %u of {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", message.Number,
                 g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                 g.Data4[6], g.Data4[7]);
        return prefix;
    }
    swprintf(prefix, ARRAYSIZE(prefix), L"%ls %u %ls: ", format->Module.c_str(), format->Number,
             LevelWord(format->Level));
    std::wstring text = FormatText(*format, message.Args);
    if (text.empty()) {
        return prefix + std::wstring(L"arguments do not fit the message format");
    }
    return prefix + text;
}

}  // namespace umdfhost
