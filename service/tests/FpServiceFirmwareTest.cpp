// The firmware settings through the running service: fpservice.exe -console
// with WMI's locator class of the Wine prefix pointed at our stand-in for
// the firmware's provider, and on Wine's own WMI; fpctl.exe reads both
// settings over RPC.
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "FpctlHarness.h"
#include "WmiSimTesting.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;

// A client session; the server may still be on its way up, so the first
// attempts may find no endpoint.
ProcessResult RunClientWhenServerIsUp(const std::wstring& arguments) {
    return fptest::RunFpctlWhenServiceAnswers(arguments);
}

class ConsoleServer {
public:
    bool Start() {
        return m_server.Start(Quoted(BinDirectory() + L"fpservice.exe") + L" -console") &&
               m_server.WaitForOutput("4: Starting Rpc Server..\n");
    }
    ~ConsoleServer() { m_server.Terminate(); }

private:
    ChildProcess m_server;
};

// fpctl sends a value the service never answers: one left unwritten would
// show as null.
constexpr wchar_t kSession[] = L"status --json";

// The two settings as they stand in fpctl's status object.
std::string Answers(int predesktop, int singleTouch) {
    return "\"predesktopAuthentication\":" + std::to_string(predesktop) +
           ",\"singleTouchAuthentication\":" + std::to_string(singleTouch) + ",";
}

std::wstring RegisteredLocatorServer() {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    RegGetValueW(HKEY_LOCAL_MACHINE,
                 L"Software\\Classes\\CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32", nullptr,
                 RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    return value;
}

TEST(FpServiceFirmwareSettings, ServiceQueriesTheFirmwareProviderOnceForAllClients) {
    wmisim::ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript("instance \"instance of Tarvik_BiosSetting\\n{\\n\\tCurrentSetting = "
                                   "\\\"FingerprintPredesktopAuthentication,Disable\\\";\\n};\"\n"
                                   "instance \"instance of Tarvik_BiosSetting\\n{\\n\\tCurrentSetting = "
                                   "\\\"FingerprintSingleTouchAuthentication,Enable\\\";\\n};\"\n"));
    const std::wstring platformServer = RegisteredLocatorServer();
    {
        wmisim::LocatorRegistration registration;
        ASSERT_TRUE(registration.Ready());
        ASSERT_EQ(RegisteredLocatorServer(), registration.ModulePath());
        ConsoleServer server;
        ASSERT_TRUE(server.Start());

        ProcessResult result = RunClientWhenServerIsUp(kSession);
        EXPECT_NE(result.output.find(Answers(0, 1)), std::string::npos) << result.output;
        result = RunClientWhenServerIsUp(kSession);
        EXPECT_NE(result.output.find(Answers(0, 1)), std::string::npos) << result.output;

        // The first call of the first client made the one query; the
        // service's process took the documented steps with their arguments.
        EXPECT_EQ(provider.Count({"IClassFactory::CreateInstance"}), 1u);
        EXPECT_EQ(provider.Count({"IWbemLocator::ConnectServer", "namespace=ROOT\\WMI", "flags=0x80"}), 1u);
        EXPECT_EQ(provider.Count({"IClientSecurity::SetBlanket", "authn=10", "authz=0", "level=3", "impersonation=3",
                                  "capabilities=0x0"}),
                  1u);
        EXPECT_EQ(provider.Count({"IWbemServices::ExecQuery", "query=SELECT%20*%20FROM%20Tarvik_BiosSetting",
                                  "flags=0x30"}),
                  1u);
        EXPECT_EQ(provider.Count({"IWbemClassObject::GetObjectText"}), 2u);
        EXPECT_EQ(provider.Count({"WmiSimRelease", "object=locator"}), 1u);
    }
    // The prefix has its own WMI back.
    EXPECT_EQ(RegisteredLocatorServer(), platformServer);
}

TEST(FpServiceFirmwareSettings, WineWmiWithoutTheClassGivesBothSettingsOne) {
    wmisim::ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript("instance FingerprintPredesktopAuthentication,Disable\n"));
    ConsoleServer server;
    ASSERT_TRUE(server.Start());
    const ProcessResult result = RunClientWhenServerIsUp(kSession);
    EXPECT_NE(result.output.find(Answers(1, 1)), std::string::npos) << result.output;
    EXPECT_TRUE(provider.Journal().empty());
}

}  // namespace
