// The firmware settings through the running service: fpservice.exe -console
// with WMI's locator class of the Wine prefix pointed at our stand-in for
// the firmware's provider, and on Wine's own WMI; fpclient.exe reads both
// settings over RPC.
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "WmiSimTesting.h"

namespace {

using fptest::BinDirectory;
using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;

constexpr DWORD kServerReadyBound = 20000;

// A client session; the server may still be on its way up, so the first
// attempts may find no endpoint.
ProcessResult RunClientWhenServerIsUp(const std::wstring& arguments) {
    const ULONGLONG deadline = GetTickCount64() + kServerReadyBound;
    ProcessResult result;
    do {
        result = RunToEnd(Quoted(BinDirectory() + L"fpclient.exe") + L" " + arguments);
        if (result.finished && result.exitCode == 0) {
            break;
        }
        Sleep(100);
    } while (GetTickCount64() < deadline);
    return result;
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

// The client sends 5: an answer left unwritten would show.
constexpr wchar_t kSession[] = L"open predesktop 5 singletouch 5 predesktop 5 close";

std::string Answers(int predesktop, int singleTouch) {
    return "open handle=set\npredesktop value=" + std::to_string(predesktop) +
           "\nsingletouch value=" + std::to_string(singleTouch) + "\npredesktop value=" + std::to_string(predesktop) +
           "\nclose handle=null\n";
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
        EXPECT_EQ(result.output, Answers(0, 1));
        result = RunClientWhenServerIsUp(kSession);
        EXPECT_EQ(result.output, Answers(0, 1));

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
    EXPECT_EQ(RunClientWhenServerIsUp(kSession).output, Answers(1, 1));
    EXPECT_TRUE(provider.Journal().empty());
}

}  // namespace
