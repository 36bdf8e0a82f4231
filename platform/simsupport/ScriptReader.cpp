#include "ScriptReader.h"

#include "StandIn.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fpsim {

bool CallSelector::Matches(unsigned call) const {
    switch (kind) {
    case Kind::Every:
        return true;
    case Kind::Nth:
        return call == n;
    case Kind::First:
        return call <= n;
    case Kind::From:
        return call >= n;
    }
    return false;
}

bool ScriptReader::Read(const std::string& text, const std::function<bool()>& readLine) {
    size_t position = 0;
    // A UTF-8 byte order mark is not part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        position = 3;
    }
    while (position <= text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++m_line;
        std::string line = text.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!Tokenize(line)) {
            return false;
        }
        if (!m_tokens.empty() && !readLine()) {
            return false;
        }
        position = end + 1;
    }
    return true;
}

bool ScriptReader::Fail(const std::string& what) {
    m_message = m_sourceName + L":" + std::to_wstring(m_line) + L": " + Widen(what);
    return false;
}

bool ScriptReader::Quoted(const std::string& line, size_t& i, std::string& out) {
    if (!m_quoting.escapes) {
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) {
            return Fail("unterminated quoted text");
        }
        out.append(line, i + 1, close - i - 1);
        i = close + 1;
        return true;
    }
    for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
            ++i;
            return true;
        }
        if (line[i] != '\\') {
            out.push_back(line[i]);
            continue;
        }
        if (++i >= line.size()) {
            break;
        }
        static const char kEscapes[] = "\\\\\"\"n\nr\rt\t";
        const char* found = nullptr;
        for (const char* e = kEscapes; *e && !found; e += 2) {
            found = *e == line[i] ? e : nullptr;
        }
        if (!found) {
            return Fail(std::string("unknown escape '\\") + line[i] + "'");
        }
        out.push_back(found[1]);
    }
    return Fail("unterminated quoted text");
}

bool ScriptReader::Tokenize(const std::string& line) {
    m_tokens.clear();
    m_next = 0;
    m_directive = "";
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            break;
        }
        std::string raw;
        bool quoted = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') {
                quoted = true;
                if (!Quoted(line, i, raw)) {
                    return false;
                }
            } else {
                raw.push_back(line[i++]);
            }
        }
        ScriptToken token;
        const size_t equals = raw.find('=');
        bool keyed = !(quoted && m_quoting.quotedIsPositional) && equals != std::string::npos && equals > 0;
        for (size_t k = 0; keyed && k < equals; ++k) {
            keyed = (raw[k] >= 'a' && raw[k] <= 'z');
        }
        if (keyed) {
            token.key = raw.substr(0, equals);
            token.value = raw.substr(equals + 1);
        } else {
            token.value = raw;
        }
        m_tokens.push_back(std::move(token));
    }
    return true;
}

bool ScriptReader::StartDirective(const char* name) {
    const ScriptToken& head = m_tokens.front();
    if (!head.key.empty() || head.value != name) {
        return false;
    }
    m_directive = name;
    m_next = 1;
    return true;
}

bool ScriptReader::UnknownDirective() {
    const ScriptToken& head = m_tokens.front();
    return Fail("unknown directive '" + (head.key.empty() ? head.value : head.key + "=" + head.value) + "'");
}

bool ScriptReader::Positional(const char* what, std::string& value) {
    if (!HasPositional()) {
        return Fail(std::string(m_directive) + ": missing " + what);
    }
    value = m_tokens[m_next++].value;
    return true;
}

bool ScriptReader::HasPositional() const {
    return m_next < m_tokens.size() && m_tokens[m_next].key.empty();
}

bool ScriptReader::NoMorePositional() {
    if (HasPositional()) {
        return Fail(std::string(m_directive) + ": unexpected '" + m_tokens[m_next].value + "'");
    }
    return true;
}

bool ScriptReader::Number(const std::string& text, const char* what, unsigned long long maximum,
                          unsigned long long& value) {
    char* end = nullptr;
    const int base = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    // strtoull itself would take a sign or blanks, also after "0x".
    const char* digits = text.c_str() + (base == 16 ? 2 : 0);
    const bool startsWithDigit =
        base == 16 ? isxdigit(static_cast<unsigned char>(*digits)) : isdigit(static_cast<unsigned char>(*digits));
    errno = 0;
    value = std::strtoull(digits, &end, base);
    if (!startsWithDigit || *end != '\0' || errno != 0 || value > maximum) {
        return Fail(std::string(m_directive) + ": bad " + what + " '" + text + "'");
    }
    return true;
}

bool ScriptReader::PositionalHresult(const HresultName* names, size_t count, HRESULT& hr) {
    std::string text;
    if (!Positional("result", text)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (_stricmp(text.c_str(), names[i].name) == 0) {
            hr = names[i].value;
            return true;
        }
    }
    unsigned long long value = 0;
    if (!Number(text, "result", 0xFFFFFFFFull, value)) {
        return false;
    }
    hr = static_cast<HRESULT>(static_cast<ULONG>(value));
    return true;
}

bool ScriptReader::KeyList(const std::vector<Key>& keys) {
    for (; m_next < m_tokens.size(); ++m_next) {
        const ScriptToken& token = m_tokens[m_next];
        if (token.key.empty()) {
            return NoMorePositional();
        }
        const Key* match = nullptr;
        for (const Key& key : keys) {
            match = (!match && token.key == key.name) ? &key : match;
        }
        if (!match) {
            return Fail(std::string(m_directive) + ": unknown key '" + token.key + "'");
        }
        if (!match->handler(token.value)) {
            return false;
        }
    }
    return true;
}

ScriptReader::Key ScriptReader::WhenKey(const char* name, CallSelector::Kind kind, CallSelector& when) {
    return {name, [this, kind, &when, name](const std::string& value) {
                unsigned long long n = 0;
                if (!Number(value, name, 0xFFFFFFFFull, n)) {
                    return false;
                }
                if (n == 0) {
                    return Fail(std::string(m_directive) + ": " + name + " counts from 1");
                }
                if (when.kind != CallSelector::Kind::Every) {
                    return Fail(std::string(m_directive) + ": only one of call=, first=, from=");
                }
                when.kind = kind;
                when.n = static_cast<unsigned>(n);
                return true;
            }};
}

bool ScriptReader::WhenKeys(CallSelector& when, std::initializer_list<Key> extra) {
    std::vector<Key> keys = {WhenKey("call", CallSelector::Kind::Nth, when),
                             WhenKey("first", CallSelector::Kind::First, when),
                             WhenKey("from", CallSelector::Kind::From, when)};
    keys.insert(keys.end(), extra.begin(), extra.end());
    return KeyList(keys);
}

}  // namespace fpsim
