// The host's reader of trace message format files: the form it accepts, the
// text it makes of a message, and a bad file named by file and line.
#include <TraceDecoder.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// A .tmf file in a folder of its own under the temporary folder, removed afterwards.
class TmfFolder {
public:
    TmfFolder() {
        WCHAR base[MAX_PATH];
        GetTempPathW(ARRAYSIZE(base), base);
        m_folder = std::wstring(base) + L"umdf_tests_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   std::to_wstring(s_next++);
        CreateDirectoryW(m_folder.c_str(), nullptr);
    }
    ~TmfFolder() {
        DeleteFileW(File().c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    TmfFolder(const TmfFolder&) = delete;
    TmfFolder& operator=(const TmfFolder&) = delete;

    std::wstring File() const { return m_folder + L"\\formats.tmf"; }
    const std::wstring& Folder() const { return m_folder; }

    void Write(const std::string& text) const {
        std::ofstream file(File().c_str(), std::ios::binary);
        file << text;
    }

private:
    static inline int s_next = 0;
    std::wstring m_folder;
};

const char GoodFormats[] =
    "// comment lines and blank lines are skipped\n"
    "\n"
    "2fc879e5-95f5-3269-cf06-41514c9dde91 provider // SRC=src\\Module.cpp MJ= MN=\n"
    "#typev Module_Plain 10 \"%0No arguments, 100%% plain\" //   LEVEL=TRACE_LEVEL_INFORMATION FLAGS=F\n"
    "{\n"
    "}\n"
    "#typev Module_Args 11 \"%0code 0x%11!08X! of 0x%10!08x!, signed %12!d!, handle %13!p!\" //   LEVEL=TRACE_LEVEL_ERROR\n"
    "{\n"
    "First, ItemLong -- 10\n"
    "Second, ItemULong -- 11\n"
    "Third, ItemLong -- 12\n"
    "Fourth, ItemPtr -- 13\n"
    "}\n";

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

template <typename T>
std::vector<BYTE> Bytes(T value) {
    auto p = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(p, p + sizeof(value));
}

const GUID MessageGuid = {0x2FC879E5, 0x95F5, 0x3269, {0xCF, 0x06, 0x41, 0x51, 0x4C, 0x9D, 0xDE, 0x91}};

TEST(TraceDecoder, ReadsMessagesWithTheirLevelsArgumentsAndModule) {
    TmfFolder folder;
    folder.Write(GoodFormats);
    umdfhost::CTraceFormats formats;
    std::wstring error;
    ASSERT_TRUE(formats.LoadFolder(folder.Folder(), &error)) << Narrow(error);
    ASSERT_EQ(formats.Messages().size(), 2u);
    const umdfhost::TmfMessage* plain = formats.Find(MessageGuid, 10);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Provider, L"provider");
    EXPECT_EQ(plain->Module, L"Module");
    EXPECT_EQ(plain->Level, TRACE_LEVEL_INFORMATION);
    EXPECT_TRUE(plain->Args.empty());
    const umdfhost::TmfMessage* args = formats.Find(MessageGuid, 11);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Level, TRACE_LEVEL_ERROR);
    ASSERT_EQ(args->Args.size(), 4u);
    EXPECT_EQ(args->Args[3].Size, 8u);
    EXPECT_EQ(formats.Find(MessageGuid, 12), nullptr);
}

TEST(TraceDecoder, PutsTheArgumentsInWithTheirFormats) {
    TmfFolder folder;
    folder.Write(GoodFormats);
    umdfhost::CTraceFormats formats;
    std::wstring error;
    ASSERT_TRUE(formats.LoadFile(folder.File(), &error)) << Narrow(error);

    umdfhost::CapturedTraceMessage message = {1, 0x2B, MessageGuid, 10, {}};
    EXPECT_EQ(Narrow(formats.Decode(message)), "Module 10 info: No arguments, 100% plain");
    message = {1, 0x2B, MessageGuid, 11,
               {Bytes(ULONG{0xABCDEF01}), Bytes(ULONG{0x90006400}), Bytes(LONG{-5}), Bytes(ULONG64{0x1234ABCD})}};
    EXPECT_EQ(Narrow(formats.Decode(message)),
              "Module 11 error: code 0x90006400 of 0xabcdef01, signed -5, handle 000000001234ABCD");
    message.Args[3] = Bytes(ULONG{1});  // a 32-bit value where a pointer belongs
    EXPECT_EQ(Narrow(formats.Decode(message)), "Module 11 error: arguments do not fit the message format");
    message.Args.pop_back();
    EXPECT_EQ(Narrow(formats.Decode(message)), "Module 11 error: arguments do not fit the message format");
}

struct BadFileCase {
    const char* Name;
    const char* Text;
    const char* Error;  // what follows "<file>:"
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.Name;
}

class BadFormatFileTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadFormatFileTest, IsRefusedWithItsLine) {
    TmfFolder folder;
    folder.Write(GetParam().Text);
    umdfhost::CTraceFormats formats;
    std::wstring error;
    EXPECT_FALSE(formats.LoadFile(folder.File(), &error));
    EXPECT_EQ(Narrow(error), Narrow(folder.File()) + ":" + GetParam().Error);
    EXPECT_TRUE(formats.Messages().empty()) << "nothing of a bad file is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFormatFileTest,
    testing::Values(
        BadFileCase{"NotAGuid", "// x\nnot-a-guid provider\n", "2: expected a message GUID, found \"not-a-guid\""},
        BadFileCase{"MessageBeforeGuid", "#typev M_A 10 \"%0a\"\n{\n}\n", "1: a message before any message GUID"},
        BadFileCase{"UnquotedFormat",
                    "2fc879e5-95f5-3269-cf06-41514c9dde91 p\n#typev M_A 10 text\n",
                    "2: a message without a quoted format"},
        BadFileCase{"NoOpeningBrace",
                    "2fc879e5-95f5-3269-cf06-41514c9dde91 p\n#typev M_A 10 \"%0a\"\n}\n",
                    "2: expected \"{\" after message 10"},
        BadFileCase{"NoClosingBrace",
                    "2fc879e5-95f5-3269-cf06-41514c9dde91 p\n#typev M_A 10 \"%0a\"\n{\n",
                    "3: message 10 has no closing \"}\""},
        BadFileCase{"UnknownItemType",
                    "2fc879e5-95f5-3269-cf06-41514c9dde91 p\n#typev M_A 10 \"%0a %10!d!\"\n{\nA, ItemFloat -- 10\n}\n",
                    "4: unknown item type ItemFloat"},
        BadFileCase{"PositionsOutOfOrder",
                    "2fc879e5-95f5-3269-cf06-41514c9dde91 p\n#typev M_A 10 \"%0a %11!d!\"\n{\nA, ItemLong -- 11\n}\n",
                    "4: argument position 11 out of order"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.Name); });

TEST(TraceDecoder, AFolderWithoutFormatFilesIsAnError) {
    TmfFolder folder;
    umdfhost::CTraceFormats formats;
    std::wstring error;
    EXPECT_FALSE(formats.LoadFolder(folder.Folder(), &error));
    EXPECT_EQ(Narrow(error), Narrow(folder.Folder()) + ": no trace message format (.tmf) file");
}

}  // namespace
