// What ships beside fpcompanion.dll: the installation file, which must name
// what the driver is, and the trace message format files, named as the trace
// formatting tool looks for them.
#include "DriverTestSupport.h"

#include <wdfloader.h>

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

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

// How a models section's install sections add the reflector, WUDFRd.sys,
// through which the UMDF host serves the device.
enum class ReflectorMethod {
    SystemInf,   // Include=WUDFRD.inf, Needs=WUDFRD.NT...: Windows 11 and later
    AddService,  // the package adds the reflector's service: Windows 10
};

// One models section of [Manufacturer], by its decoration.
struct ModelsCase {
    const char* Name;
    const wchar_t* Decoration;
    ReflectorMethod Method;
};

void PrintTo(const ModelsCase& c, std::ostream* os) {
    *os << c.Name;
}

// 64-bit Windows 11 (build 22000) and later, the first with WUDFRD.inf, and
// undecorated for the 64-bit Windows before it, Windows 10.
const ModelsCase kModels[] = {
    {"Windows11", L"NTamd64.10.0...22000", ReflectorMethod::SystemInf},
    {"Windows10", L"NTamd64", ReflectorMethod::AddService},
};

class InstallationFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_inf.Read(fptest::DriverPackageDirectory() + L"fpcompanion.inf"));
        EXPECT_THAT(m_inf.Problems(), testing::IsEmpty());
        // [Manufacturer] names the models sections: a base name, then its decorations.
        m_manufacturer = InfFields(Value(m_inf, L"Manufacturer", L"%ManufacturerName%"));
        ASSERT_GE(m_manufacturer.size(), 2u);
    }

    // Reads the models section of this decoration, which names the install
    // section, which names the UMDF service.
    void ReadModels(const std::wstring& decoration) {
        m_models = m_manufacturer[0] + L"." + decoration;
        ASSERT_TRUE(m_inf.HasSection(m_models)) << "no [" << Narrow(m_models) << "]";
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
    std::vector<std::wstring> m_manufacturer;
    std::wstring m_models;
    std::wstring m_install;
    std::wstring m_hardwareId;
    std::wstring m_umdfService;
    std::wstring m_umdfServiceSection;
};

// One models section for each way of adding the reflector, and no other.
TEST_F(InstallationFileTest, DecoratesAModelsSectionForEachWayOfAddingTheReflector) {
    std::vector<std::wstring> decorations;
    for (size_t i = 1; i < m_manufacturer.size(); ++i) {
        decorations.push_back(LowerCase(m_manufacturer[i]));
    }
    std::vector<std::wstring> expected;
    for (const ModelsCase& c : kModels) {
        expected.push_back(LowerCase(c.Decoration));
    }
    EXPECT_THAT(decorations, testing::UnorderedElementsAreArray(expected));
}

// Both models sections' install sections name one copy list, one interface
// section and one UMDF service section rather than copies of them.
TEST_F(InstallationFileTest, SharesTheCopiedFilesInterfaceAndUmdfServiceBetweenModels) {
    std::vector<std::vector<std::wstring>> shared;
    std::vector<std::wstring> installs;
    static_assert(std::size(kModels) == 2, "two ways of adding the reflector, compared below");
    for (const ModelsCase& c : kModels) {
        ReadModels(c.Decoration);
        ASSERT_FALSE(HasFatalFailure());
        installs.push_back(LowerCase(m_install));
        std::vector<std::wstring> addInterface = InfFields(Value(m_inf, m_install + L".NT.Interfaces", L"AddInterface"));
        shared.push_back({LowerCase(Value(m_inf, m_install + L".NT", L"CopyFiles")),
                          addInterface.size() > 2 ? LowerCase(addInterface[2]) : L"", LowerCase(m_umdfServiceSection),
                          LowerCase(m_hardwareId)});
    }
    EXPECT_NE(installs[0], installs[1]) << "each way of adding the reflector has install sections of its own";
    EXPECT_EQ(shared[0], shared[1]);
}

class ModelsSectionTest : public InstallationFileTest, public testing::WithParamInterface<ModelsCase> {
protected:
    void SetUp() override {
        InstallationFileTest::SetUp();
        if (!HasFatalFailure()) {
            ReadModels(GetParam().Decoration);
        }
    }
};

TEST_P(ModelsSectionTest, AsksForTheFrameworkVersionTheDriverBindsTo) {
    WCHAR version[32];
    swprintf(version, ARRAYSIZE(version), L"%lu.%lu.%lu", WdfFrameworkVersion.Major, WdfFrameworkVersion.Minor,
             WdfFrameworkVersion.Build);
    EXPECT_EQ(Value(m_inf, m_umdfServiceSection, L"UmdfLibraryVersion"), version);
    EXPECT_EQ(Value(m_inf, m_umdfServiceSection, L"UmdfLibraryVersion"), L"2.15.0");
}

TEST_P(ModelsSectionTest, InstallsTheDriversBinaryAsItsUmdfService) {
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

// The install, HW and Services sections of a models section, where the
// reflector is added.
const wchar_t* const kReflectorSuffixes[] = {L".NT", L".NT.HW", L".NT.Services"};

// Windows 11: WUDFRD.inf adds the reflector, and the package installs no
// reflector service of its own (InfVerif 2084). Windows 10, without
// WUDFRD.inf: the Services section adds the reflector's service as the
// device's function driver (0x000001fa: associated service, existing
// configuration kept), the binary the system's %12%\WUDFRd.sys, and no
// section includes WUDFRD.inf.
TEST_P(ModelsSectionTest, AddsTheReflectorTheWayItsWindowsSupports) {
    for (const wchar_t* suffix : kReflectorSuffixes) {
        const std::wstring section = m_install + suffix;
        EXPECT_TRUE(m_inf.HasSection(section)) << "no [" << Narrow(section) << "]";
        std::vector<std::wstring> includes = m_inf.FindAll(section, L"Include");
        std::vector<std::wstring> addServices = m_inf.FindAll(section, L"AddService");
        if (GetParam().Method == ReflectorMethod::SystemInf) {
            EXPECT_EQ(includes.size(), 1u) << "[" << Narrow(section) << "]";
            for (const std::wstring& addService : addServices) {
                EXPECT_NE(LowerCase(InfFields(addService).at(0)), L"wudfrd")
                    << "[" << Narrow(section) << "] " << Narrow(addService);
            }
        } else {
            for (const std::wstring& include : includes) {
                EXPECT_EQ(LowerCase(include).find(L"wudfrd.inf"), std::wstring::npos)
                    << "[" << Narrow(section) << "] " << Narrow(include);
            }
            EXPECT_THAT(m_inf.FindAll(section, L"Needs"), testing::IsEmpty()) << "[" << Narrow(section) << "]";
        }
    }
    std::vector<std::wstring> addServices = m_inf.FindAll(m_install + L".NT.Services", L"AddService");
    if (GetParam().Method == ReflectorMethod::SystemInf) {
        return;
    }
    ASSERT_EQ(addServices.size(), 1u);
    std::vector<std::wstring> addService = InfFields(addServices[0]);
    ASSERT_EQ(addService.size(), 3u) << Narrow(addServices[0]);
    EXPECT_EQ(LowerCase(addService[0]), L"wudfrd");
    EXPECT_EQ(std::wcstoul(addService[1].c_str(), nullptr, 16), 0x000001faul) << Narrow(addService[1]);
    EXPECT_EQ(LowerCase(Value(m_inf, addService[2], L"ServiceBinary")), L"%12%\\wudfrd.sys");
    EXPECT_EQ(Value(m_inf, addService[2], L"ServiceType"), L"1") << "a kernel-mode driver";
    EXPECT_EQ(Value(m_inf, addService[2], L"StartType"), L"3") << "started on demand";
    EXPECT_EQ(Value(m_inf, addService[2], L"ErrorControl"), L"1");
}

TEST_P(ModelsSectionTest, PublishesTheDriversDeviceInterface) {
    std::vector<std::wstring> addInterface = InfFields(Value(m_inf, m_install + L".NT.Interfaces", L"AddInterface"));
    ASSERT_FALSE(addInterface.empty());
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), GuidText(GUID_DEVINTERFACE_HWDEVICE));
    EXPECT_EQ(GuidText(GuidFromText(addInterface[0].c_str())), "{51DBB48E-99B0-495C-8147-A72B73866F67}");
    EXPECT_TRUE(addInterface.size() < 2 || addInterface[1].empty()) << "no reference string, as the driver has none";
}

TEST_P(ModelsSectionTest, BindsTheRootEnumeratedTestIdentifier) {
    EXPECT_EQ(LowerCase(m_hardwareId), L"root\\fpcompanion");
    EXPECT_EQ(LowerCase(m_models), L"fpcompanion." + LowerCase(GetParam().Decoration));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelsSectionTest, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ModelsCase>& info) { return std::string(info.param.Name); });

// On Windows 11 the reflector comes from the system's WUDFRD.inf: each of
// the install, HW and Services sections includes it and needs its section of
// the same role, as the UMDF documentation shows for a function driver;
// Windows 11 refuses a package that installs the reflector's service itself
// (InfVerif 2084).
struct ReflectorSectionCase {
    const char* Name;
    const wchar_t* Suffix;  // after the install section's name
    const wchar_t* Needs;
};

void PrintTo(const ReflectorSectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReflectorSectionTest : public InstallationFileTest, public testing::WithParamInterface<ReflectorSectionCase> {
protected:
    void SetUp() override {
        InstallationFileTest::SetUp();
        if (!HasFatalFailure()) {
            ReadModels(kModels[0].Decoration);
        }
    }
};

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

// The only reflector service the package installs itself is the Windows 10
// install sections' one.
TEST_F(InstallationFileTest, InstallsTheReflectorsServiceOnlyForWindows10) {
    ReadModels(kModels[1].Decoration);
    const std::wstring windows10Services = LowerCase(m_install + L".NT.Services");
    std::vector<std::wstring> reflectorServices;
    for (const std::wstring& addService : m_inf.FindAll(L"AddService")) {
        if (LowerCase(InfFields(addService).at(0)) == L"wudfrd") {
            reflectorServices.push_back(addService);
        }
    }
    EXPECT_EQ(reflectorServices, m_inf.FindAll(windows10Services, L"AddService"));
    EXPECT_EQ(reflectorServices.size(), 1u);
    std::vector<std::wstring> reflectorBinaries;
    for (const std::wstring& binary : m_inf.FindAll(L"ServiceBinary")) {
        if (LowerCase(binary).find(L"wudfrd.sys") != std::wstring::npos) {
            reflectorBinaries.push_back(binary);
        }
    }
    EXPECT_EQ(reflectorBinaries.size(), 1u);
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
