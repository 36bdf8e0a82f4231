// How our stand-ins read a script: lines of blank-separated tokens, each
// either positional or "key=value", a comment from '#', and every fault
// reported as "<source>:<line>: <what is wrong>". Each stand-in brings its
// own directives and names; the reader brings the tokens, numbers, HRESULT
// names and the [when] keys that pick the calls a rule applies to.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace fpsim {

// Which calls of a function (numbered from 1 since the script was loaded) a
// rule applies to: every call, call=N, first=N or from=N.
struct CallSelector {
    enum class Kind { Every, Nth, First, From };
    Kind kind = Kind::Every;
    unsigned n = 0;
    bool Matches(unsigned call) const;
};

struct ScriptToken {
    std::string key;    // empty for a positional token
    std::string value;  // the whole token when positional
};

// What quoted text may hold in one stand-in's scripts.
struct QuotingRules {
    // "\\", "\"", "\n", "\r" and "\t" inside quotes; else a backslash is text.
    bool escapes;
    // A token with quoted text in it is positional even when it reads
    // "key=value", so that quoted text can hold '='.
    bool quotedIsPositional;
};

// One entry of a stand-in's table of names (functions, steps, HRESULTs).
template <typename Value>
struct NamedValue {
    const char* name;
    Value value;
};
using HresultName = NamedValue<HRESULT>;

class ScriptReader {
public:
    // message receives the failure; sourceName is the first part of it.
    ScriptReader(const std::wstring& sourceName, const QuotingRules& quoting, std::wstring& message)
        : m_sourceName(sourceName), m_quoting(quoting), m_message(message) {}

    // Splits text (UTF-8, an optional byte order mark, LF or CR LF) into
    // lines and hands each line with tokens to readLine, which starts with
    // StartDirective. Stops at the first line that fails.
    bool Read(const std::string& text, const std::function<bool()>& readLine);

    // True, and the directive's arguments come next, when the line starts
    // with the positional token name.
    bool StartDirective(const char* name);
    // "unknown directive '<first token>'".
    bool UnknownDirective();
    const char* Directive() const { return m_directive; }

    // Sets the message for the current line; always false.
    bool Fail(const std::string& what);

    // The next positional argument; "<directive>: missing <what>" if none.
    bool Positional(const char* what, std::string& value);
    // Whether a positional argument comes next.
    bool HasPositional() const;
    // Whether any token is left.
    bool HasMore() const { return m_next < m_tokens.size(); }
    // "<directive>: unexpected '<token>'" if a positional argument is left.
    bool NoMorePositional();

    // Decimal or 0x hexadecimal, no sign or blanks, at most maximum;
    // "<directive>: bad <what> '<text>'" otherwise.
    bool Number(const std::string& text, const char* what, unsigned long long maximum, unsigned long long& value);
    template <typename T>
    bool PositionalNumber(const char* what, T& out, unsigned long long maximum = 0xFFFFFFFFull) {
        std::string text;
        unsigned long long value = 0;
        if (!Positional(what, text) || !Number(text, what, maximum, value)) {
            return false;
        }
        out = static_cast<T>(value);
        return true;
    }

    // A name of the stand-in's table (any case) or a 32-bit number;
    // "<directive>: bad result '<text>'" otherwise.
    template <size_t N>
    bool PositionalHresult(const HresultName (&names)[N], HRESULT& hr) {
        return PositionalHresult(names, N, hr);
    }
    bool PositionalHresult(const HresultName* names, size_t count, HRESULT& hr);

    // Keyed arguments, which must be all that is left of the line: each
    // token goes to the handler of its key; an unknown key, or a positional
    // token among them, fails.
    using KeyHandler = std::function<bool(const std::string& value)>;
    struct Key {
        const char* name;
        KeyHandler handler;
    };
    bool Keys(std::initializer_list<Key> keys) { return KeyList(std::vector<Key>(keys)); }
    bool KeyList(const std::vector<Key>& keys);
    // The [when] keys into when, with the directive's own keys besides.
    bool WhenKeys(CallSelector& when, std::initializer_list<Key> extra = {});

private:
    bool Tokenize(const std::string& line);
    bool Quoted(const std::string& line, size_t& i, std::string& out);
    Key WhenKey(const char* name, CallSelector::Kind kind, CallSelector& when);

    const std::wstring m_sourceName;
    const QuotingRules m_quoting;
    std::wstring& m_message;
    unsigned m_line = 0;
    std::vector<ScriptToken> m_tokens;
    size_t m_next = 0;
    const char* m_directive = "";
};

// The first rule (in script order) for key whose selector matches call.
template <typename Rule, typename Field>
const Rule* FirstMatchingRule(const std::vector<Rule>& rules, Field Rule::*field, Field key, unsigned call) {
    for (const Rule& rule : rules) {
        if (rule.*field == key && rule.when.Matches(call)) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace fpsim
