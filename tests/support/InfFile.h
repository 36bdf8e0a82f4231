// An installation (INF) file as the tests read it: sections of (key, value)
// lines, comments dropped, section names and keys compared without case; a
// line without '=' is a key with an empty value.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fptest {

class InfFile {
public:
    // False when the file cannot be opened; a line outside any section is
    // listed in Problems().
    bool Read(const std::wstring& path);
    const std::vector<std::wstring>& Problems() const { return m_problems; }

    // The value of the first line with this key in this section.
    bool Find(const std::wstring& section, const std::wstring& key, std::wstring* value) const;
    // The values of every line with this key, in any section.
    std::vector<std::wstring> FindAll(const std::wstring& key) const;
    // The values of every line with this key in this section.
    std::vector<std::wstring> FindAll(const std::wstring& section, const std::wstring& key) const;
    bool HasSection(const std::wstring& section) const;
    // The text of %name% in [Strings], without its quotes.
    bool FindString(const std::wstring& name, std::wstring* text) const;

private:
    using Section = std::vector<std::pair<std::wstring, std::wstring>>;
    std::map<std::wstring, Section> m_sections;
    std::vector<std::wstring> m_problems;
};

// "a, b ,c" -> {"a", "b", "c"}
std::vector<std::wstring> InfFields(const std::wstring& value);

std::wstring LowerCase(std::wstring text);

}  // namespace fptest
