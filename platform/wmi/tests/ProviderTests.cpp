// The stand-in for the firmware's WMI provider against a client of its own
// in this process: its script grammar and errors, what it publishes, and
// how it refuses what WMI would refuse.
#include <gtest/gtest.h>

#include <wbemcli.h>

#include "WmiSimTesting.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using wmisim::HrToken;
using wmisim::InProcessLocator;
using wmisim::ScriptedProvider;

struct ScriptErrorCase {
    const char* name;
    const char* script;
    const char* message;  // after "<path>"
};

void PrintTo(const ScriptErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptErrorTest : public ::testing::TestWithParam<ScriptErrorCase> {};

TEST_P(ScriptErrorTest, NamesFileLineAndFault) {
    std::wstring message, path;
    EXPECT_EQ(wmisim::CheckScriptText(GetParam().script, message, &path), WMISIM_E_BAD_SCRIPT);
    EXPECT_EQ(fpsim::Narrow(message), fpsim::Narrow(path) + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptErrorTest,
    ::testing::Values(
        ScriptErrorCase{"UnknownDirective", "instance a\nclass Tarvik_BiosSetting\n",
                        ":2: unknown directive 'class'"},
        ScriptErrorCase{"UnknownStep", "result Connect E_FAIL\n", ":1: result: unknown step 'Connect'"},
        ScriptErrorCase{"UnknownResult", "result Next E_NOPE\n", ":1: result: bad result 'E_NOPE'"},
        ScriptErrorCase{"SignedResult", "result Next 0x-1\n", ":1: result: bad result '0x-1'"},
        ScriptErrorCase{"MissingResult", "\n\nresult ExecQuery\n", ":3: result: missing result"},
        ScriptErrorCase{"CallZero", "result Next E_FAIL call=0\n", ":1: result: call counts from 1"},
        ScriptErrorCase{"TwoSelectors", "result Next E_FAIL call=1 from=2\n",
                        ":1: result: only one of call=, first=, from="},
        ScriptErrorCase{"UnknownKey", "result Next E_FAIL after=2\n", ":1: result: unknown key 'after'"},
        ScriptErrorCase{"MissingText", "instance\n", ":1: instance: missing object text"},
        ScriptErrorCase{"TwoTexts", "instance a b\n",
                        ":1: instance: more than one object text (quote text with blanks)"},
        ScriptErrorCase{"Unterminated", "instance \"a b\n", ":1: unterminated quoted text"},
        ScriptErrorCase{"UnknownEscape", "instance \"a\\qb\"\n", ":1: unknown escape '\\q'"}),
    [](const ::testing::TestParamInfo<ScriptErrorCase>& info) { return std::string(info.param.name); });

TEST(ScriptCheck, SoundScriptPasses) {
    std::wstring message;
    EXPECT_EQ(wmisim::CheckScriptText("# comment\ninstance \"a \\\"b\\\"\\n\\tc\\\\\"  # trailing\n"
                                      "result getobjecttext WBEM_E_FAILED first=2\nresult Next 0x80041001 call=3\n",
                                      message),
              S_OK)
        << fpsim::Narrow(message);
}

// A client of its own: the steps a WMI client takes, in this process's
// multithreaded apartment.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_provider.Ready());
        ASSERT_TRUE(m_locator.Ready());
    }

    HRESULT Connect(const wchar_t* name, wil::com_ptr<IWbemServices>& services) {
        wil::com_ptr<IWbemLocator> locator;
        RETURN_IF_FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                          locator.put_void()));
        wil::unique_bstr bstr(SysAllocString(name));
        return locator->ConnectServer(bstr.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    }

    HRESULT Query(const wchar_t* text, wil::com_ptr<IEnumWbemClassObject>& result) {
        wil::com_ptr<IWbemServices> services;
        RETURN_IF_FAILED(Connect(L"root\\wmi", services));
        wil::unique_bstr language(SysAllocString(L"WQL")), query(SysAllocString(text));
        return services->ExecQuery(language.get(), query.get(), 0, nullptr, result.put());
    }

    ScriptedProvider m_provider;
    InProcessLocator m_locator;
};

TEST_F(ProviderTest, PublishesInstanceTextsInScriptOrderThenEnds) {
    ASSERT_TRUE(m_provider.SetScript("instance \"first, \\\"quoted\\\"\\n\\tline\\\\\"\ninstance second\n"));
    wil::com_ptr<IEnumWbemClassObject> result;
    ASSERT_EQ(Query(L"SELECT * FROM Tarvik_BiosSetting", result), S_OK);
    std::vector<std::wstring> texts;
    for (;;) {
        wil::com_ptr<IWbemClassObject> object;
        ULONG returned = 7;
        const HRESULT hr = result->Next(WBEM_INFINITE, 1, object.put(), &returned);
        if (returned == 0) {
            EXPECT_EQ(hr, WBEM_S_FALSE);
            EXPECT_FALSE(object);
            break;
        }
        EXPECT_EQ(hr, S_OK);
        wil::unique_bstr text;
        ASSERT_EQ(object->GetObjectText(0, text.put()), S_OK);
        texts.emplace_back(text.get(), SysStringLen(text.get()));
    }
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"first, \"quoted\"\n\tline\\", L"second"}));
}

TEST_F(ProviderTest, ScriptedFailureHitsOnlyTheCallsItNames) {
    ASSERT_TRUE(m_provider.SetScript("instance a\ninstance b\nresult GetObjectText WBEM_E_FAILED call=2\n"));
    wil::com_ptr<IEnumWbemClassObject> result;
    ASSERT_EQ(Query(L"SELECT * FROM Tarvik_BiosSetting", result), S_OK);
    std::vector<HRESULT> outcomes;
    for (int i = 0; i < 3; ++i) {
        wil::com_ptr<IWbemClassObject> object;
        ULONG returned = 0;
        result->Next(WBEM_INFINITE, 1, object.put(), &returned);
        ASSERT_EQ(returned, 1u);
        wil::unique_bstr text;
        outcomes.push_back(object->GetObjectText(0, text.put()));
        EXPECT_EQ(text.get() == nullptr, FAILED(outcomes.back()));
        if (i == 1) {
            // Back to the start: a new query delivers a again.
            ASSERT_EQ(Query(L"SELECT * FROM Tarvik_BiosSetting", result), S_OK);
        }
    }
    EXPECT_EQ(outcomes, (std::vector<HRESULT>{S_OK, static_cast<HRESULT>(WBEM_E_FAILED), S_OK}));
    EXPECT_EQ(m_provider.Count({"IWbemClassObject::GetObjectText", "call=2", "text=null",
                                HrToken(static_cast<HRESULT>(WBEM_E_FAILED))}),
              1u);
}

TEST_F(ProviderTest, RefusesOtherNamespacesAndQueriesAsWmiDoes) {
    wil::com_ptr<IWbemServices> services;
    EXPECT_EQ(Connect(L"ROOT\\CIMV2", services), static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE));
    EXPECT_FALSE(services);
    wil::com_ptr<IEnumWbemClassObject> result;
    EXPECT_EQ(Query(L"SELECT * FROM Win32_BIOS", result), static_cast<HRESULT>(WBEM_E_INVALID_QUERY));
    EXPECT_FALSE(result);
    EXPECT_EQ(Query(L"select * from tarvik_biossetting", result), S_OK);
}

TEST_F(ProviderTest, BadScriptFailsEveryCallAndJournalsWhy) {
    ASSERT_TRUE(m_provider.SetScript("instance a\nresult Next\n"));
    wil::com_ptr<IWbemLocator> locator;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.put_void()),
              WMISIM_E_BAD_SCRIPT);
    const std::vector<std::string> errors = m_provider.Find({"WmiSimScript", "status=error"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(":2:%20result:%20missing%20result"), std::string::npos) << errors[0];

    // Fixed, the script is loaded at the next call.
    ASSERT_TRUE(m_provider.SetScript("instance a\n"));
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.put_void()),
              S_OK);
    EXPECT_EQ(m_provider.Count({"WmiSimScript", "status=loaded"}), 1u);
}

TEST(ProviderWithoutScript, FailsEveryCall) {
    InProcessLocator locator;
    ASSERT_TRUE(locator.Ready());
    wil::com_ptr<IWbemLocator> created;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               created.put_void()),
              WMISIM_E_BAD_SCRIPT);
}

}  // namespace
