#include "InfFile.h"

#include <cwctype>
#include <fstream>
#include <sstream>

namespace fptest {

namespace {

std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t\r");
    const size_t last = text.find_last_not_of(L" \t\r");
    return first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

}  // namespace

std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

bool InfFile::Read(const std::wstring& path) {
    m_sections.clear();
    m_problems.clear();
    std::ifstream file(path.c_str());
    if (!file.good()) {
        return false;
    }
    Section* current = nullptr;
    std::string narrowLine;
    while (std::getline(file, narrowLine)) {
        std::wstring line(narrowLine.begin(), narrowLine.end());
        line = Trim(line.substr(0, line.find(L';')));
        if (line.empty()) {
            continue;
        }
        if (line.front() == L'[' && line.back() == L']') {
            current = &m_sections[LowerCase(line.substr(1, line.size() - 2))];
            continue;
        }
        if (current == nullptr) {
            m_problems.push_back(L"a line outside any section: " + line);
            continue;
        }
        const size_t equals = line.find(L'=');
        current->push_back(equals == std::wstring::npos
                               ? std::make_pair(line, std::wstring())
                               : std::make_pair(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))));
    }
    return true;
}

bool InfFile::Find(const std::wstring& section, const std::wstring& key, std::wstring* value) const {
    const auto found = m_sections.find(LowerCase(section));
    if (found == m_sections.end()) {
        return false;
    }
    for (const auto& entry : found->second) {
        if (LowerCase(entry.first) == LowerCase(key)) {
            *value = entry.second;
            return true;
        }
    }
    return false;
}

std::vector<std::wstring> InfFile::FindAll(const std::wstring& key) const {
    std::vector<std::wstring> values;
    for (const auto& section : m_sections) {
        for (const auto& entry : section.second) {
            if (LowerCase(entry.first) == LowerCase(key)) {
                values.push_back(entry.second);
            }
        }
    }
    return values;
}

std::vector<std::wstring> InfFile::FindAll(const std::wstring& section, const std::wstring& key) const {
    std::vector<std::wstring> values;
    const auto found = m_sections.find(LowerCase(section));
    if (found != m_sections.end()) {
        for (const auto& entry : found->second) {
            if (LowerCase(entry.first) == LowerCase(key)) {
                values.push_back(entry.second);
            }
        }
    }
    return values;
}

bool InfFile::HasSection(const std::wstring& section) const {
    return m_sections.count(LowerCase(section)) != 0;
}

bool InfFile::FindString(const std::wstring& name, std::wstring* text) const {
    std::wstring quoted;
    if (!Find(L"Strings", name, &quoted)) {
        return false;
    }
    *text = quoted.size() >= 2 && quoted.front() == L'"' && quoted.back() == L'"' ? quoted.substr(1, quoted.size() - 2)
                                                                                  : quoted;
    return true;
}

std::vector<std::wstring> InfFields(const std::wstring& value) {
    std::vector<std::wstring> fields;
    std::wistringstream input(value);
    std::wstring field;
    while (std::getline(input, field, L',')) {
        fields.push_back(Trim(field));
    }
    return fields;
}

}  // namespace fptest
