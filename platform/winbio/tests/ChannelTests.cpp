// How a script reaches the simulated framework in another process: through
// the environment a test passes on, and through the registry for a process
// whose environment the test does not set (a service under the SCM).
#include <gtest/gtest.h>

#include <windows.h>
#include <winbio.h>

#include "WinBioSimTesting.h"

using winbiosim::Channel;
using winbiosim::ScriptedFramework;

namespace {

struct ProbeRun {
    DWORD exitCode = 0xFFFFFFFF;
    DWORD pid = 0;
};

// Runs the probe next to this program; with an empty environment when asked,
// as a process the test did not prepare.
ProbeRun RunProbe(bool emptyEnvironment) {
    ProbeRun run;
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"winbio_sim_probe.exe";
    std::wstring commandLine = L"\"" + path + L"\"";
    // An environment block holding one harmless variable, so that it is not
    // taken for "inherit".
    wchar_t environment[] = L"FP_PROBE=1\0";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        emptyEnvironment ? environment : nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed w/err " << GetLastError();
        return run;
    }
    wil::unique_handle processHandle(process.hProcess), threadHandle(process.hThread);
    run.pid = process.dwProcessId;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    return run;
}

ULONG FirstUnitId() {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    HRESULT hr = WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
    ULONG id = SUCCEEDED(hr) && count ? units[0].UnitId : 0;
    if (units) {
        WinBioFree(units);
    }
    return id;
}

struct ChannelCase {
    const char* name;
    Channel channel;
    bool emptyEnvironment;
};
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class Channels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(Channels, ReachTheProcessAndItsJournal) {
    ScriptedFramework framework(GetParam().channel);
    ASSERT_TRUE(framework.Ready());
    ASSERT_TRUE(framework.SetScript("unit 4\nunit 6\nunit 8\n"));
    EXPECT_EQ(FirstUnitId(), 4u);
    ProbeRun run = RunProbe(GetParam().emptyEnvironment);
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(framework.Count({"WinBioEnumBiometricUnits", "pid=" + std::to_string(run.pid), "units=4,6,8"}), 1u);
    EXPECT_EQ(framework.Count({"WinBioEnumBiometricUnits", "pid=" + std::to_string(GetCurrentProcessId())}), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Channels,
                         ::testing::Values(ChannelCase{"EnvironmentToChild", Channel::Environment, false},
                                           ChannelCase{"RegistryToUnpreparedProcess", Channel::Registry, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelOrder, EnvironmentWinsOverRegistryAndBothAreWithdrawn) {
    {
        ScriptedFramework viaRegistry(Channel::Registry);
        ASSERT_TRUE(viaRegistry.Ready());
        ASSERT_TRUE(viaRegistry.SetScript("unit 2\n"));
        {
            ScriptedFramework viaEnvironment(Channel::Environment);
            ASSERT_TRUE(viaEnvironment.SetScript("unit 9\n"));
            EXPECT_EQ(FirstUnitId(), 9u);
        }
        EXPECT_EQ(FirstUnitId(), 2u);
    }
    wchar_t buffer[8];
    EXPECT_EQ(GetEnvironmentVariableW(WINBIOSIM_SCRIPT_ENV, buffer, 8), 0u);
    DWORD size = 0;
    EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, WINBIOSIM_REGISTRY_KEY, WINBIOSIM_SCRIPT_VALUE,
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    // Nothing configured: the default scenario's unit.
    EXPECT_EQ(FirstUnitId(), 1u);
}

}  // namespace
