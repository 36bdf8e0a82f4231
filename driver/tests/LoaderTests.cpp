// Loading: the DLL's one export, the framework binding, a broken loader
// interface, and unload.
#include "DriverTestSupport.h"

#include <gmock/gmock.h>

using umdfhost::LoaderFault;

namespace {

TEST(DriverImage, ExportsOnlyFxDriverEntryUm) {
    wil::unique_hmodule module(LoadLibraryExW(DriverPath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
    ASSERT_TRUE(module);
    auto base = reinterpret_cast<const BYTE*>(module.get());
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), FxDriverEntryUmName);
}

TEST_F(DriverHostTest, BindsToUmdf215WithItsFunctionTableAndNoClassExtension) {
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
    const umdfhost::BindRecord& bind = m_host.Bind();
    EXPECT_TRUE(bind.Bound);
    EXPECT_EQ(bind.Component, L"WUDFx02000");
    EXPECT_EQ(bind.Version.Major, 2u);
    EXPECT_EQ(bind.Version.Minor, 15u);
    EXPECT_EQ(bind.Version.Build, 0u);
    EXPECT_EQ(bind.FuncCount, 257u);
    EXPECT_EQ(bind.ClassExtensionBinds, 0u);
    EXPECT_TRUE(bind.ModuleIsTheDriver);
    auto journal = m_host.Journal();
    EXPECT_LT(JournalFind(journal, "VersionBind"), JournalFind(journal, "RegisterTraceGuidsW"))
        << "bound before DriverEntry runs";
    // The framework names the driver after its service.
    EXPECT_STREQ(m_host.DriverGlobals().DriverName, "fpcompanion");
    EXPECT_EQ(m_host.RegistryPath(), L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fpcompanion");
}

struct LoaderFaultCase {
    const char* Name;
    LoaderFault Fault;
    NTSTATUS Status;
};

void PrintTo(const LoaderFaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoaderFaultTest : public DriverHostTest, public testing::WithParamInterface<LoaderFaultCase> {};

TEST_P(LoaderFaultTest, FailsTheEntryWithoutRunningDriverEntry) {
    m_host.SetLoaderFault(GetParam().Fault);
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    EXPECT_EQ(m_host.LoadDriver(DriverPath()), GetParam().Status);
    EXPECT_TRUE(m_host.DriverEntryReturned());
    EXPECT_EQ(JournalFind(m_host.Journal(), "RegisterTraceGuidsW"), std::string::npos);
    EXPECT_EQ(JournalFind(m_host.Journal(), "WdfDriverCreate"), std::string::npos);
    EXPECT_TRUE(m_host.TraceMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoaderFaultTest,
    testing::Values(LoaderFaultCase{"NoInterface", LoaderFault::NoInterface, STATUS_INVALID_PARAMETER},
                    LoaderFaultCase{"ShortInterface", LoaderFault::ShortInterface, STATUS_INVALID_PARAMETER},
                    LoaderFaultCase{"NoVersionBind", LoaderFault::NoVersionBind, STATUS_INVALID_PARAMETER},
                    LoaderFaultCase{"BindRefused", LoaderFault::BindRefused, STATUS_REVISION_MISMATCH}),
    [](const testing::TestParamInfo<LoaderFaultCase>& info) { return std::string(info.param.Name); });

TEST_F(DriverHostTest, UnloadRemovesTheDeviceThenCleansUpTheDriverObjectOnce) {
    m_host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    size_t start = m_host.Journal().size();
    m_host.ClearTraceMessages();
    m_host.UnloadDriver();

    auto fullJournal = m_host.Journal();
    auto journal = std::vector<std::string>(fullJournal.begin() + start, fullJournal.end());
    EXPECT_THAT(journal, testing::ElementsAre("EvtDeviceD0Exit", "RemoveDevice", "EvtCleanupCallback(driver)",
                                              "UnregisterTraceGuids"));
    auto messages = m_host.TraceMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(IsMessage(messages[0], Key(DriverTrace::DriverCleanupStarted)));
    EXPECT_EQ(GetModuleHandleW(L"fpcompanion.dll"), nullptr) << "the DLL is unloaded";
}

TEST(DriverReload, StartsFromAFreshStateEachTime) {
    for (int round = 0; round < 3; ++round) {
        umdfhost::CUmdfHost host;
        host.EnableTraceAtRegistration(TRACE_LEVEL_VERBOSE, TRACE_FLAG_DRIVER);
        ASSERT_EQ(host.LoadDriver(DriverPath()), STATUS_SUCCESS) << "round " << round;
        ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS) << "round " << round;
        host.PowerUp();
        EXPECT_EQ(host.SendIoControl({IOCTL_HWDEVICE_QUERY, {}, 4}).Status, STATUS_SUCCESS);
        host.UnloadDriver();
        auto messages = host.TraceMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(IsMessage(messages.front(), Key(DriverTrace::DriverEntryStarted))) << "round " << round;
        EXPECT_TRUE(IsMessage(messages.back(), Key(DriverTrace::DriverCleanupStarted))) << "round " << round;
        EXPECT_EQ(host.Unregistrations().size(), 1u) << "round " << round;
        EXPECT_TRUE(host.VerifierFailures().empty());
    }
}

}  // namespace
