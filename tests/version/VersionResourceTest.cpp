// Every deliverable carries the one product version in its version resource,
// read as Explorer and installers read it (GetFileVersionInfoW,
// VerQueryValueW); the driver package's DriverVer names the same version, and
// fpctl --version prints it.
#include <windows.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverPackage.h"
#include "FpVersion.h"
#include "InfFile.h"

#include <wil/resource.h>

namespace {

using fptest::Narrow;

// Published values of VS_FIXEDFILEINFO (verrsrc.h in the Windows SDK).
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;
constexpr DWORD kFileOsNtWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr DWORD kFileTypeApp = 0x1;               // VFT_APP
constexpr DWORD kFileTypeDll = 0x2;               // VFT_DLL
// The string block the resource names in \VarFileInfo\Translation: U.S.
// English, Unicode (code page 1200).
constexpr WORD kLanguageEnUs = 0x0409;
constexpr WORD kCodePageUnicode = 1200;

std::wstring VersionText(DWORD mostSignificant, DWORD leastSignificant) {
    wchar_t text[64];
    swprintf(text, ARRAYSIZE(text), L"%u.%u.%u.%u", HIWORD(mostSignificant), LOWORD(mostSignificant),
             HIWORD(leastSignificant), LOWORD(leastSignificant));
    return text;
}

// The version resource of one file, as GetFileVersionInfoW copies it out.
class VersionResource {
public:
    bool Load(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) {
            return false;
        }
        m_data.assign(size, 0);
        return GetFileVersionInfoW(path.c_str(), 0, size, m_data.data()) != FALSE;
    }

    const VS_FIXEDFILEINFO* Fixed() const {
        void* block = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_data.data(), L"\\", &block, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(block);
    }

    // The first (language, code page) pair of \VarFileInfo\Translation.
    bool Translation(WORD* language, WORD* codePage) const {
        void* block = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &block, &length) || length < 4) {
            return false;
        }
        *language = static_cast<const WORD*>(block)[0];
        *codePage = static_cast<const WORD*>(block)[1];
        return true;
    }

    // A value of the string block that the translation names; empty when
    // there is none.
    std::wstring String(const wchar_t* name) const {
        WORD language = 0;
        WORD codePage = 0;
        if (!Translation(&language, &codePage)) {
            return std::wstring();
        }
        wchar_t query[128];
        swprintf(query, ARRAYSIZE(query), L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
        void* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_data.data(), query, &text, &length) || length == 0) {
            return std::wstring();
        }
        return std::wstring(static_cast<const wchar_t*>(text));
    }

private:
    std::vector<BYTE> m_data;
};

// DriverVer = mm/dd/yyyy,w.x.y.z of the driver package built beside the
// binaries, and its provider's name.
struct DriverPackageVersion {
    std::wstring date;
    std::wstring version;
    std::wstring provider;
};

bool ReadDriverPackageVersion(DriverPackageVersion* package) {
    fptest::InfFile inf;
    std::wstring driverVer;
    std::wstring provider;
    if (!inf.Read(fptest::DriverPackageDirectory() + L"fpcompanion.inf") || !inf.Find(L"Version", L"DriverVer", &driverVer) ||
        !inf.Find(L"Version", L"Provider", &provider)) {
        return false;
    }
    const std::vector<std::wstring> fields = fptest::InfFields(driverVer);
    if (fields.size() != 2) {
        return false;
    }
    package->date = fields[0];
    package->version = fields[1];
    // Provider = %ProviderName%
    if (provider.size() > 2 && provider.front() == L'%' && provider.back() == L'%') {
        return inf.FindString(provider.substr(1, provider.size() - 2), &package->provider);
    }
    package->provider = provider;
    return true;
}

struct DeliverableCase {
    const char* Name;
    const wchar_t* FileName;
    DWORD FileType;
    bool InDriverPackage;  // else beside the test, in bin
};

void PrintTo(const DeliverableCase& c, std::ostream* os) {
    *os << c.Name;
}

class DeliverableVersionTest : public testing::TestWithParam<DeliverableCase> {
protected:
    void SetUp() override {
        const std::wstring folder = GetParam().InDriverPackage ? fptest::DriverPackageDirectory() : fptest::BinDirectory();
        ASSERT_TRUE(m_resource.Load(folder + GetParam().FileName))
            << Narrow(GetParam().FileName) << " has no version resource: error " << GetLastError();
        m_fixed = m_resource.Fixed();
        ASSERT_NE(m_fixed, nullptr) << "no VS_FIXEDFILEINFO";
        ASSERT_TRUE(ReadDriverPackageVersion(&m_package)) << "fpcompanion.inf has no DriverVer or Provider";
    }

    VersionResource m_resource;
    const VS_FIXEDFILEINFO* m_fixed = nullptr;
    DriverPackageVersion m_package;
};

TEST_P(DeliverableVersionTest, CarriesTheVersionOfTheDriverPackage) {
    EXPECT_EQ(m_fixed->dwSignature, kFixedInfoSignature);
    const std::wstring fileVersion = VersionText(m_fixed->dwFileVersionMS, m_fixed->dwFileVersionLS);
    EXPECT_EQ(Narrow(fileVersion), Narrow(m_package.version)) << "VS_FIXEDFILEINFO file version against DriverVer";
    EXPECT_EQ(Narrow(VersionText(m_fixed->dwProductVersionMS, m_fixed->dwProductVersionLS)), Narrow(fileVersion));
    EXPECT_EQ(Narrow(m_resource.String(L"FileVersion")), Narrow(fileVersion));
    EXPECT_EQ(Narrow(m_resource.String(L"ProductVersion")), Narrow(fileVersion));
    // The version the code is built with (FpVersion.h) is the same one.
    EXPECT_EQ(Narrow(fileVersion), FP_VERSION_STRING);
}

TEST_P(DeliverableVersionTest, SaysWhatItIsAndWhoMadeIt) {
    WORD language = 0;
    WORD codePage = 0;
    ASSERT_TRUE(m_resource.Translation(&language, &codePage));
    EXPECT_EQ(language, kLanguageEnUs);
    EXPECT_EQ(codePage, kCodePageUnicode);
    EXPECT_EQ(m_fixed->dwFileOS, kFileOsNtWindows32);
    EXPECT_EQ(m_fixed->dwFileType, GetParam().FileType);
    EXPECT_EQ(Narrow(m_resource.String(L"OriginalFilename")), Narrow(GetParam().FileName));
    EXPECT_EQ(Narrow(m_resource.String(L"ProductName")), "Fingerprint Sensor Maintenance");
    EXPECT_FALSE(m_resource.String(L"FileDescription").empty());
    EXPECT_EQ(Narrow(m_resource.String(L"CompanyName")), Narrow(FP_COMPANY_NAME_W));
    EXPECT_EQ(Narrow(m_resource.String(L"CompanyName")), Narrow(m_package.provider)) << "the driver package's Provider";
    // The copyright names the maker and the year of this version's date,
    // which comes no later than the build that DriverVer dates.
    const std::wstring copyright = m_resource.String(L"LegalCopyright");
    EXPECT_EQ(Narrow(copyright), "Copyright (C) " FP_VERSION_YEAR " " + Narrow(FP_COMPANY_NAME_W));
    ASSERT_EQ(m_package.date.size(), 10u);
    EXPECT_LE(FP_VERSION_YEAR, Narrow(m_package.date.substr(6)));
}

INSTANTIATE_TEST_SUITE_P(Deliverables, DeliverableVersionTest,
                         testing::Values(DeliverableCase{"fpservice", L"fpservice.exe", kFileTypeApp, false},
                                         DeliverableCase{"fpctl", L"fpctl.exe", kFileTypeApp, false},
                                         DeliverableCase{"fpcompanion", L"fpcompanion.dll", kFileTypeDll, true}),
                         [](const testing::TestParamInfo<DeliverableCase>& info) { return std::string(info.param.Name); });

// The application manifest of a program, resource 1 of type RT_MANIFEST (24),
// as the loader finds it when it starts the process.
constexpr WORD kProcessManifestId = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr WORD kManifestType = 24;      // RT_MANIFEST
// supportedOS for Windows 10 and Windows 11, as published.
constexpr char kWindows10SupportedOs[] = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";

std::string ManifestOf(const std::wstring& path) {
    wil::unique_hmodule module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) {
        return std::string();
    }
    HRSRC found = FindResourceW(module.get(), MAKEINTRESOURCEW(kProcessManifestId), MAKEINTRESOURCEW(kManifestType));
    HGLOBAL loaded = found != nullptr ? LoadResource(module.get(), found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes), SizeofResource(module.get(), found))
                            : std::string();
}

struct ManifestCase {
    const char* Name;
    const wchar_t* FileName;
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << c.Name;
}

class ApplicationManifestTest : public testing::TestWithParam<ManifestCase> {};

// Runs with its caller's rights and never asks for elevation; written for
// Windows 10 and 11, so the system gives it no older version's behaviour.
TEST_P(ApplicationManifestTest, AsksForTheCallersRightsOnWindows10AndLater) {
    const std::string manifest = ManifestOf(fptest::BinDirectory() + GetParam().FileName);
    ASSERT_FALSE(manifest.empty()) << Narrow(GetParam().FileName) << " has no application manifest";
    EXPECT_THAT(manifest, testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    EXPECT_THAT(manifest, testing::HasSubstr("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"));
    EXPECT_THAT(manifest, testing::HasSubstr("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"));
    EXPECT_THAT(manifest, testing::HasSubstr("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));
    EXPECT_THAT(manifest, testing::HasSubstr("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">"));
    EXPECT_THAT(manifest, testing::HasSubstr(std::string("<supportedOS Id=\"") + kWindows10SupportedOs + "\"/>"));
    EXPECT_THAT(manifest, testing::HasSubstr("</assembly>"));
}

INSTANTIATE_TEST_SUITE_P(Programs, ApplicationManifestTest,
                         testing::Values(ManifestCase{"fpservice", L"fpservice.exe"},
                                         ManifestCase{"fpctl", L"fpctl.exe"}),
                         [](const testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.Name); });

// DriverVer's date is mm/dd/yyyy with two-digit month and day, as Windows
// reads it when it ranks driver packages.
TEST(DriverPackageVersion, DateIsMonthDayYear) {
    DriverPackageVersion package;
    ASSERT_TRUE(ReadDriverPackageVersion(&package));
    const std::string date = Narrow(package.date);
    unsigned month = 0;
    unsigned day = 0;
    unsigned year = 0;
    char end = 0;
    ASSERT_EQ(date.size(), 10u) << date;
    ASSERT_EQ(sscanf(date.c_str(), "%2u/%2u/%4u%c", &month, &day, &year, &end), 3) << date;
    EXPECT_TRUE(month >= 1 && month <= 12) << date;
    EXPECT_TRUE(day >= 1 && day <= 31) << date;
    EXPECT_GE(year, 2026u) << date;
}

// fpctl --version prints "fpctl " and the version of its own resource, one
// line (the console's CR LF or a bare LF), and exits 0.
TEST(FpctlVersionOption, PrintsTheVersionOfItsResource) {
    VersionResource resource;
    ASSERT_TRUE(resource.Load(fptest::BinDirectory() + L"fpctl.exe"));
    const std::string expected = "fpctl " + Narrow(resource.String(L"FileVersion"));
    ASSERT_EQ(expected, std::string("fpctl ") + FP_VERSION_STRING);
    fptest::RunOptions options;
    options.separateErrors = true;
    options.nullInput = true;
    const fptest::ProcessResult result =
        fptest::RunToEnd(fptest::ProgramCommandLine(L"fpctl.exe", L"--version"), options);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    EXPECT_THAT(result.output, testing::AnyOf(expected + "\r\n", expected + "\n"));
    EXPECT_EQ(result.errors, "");
}

}  // namespace
