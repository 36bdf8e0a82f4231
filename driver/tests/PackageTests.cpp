// What ships beside fpcompanion.dll: the installation file, which must name
// what the driver is, and the trace message format files, named as the trace
// formatting tool looks for them.
#include "DriverTestSupport.h"

#include <wdfloader.h>

#include <gmock/gmock.h>

#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r");
    size_t last = text.find_last_not_of(L" \t\r");
    return first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

// An INF file as sections of (key, value) lines, section names in lower case;
// a line without '=' is a key with an empty value.
using InfSection = std::vector<std::pair<std::wstring, std::wstring>>;

std::map<std::wstring, InfSection> ReadInf(const std::wstring& path) {
    std::ifstream file(path.c_str());
    EXPECT_TRUE(file.good()) << Narrow(path);
    std::map<std::wstring, InfSection> sections;
    InfSection* current = nullptr;
    std::string narrowLine;
    while (std::getline(file, narrowLine)) {
        std::wstring line(narrowLine.begin(), narrowLine.end());
        line = Trim(line.substr(0, line.find(L';')));
        if (line.empty()) {
            continue;
        }
        if (line.front() == L'[' && line.back() == L']') {
            current = &sections[Lower(line.substr(1, line.size() - 2))];
            continue;
        }
        if (current == nullptr) {
            ADD_FAILURE() << "a line outside any section: " << Narrow(line);
            continue;
        }
        size_t equals = line.find(L'=');
        current->push_back(equals == std::wstring::npos
                               ? std::make_pair(line, std::wstring())
                               : std::make_pair(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))));
    }
    return sections;
}

std::wstring Value(const std::map<std::wstring, InfSection>& inf, const std::wstring& section, const std::wstring& key) {
    auto found = inf.find(Lower(section));
    if (found == inf.end()) {
        ADD_FAILURE() << "no section [" << Narrow(section) << "]";
        return std::wstring();
    }
    for (const auto& entry : found->second) {
        if (Lower(entry.first) == Lower(key)) {
            return entry.second;
        }
    }
    ADD_FAILURE() << "no " << Narrow(key) << " in [" << Narrow(section) << "]";
    return std::wstring();
}

// "a, b ,c" -> {"a", "b", "c"}
std::vector<std::wstring> Fields(const std::wstring& value) {
    std::vector<std::wstring> fields;
    std::wistringstream input(value);
    std::wstring field;
    while (std::getline(input, field, L',')) {
        fields.push_back(Trim(field));
    }
    return fields;
}

// The name the DLL was linked as, from its export directory.
std::wstring DriverImageName() {
    wil::unique_hmodule module(LoadLibraryExW(DriverPath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
    EXPECT_TRUE(module);
    if (!module) {
        return std::wstring();
    }
    auto base = reinterpret_cast<const BYTE*>(module.get());
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    std::string name = reinterpret_cast<const char*>(base + exports->Name);
    return std::wstring(name.begin(), name.end());
}

class InstallationFileTest : public testing::Test {
protected:
    void SetUp() override {
        m_inf = ReadInf(fptest::BinDirectory() + L"fpcompanion.inf");
        // [Manufacturer] names the models section, which names the install section.
        std::vector<std::wstring> manufacturer = Fields(Value(m_inf, L"Manufacturer", L"%ManufacturerName%"));
        ASSERT_EQ(manufacturer.size(), 2u);
        m_models = manufacturer[0] + L"." + manufacturer[1];
        std::vector<std::wstring> model = Fields(Value(m_inf, m_models, L"%DeviceDesc%"));
        ASSERT_EQ(model.size(), 2u);
        m_install = model[0];
        m_hardwareId = model[1];
        std::vector<std::wstring> service = Fields(Value(m_inf, m_install + L".NT.Wdf", L"UmdfService"));
        ASSERT_EQ(service.size(), 2u);
        m_umdfService = service[0];
        m_umdfServiceSection = service[1];
    }

    std::map<std::wstring, InfSection> m_inf;
    std::wstring m_models;
    std::wstring m_install;
    std::wstring m_hardwareId;
    std::wstring m_umdfService;
    std::wstring m_umdfServiceSection;
};

TEST_F(InstallationFileTest, AsksForTheFrameworkVersionTheDriverBindsTo) {
    WCHAR version[32];
    swprintf(version, ARRAYSIZE(version), L"%lu.%lu.%lu", WdfFrameworkVersion.Major, WdfFrameworkVersion.Minor,
             WdfFrameworkVersion.Build);
    EXPECT_EQ(Value(m_inf, m_umdfServiceSection, L"UmdfLibraryVersion"), version);
    EXPECT_EQ(Value(m_inf, m_umdfServiceSection, L"UmdfLibraryVersion"), L"2.15.0");
}

TEST_F(InstallationFileTest, InstallsTheDriversBinaryAsItsUmdfService) {
    std::wstring image = DriverImageName();
    ASSERT_EQ(Lower(image), L"fpcompanion.dll");
    std::wstring serviceBinary = Value(m_inf, m_umdfServiceSection, L"ServiceBinary");
    ASSERT_GT(serviceBinary.size(), image.size());
    EXPECT_EQ(Lower(serviceBinary.substr(serviceBinary.size() - image.size() - 1)), L"\\" + Lower(image));
    EXPECT_EQ(Lower(m_umdfService), Lower(image.substr(0, image.rfind(L'.'))));
    EXPECT_EQ(Value(m_inf, m_install + L".NT.Wdf", L"UmdfServiceOrder"), m_umdfService);
    // Copied from the disk to where ServiceBinary finds it.
    std::wstring copyFiles = Value(m_inf, m_install + L".NT", L"CopyFiles");
    EXPECT_EQ(Lower(Value(m_inf, copyFiles, image)), L"") << "listed in [" << Narrow(copyFiles) << "]";
    EXPECT_EQ(Value(m_inf, L"SourceDisksFiles", image), L"1");
    EXPECT_EQ(Fields(Value(m_inf, L"DestinationDirs", copyFiles)), (std::vector<std::wstring>{L"12", L"UMDF"}));
    EXPECT_EQ(Lower(serviceBinary), L"%12%\\umdf\\" + Lower(image));
    // The reflector that the UMDF host serves the device through.
    EXPECT_EQ(Fields(Value(m_inf, m_install + L".NT.Services", L"AddService")).at(0), L"WUDFRd");
}

TEST_F(InstallationFileTest, PublishesTheDriversDeviceInterface) {
    std::vector<std::wstring> addInterface = Fields(Value(m_inf, m_install + L".NT.Interfaces", L"AddInterface"));
    ASSERT_FALSE(addInterface.empty());
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), GuidText(GUID_DEVINTERFACE_HWDEVICE));
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), "{51DBB48E-99B0-495C-8147-A72B73866F67}");
    EXPECT_TRUE(addInterface.size() < 2 || addInterface[1].empty()) << "no reference string, as the driver has none";
}

TEST_F(InstallationFileTest, BindsTheRootEnumeratedTestIdentifier) {
    EXPECT_EQ(Lower(m_hardwareId), L"root\\fpcompanion");
    EXPECT_EQ(Lower(m_models), L"fpcompanion.ntamd64") << "64-bit Windows";
}

struct FormatFileCase {
    const char* Module;
    const wchar_t* FileName;  // the message GUID, as published
    const char* GuidLine;
};

void PrintTo(const FormatFileCase& c, std::ostream* os) {
    *os << c.Module;
}

class FormatFileTest : public testing::TestWithParam<FormatFileCase> {};

// The formatter finds a message's formats in <message GUID>.tmf.
TEST_P(FormatFileTest, IsNamedByItsMessageGuidAndOpensWithIt) {
    std::ifstream file((TraceFormatFolder() + L"\\" + GetParam().FileName).c_str());
    ASSERT_TRUE(file.good()) << Narrow(GetParam().FileName);
    std::string line;
    while (std::getline(file, line) && (line.empty() || line.rfind("//", 0) == 0)) {
    }
    EXPECT_EQ(line, GetParam().GuidLine);
    std::getline(file, line);
    EXPECT_EQ(line.rfind("#typev ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, FormatFileTest,
    testing::Values(FormatFileCase{"Driver", L"2fc879e5-95f5-3269-cf06-41514c9dde91.tmf",
                                   "2fc879e5-95f5-3269-cf06-41514c9dde91 fpcompanion // SRC=Driver.cpp MJ= MN="},
                    FormatFileCase{"HWDevice", L"c01937c9-192c-3044-6060-21c80f30cedf.tmf",
                                   "c01937c9-192c-3044-6060-21c80f30cedf fpcompanion // SRC=HWDevice.cpp MJ= MN="}),
    [](const testing::TestParamInfo<FormatFileCase>& info) { return std::string(info.param.Module); });

struct PublishedGuidCase {
    const char* Role;
    const GUID* Ours;
    const char* Published;
};

void PrintTo(const PublishedGuidCase& c, std::ostream* os) {
    *os << c.Role;
}

class PublishedGuidTest : public testing::TestWithParam<PublishedGuidCase> {};

TEST_P(PublishedGuidTest, IsTheDriversConstant) {
    EXPECT_EQ(GuidText(*GetParam().Ours), GetParam().Published);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, PublishedGuidTest,
    testing::Values(
        PublishedGuidCase{"DeviceInterfaceClass", &GUID_DEVINTERFACE_HWDEVICE, "{51DBB48E-99B0-495C-8147-A72B73866F67}"},
        PublishedGuidCase{"TraceControl", &FpCompanionTraceControlGuid, "{F9EB5C3A-C292-4C69-8B52-CCF043C25AB0}"},
        PublishedGuidCase{"DriverMessages", &DriverTraceMessageGuid, "{2FC879E5-95F5-3269-CF06-41514C9DDE91}"},
        PublishedGuidCase{"HWDeviceMessages", &HWDeviceTraceMessageGuid, "{C01937C9-192C-3044-6060-21C80F30CEDF}"}),
    [](const testing::TestParamInfo<PublishedGuidCase>& info) { return std::string(info.param.Role); });

}  // namespace
