// What ships beside fpcompanion.dll: the installation file, which must name
// what the driver is, and the trace message format files, named as the trace
// formatting tool looks for them.
#include "DriverTestSupport.h"

#include <wdfloader.h>

#include <gmock/gmock.h>

#include <fstream>

#include "InfFile.h"

namespace {

using fptest::InfFields;
using fptest::LowerCase;

// The value of key in section, reported as a failure where it is missing.
std::wstring Value(const fptest::InfFile& inf, const std::wstring& section, const std::wstring& key) {
    std::wstring value;
    if (!inf.Find(section, key, &value)) {
        ADD_FAILURE() << "no " << Narrow(key) << " in [" << Narrow(section) << "]";
    }
    return value;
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
        ASSERT_TRUE(m_inf.Read(fptest::DriverPackageDirectory() + L"fpcompanion.inf"));
        EXPECT_THAT(m_inf.Problems(), testing::IsEmpty());
        // [Manufacturer] names the models section, which names the install section.
        std::vector<std::wstring> manufacturer = InfFields(Value(m_inf, L"Manufacturer", L"%ManufacturerName%"));
        ASSERT_EQ(manufacturer.size(), 2u);
        m_models = manufacturer[0] + L"." + manufacturer[1];
        std::vector<std::wstring> model = InfFields(Value(m_inf, m_models, L"%DeviceDesc%"));
        ASSERT_EQ(model.size(), 2u);
        m_install = model[0];
        m_hardwareId = model[1];
        std::vector<std::wstring> service = InfFields(Value(m_inf, m_install + L".NT.Wdf", L"UmdfService"));
        ASSERT_EQ(service.size(), 2u);
        m_umdfService = service[0];
        m_umdfServiceSection = service[1];
    }

    fptest::InfFile m_inf;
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
    ASSERT_EQ(LowerCase(image), L"fpcompanion.dll");
    std::wstring serviceBinary = Value(m_inf, m_umdfServiceSection, L"ServiceBinary");
    ASSERT_GT(serviceBinary.size(), image.size());
    EXPECT_EQ(LowerCase(serviceBinary.substr(serviceBinary.size() - image.size() - 1)), L"\\" + LowerCase(image));
    EXPECT_EQ(LowerCase(m_umdfService), LowerCase(image.substr(0, image.rfind(L'.'))));
    EXPECT_EQ(Value(m_inf, m_install + L".NT.Wdf", L"UmdfServiceOrder"), m_umdfService);
    // Copied from the disk to where ServiceBinary finds it.
    std::wstring copyFiles = Value(m_inf, m_install + L".NT", L"CopyFiles");
    EXPECT_EQ(LowerCase(Value(m_inf, copyFiles, image)), L"") << "listed in [" << Narrow(copyFiles) << "]";
    EXPECT_EQ(Value(m_inf, L"SourceDisksFiles", image), L"1");
    // Run from the driver store: DIRID 13, the folder the package was staged
    // in, with no subfolder, and the UMDF service binary taken from there.
    EXPECT_EQ(InfFields(Value(m_inf, L"DestinationDirs", copyFiles)), (std::vector<std::wstring>{L"13"}));
    EXPECT_EQ(LowerCase(serviceBinary), L"%13%\\" + LowerCase(image));
}

// The reflector that the UMDF host serves the device through comes from the
// system's WUDFRD.inf: each of the install, HW and Services sections includes
// it and needs its section of the same role, as the UMDF documentation
// shows for a function driver; Windows 11 refuses a package that installs
// the reflector's service itself (InfVerif 2084).
struct ReflectorSectionCase {
    const char* Name;
    const wchar_t* Suffix;  // after the install section's name
    const wchar_t* Needs;
};

void PrintTo(const ReflectorSectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReflectorSectionTest : public InstallationFileTest, public testing::WithParamInterface<ReflectorSectionCase> {};

TEST_P(ReflectorSectionTest, IncludesTheSystemsReflectorSection) {
    const std::wstring section = m_install + GetParam().Suffix;
    EXPECT_EQ(LowerCase(Value(m_inf, section, L"Include")), L"wudfrd.inf") << "[" << Narrow(section) << "]";
    EXPECT_EQ(LowerCase(Value(m_inf, section, L"Needs")), LowerCase(GetParam().Needs)) << "[" << Narrow(section) << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Sections, ReflectorSectionTest,
    testing::Values(ReflectorSectionCase{"Install", L".NT", L"WUDFRD.NT"},
                    ReflectorSectionCase{"Hardware", L".NT.HW", L"WUDFRD.NT.HW"},
                    ReflectorSectionCase{"Services", L".NT.Services", L"WUDFRD.NT.Services"}),
    [](const testing::TestParamInfo<ReflectorSectionCase>& info) { return std::string(info.param.Name); });

TEST_F(InstallationFileTest, InstallsNoReflectorServiceOfItsOwn) {
    for (const std::wstring& addService : m_inf.FindAll(L"AddService")) {
        EXPECT_NE(LowerCase(InfFields(addService).at(0)), L"wudfrd") << Narrow(addService);
    }
    for (const std::wstring& binary : m_inf.FindAll(L"ServiceBinary")) {
        EXPECT_EQ(LowerCase(binary).find(L"wudfrd.sys"), std::wstring::npos) << Narrow(binary);
    }
}

TEST_F(InstallationFileTest, PublishesTheDriversDeviceInterface) {
    std::vector<std::wstring> addInterface = InfFields(Value(m_inf, m_install + L".NT.Interfaces", L"AddInterface"));
    ASSERT_FALSE(addInterface.empty());
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), GuidText(GUID_DEVINTERFACE_HWDEVICE));
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), "{51DBB48E-99B0-495C-8147-A72B73866F67}");
    EXPECT_TRUE(addInterface.size() < 2 || addInterface[1].empty()) << "no reference string, as the driver has none";
}

TEST_F(InstallationFileTest, BindsTheRootEnumeratedTestIdentifier) {
    EXPECT_EQ(LowerCase(m_hardwareId), L"root\\fpcompanion");
    // 64-bit Windows 11 (build 22000) and later, the first with WUDFRD.inf.
    EXPECT_EQ(LowerCase(m_models), L"fpcompanion.ntamd64.10.0...22000");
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
