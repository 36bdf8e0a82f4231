// The commands the documentation shows, run as shown, so that the docs
// cannot drift from the programs. Every line of a fenced sh or bat block of
// README.md and docs/*.md is a command: a block that uses the service
// control manager runs in order with KorHsaService installed, every other
// block against fpservice.exe -console. A line may end in "# exit N" when
// it shows an error, and in "# exit N when SITUATION" when it shows what
// fpctl does in a situation of the fingerprint unit: the test sets the
// situation up through the simulated framework (a situation it does not
// know fails), so that a document cannot promise an exit code that fpctl
// does not give. Commands Wine cannot run (Windows tools, the build
// machine's own scripts) are listed as skipped with the reason. Besides the
// commands: the IDL's table of out values is run row by row against the
// server, the README's list of what the code does because of Wine is
// checked against the sources' comments, and the client guide's exit codes
// against fpctl's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClientBinding.h"
#include "FpctlHarness.h"
#include "FpctlTexts.h"
#include "FpctlVerdicts.h"
#include "HsaKorRpc.h"
#include "ScmHelpers.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"

#include <wil/resource.h>

namespace {

using fptest::ProcessResult;

const char* const kDocuments[] = {"README.md", "docs/operations.md", "docs/client-guide.md", "docs/security.md"};

struct DocCommand {
    std::string where;  // file:line
    std::string text;
    std::vector<std::string> words;  // without build/wine-run and the exit comment
    DWORD expectedExit = 0;
    std::string situation;  // after "# exit N when"; empty: the default unit
};

// The situations the docs may name, as scripts of the simulated framework.
struct Situation {
    const char* words;
    const char* script;
};

const Situation kSituations[] = {
    {"the enumeration of units fails", "use default\nresult EnumBiometricUnits E_FAIL\n"},
    {"no unit matches", "unit 1 manufacturer=\"Other\"\noption 257 3\nunitdata 01020304\n"},
    {"the unit cannot be locked", "use default\nresult LockUnit E_FAIL\n"},
};

const char kDefaultUnit[] = "use default\n";

// The script for a command's situation; null for one the test does not know.
const char* SituationScript(const std::string& situation) {
    if (situation.empty()) {
        return kDefaultUnit;
    }
    for (const Situation& known : kSituations) {
        if (situation == known.words) {
            return known.script;
        }
    }
    return nullptr;
}

struct DocBlock {
    std::string where;
    std::vector<DocCommand> commands;
};

std::string SourcePath(const std::string& relative) { return std::string(FP_SOURCE_DIR) + "/" + relative; }

// Blanks separate words; double quotes keep blanks in one word.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

DocCommand ParseCommand(const std::string& where, const std::string& line) {
    DocCommand command;
    command.where = where;
    command.text = line;
    std::string text = line;
    const size_t exitComment = text.find("# exit ");
    if (exitComment != std::string::npos) {
        size_t digitsEnd = 0;
        command.expectedExit = static_cast<DWORD>(std::stoul(text.substr(exitComment + 7), &digitsEnd));
        const std::string rest = text.substr(exitComment + 7 + digitsEnd);
        if (rest.rfind(" when ", 0) == 0) {
            command.situation = rest.substr(6);
        }
        text = text.substr(0, exitComment);
    }
    command.words = SplitWords(text);
    if (!command.words.empty() && command.words[0] == "build/wine-run") {
        command.words.erase(command.words.begin());
    }
    return command;
}

std::vector<DocBlock> ReadBlocks(const std::string& document) {
    std::ifstream file(SourcePath(document));
    std::vector<DocBlock> blocks;
    std::string line;
    int number = 0;
    bool inBlock = false;
    bool commands = false;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Fences may be indented inside a list item.
        const size_t indent = line.find_first_not_of(' ');
        if (indent != std::string::npos && line.compare(indent, 3, "```") == 0) {
            line = line.substr(indent);
            if (!inBlock) {
                const std::string info = line.substr(3);
                commands = info == "sh" || info == "bat";
                if (commands) {
                    blocks.push_back({document + ":" + std::to_string(number), {}});
                }
            }
            inBlock = !inBlock;
            continue;
        }
        const size_t first = line.find_first_not_of(' ');
        if (inBlock && commands && first != std::string::npos && line[first] != '#') {
            blocks.back().commands.push_back(ParseCommand(document + ":" + std::to_string(number), line.substr(first)));
        }
    }
    return blocks;
}

std::vector<DocBlock> AllBlocks() {
    std::vector<DocBlock> all;
    for (const char* document : kDocuments) {
        std::vector<DocBlock> blocks = ReadBlocks(document);
        all.insert(all.end(), blocks.begin(), blocks.end());
    }
    return all;
}

// Programs of this build, and Wine's own tools the docs use.
bool ProgramPath(const std::string& word, std::wstring* path) {
    std::string name = word.substr(word.find_last_of('/') + 1);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) {
        name += ".exe";
    }
    for (const char* ours : {"fpctl.exe", "fpservice.exe", "umdfhost.exe"}) {
        if (name == ours) {
            *path = fptest::Quoted(fptest::BinDirectory() + std::wstring(name.begin(), name.end()));
            return true;
        }
    }
    for (const char* wine : {"sc.exe", "reg.exe"}) {
        if (name == wine) {
            *path = std::wstring(name.begin(), name.end());
            return true;
        }
    }
    return false;
}

bool IsProgram(const DocCommand& command, const char* name) {
    std::wstring path;
    return !command.words.empty() && ProgramPath(command.words[0], &path) &&
           path.find(std::wstring(name, name + strlen(name))) != std::wstring::npos;
}

bool HasWord(const DocCommand& command, const char* word) {
    for (const std::string& w : command.words) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// A block that needs KorHsaService registered with the SCM.
bool UsesScm(const DocBlock& block) {
    for (const DocCommand& command : block.commands) {
        if (IsProgram(command, "sc.exe") || HasWord(command, "-install") || HasWord(command, "-remove")) {
            return true;
        }
    }
    return false;
}

bool Installs(const DocBlock& block) {
    for (const DocCommand& command : block.commands) {
        if (HasWord(command, "-install")) {
            return true;
        }
    }
    return false;
}

// Why a command is not run here; empty when it is.
std::string SkipReason(const DocCommand& command) {
    std::wstring path;
    if (!command.words.empty() && command.words[0] == "sh") {
        return "a script of the build machine (scripts/run.sh has its own test, run_sh_shows_status_and_serves; "
               "scripts/test.sh runs this one)";
    }
    if (!command.words.empty() &&
        (command.words[0] == "widl-stable" || (command.words[0] == "cmake" && HasWord(command, "-P")) ||
         command.words[0].rfind("x86_64-w64-mingw32-", 0) == 0)) {
        return "the build machine's IDL compiler and cross compiler (client_guide_builds_a_client runs the client "
               "guide's build commands)";
    }
    if (!command.words.empty() && command.words[0] == "--end") {
        return "build/wine-run's own command, which ends the prefix's wineserver (readme_service_lines_run_one_at_a_time "
               "runs it, in a prefix of its own)";
    }
    if (!command.words.empty() && command.words[0] == "msiexec") {
        return "Windows Installer: ship_msi_installs_and_removes runs the deployment lines of docs/operations.md "
               "as written, in a prefix of its own";
    }
    if (command.words.empty() || !ProgramPath(command.words[0], &path)) {
        return "not a program of this build or of Wine: a Windows tool, or the native build";
    }
    if (IsProgram(command, "fpservice.exe") && HasWord(command, "-console")) {
        return "the test's own console server is this command";
    }
    return {};
}

std::wstring CommandLine(const DocCommand& command) {
    std::wstring line;
    ProgramPath(command.words[0], &line);
    for (size_t i = 1; i < command.words.size(); ++i) {
        std::wstring word(command.words[i].begin(), command.words[i].end());
        // Paths into the build tree, as the docs write them from the top of
        // the tree, name this test's own build tree.
        if (word.rfind(L"build/", 0) == 0) {
            const std::wstring bin = fptest::BinDirectory();
            word = bin.substr(0, bin.size() - 4) + word.substr(6);
        }
        line += L" " + (word.find(L' ') != std::wstring::npos ? fptest::Quoted(word) : word);
    }
    return line;
}

std::wstring TempFolder() {
    wchar_t folder[MAX_PATH];
    return GetTempPathW(MAX_PATH, folder) != 0 ? std::wstring(folder) : std::wstring();
}

// Runs one command as the docs show it, in its situation of the unit where
// framework can set one up; fpctl may meet a service that is still
// starting, and is asked again then.
void RunDocCommand(const DocCommand& command, winbiosim::ScriptedFramework* framework,
                   std::vector<std::string>* skipped, int* ran) {
    const std::string reason = SkipReason(command);
    if (!reason.empty()) {
        skipped->push_back(command.where + ": " + command.text + "\n    skipped: " + reason);
        return;
    }
    SCOPED_TRACE(command.where + ": " + command.text);
    if (framework == nullptr) {
        ASSERT_EQ(command.situation, "") << "a situation of the unit is set up only for the console server";
    } else {
        const char* script = SituationScript(command.situation);
        ASSERT_NE(script, nullptr) << "the docs name a situation this test cannot set up: " << command.situation;
        // The comment makes the script new, so the simulated unit starts over.
        ASSERT_TRUE(framework->SetScript("# " + command.where + "\n" + script));
    }
    ProcessResult result;
    fptest::RunOptions options;
    options.separateErrors = true;
    options.nullInput = true;
    options.workingDirectory = TempFolder();
    // doctor queries WMI itself: see RunOptions::lastText.
    if (IsProgram(command, "fpctl.exe") && HasWord(command, "doctor") && !HasWord(command, "--help")) {
        options.lastText = HasWord(command, "--json") ? "}\n" : "\nWorst finding: ";
    }
    fptest::WaitUntil(
        [&] {
            result = fptest::RunToEnd(CommandLine(command), options);
            return !IsProgram(command, "fpctl.exe") || result.exitCode != fptest::UnreachableExitCode();
        },
        20000);
    ASSERT_TRUE(result.finished) << result.output << result.errors;
    EXPECT_EQ(result.exitCode, command.expectedExit) << result.output << result.errors;
    ++*ran;
}

void PrintSkipped(const std::vector<std::string>& skipped) {
    for (const std::string& line : skipped) {
        std::cout << "[ SKIPPED  ] " << line << "\n";
    }
}

TEST(FpctlDocs, ServiceBlocksRunUnderTheScm) {
    std::vector<std::string> skipped;
    int ran = 0;
    for (const DocBlock& block : AllBlocks()) {
        if (!UsesScm(block)) {
            continue;
        }
        SCOPED_TRACE("block at " + block.where);
        KorHsaServiceCleanup cleanup;
        if (!Installs(block)) {
            ASSERT_EQ(fptest::RunToEnd(fptest::ProgramCommandLine(L"fpservice.exe", L"-install")).exitCode, 0u);
        }
        for (const DocCommand& command : block.commands) {
            RunDocCommand(command, nullptr, &skipped, &ran);
        }
    }
    PrintSkipped(skipped);
    EXPECT_GT(ran, 0) << "no service block found: the extraction is broken";
}

TEST(FpctlDocs, OtherBlocksRunAgainstTheConsoleServer) {
    // The docs set up the driver's Sso setting; it is put back afterwards.
    ssotest::SsoRegistryGuard sso;
    ASSERT_TRUE(sso.Ready());
    // Before the server, which takes the script's place from its environment.
    winbiosim::ScriptedFramework framework;
    ASSERT_TRUE(framework.Ready() && framework.SetScript(kDefaultUnit));
    fptest::ConsoleServer server;
    ASSERT_TRUE(server.Ready()) << server.Output();
    std::vector<std::string> skipped;
    int ran = 0;
    for (const DocBlock& block : AllBlocks()) {
        if (UsesScm(block)) {
            continue;
        }
        for (const DocCommand& command : block.commands) {
            RunDocCommand(command, &framework, &skipped, &ran);
        }
    }
    PrintSkipped(skipped);
    EXPECT_GT(ran, 0) << "no command found: the extraction is broken";
}

// The table of out values at the top of rpc/HsaKorRpc.idl, row by row
// against the server: each case is a script of the simulated unit (several
// where the case names several causes), and a session opened on it reads
// option 257, sent in as 7, and the unit data. Option 256 is left out: the
// driver's Sso setting is global to the prefix.
struct IdlOutValueRow {
    std::string where;
    std::string name;
    std::string option;
    std::string unitData;
};

std::vector<IdlOutValueRow> ReadIdlOutValueTable() {
    std::ifstream file(SourcePath("rpc/HsaKorRpc.idl"));
    std::vector<IdlOutValueRow> rows;
    const std::regex header(R"(^//\s+Case\s{2,}GetOption257/256\s{2,}GetUnitData\s*$)");
    const std::regex row(R"(^//\s+(\S.*?)\s{2,}(\S.*?)\s{2,}(\S.*?)\s*$)");
    bool inTable = false;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::smatch match;
        if (std::regex_match(line, header)) {
            inTable = true;
        } else if (inTable && std::regex_match(line, match, row)) {
            rows.push_back({"rpc/HsaKorRpc.idl:" + std::to_string(number), match[1], match[2], match[3]});
        } else if (inTable) {
            break;
        }
    }
    return rows;
}

// Option 257 = 5 and a three-byte data block on the unit the service looks
// for.
constexpr char kOurUnit[] =
    "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\n"
    "option 257 5\n";
constexpr char kOurUnitData[] = "unitdata 0a0b0c\n";
constexpr LONG kOptionSentIn = 7;
constexpr LONG kUnitOption = 5;
const std::vector<BYTE> kUnitData = {0x0a, 0x0b, 0x0c};

// Scripts by case name. The test reads option 257 first (control call 1),
// then the unit data: its length (call 2), then the block (call 3).
const std::map<std::string, std::vector<std::string>> kOutValueCases = {
    {"unit list not read",
     {std::string(kOurUnit) + kOurUnitData + "result EnumBiometricUnits E_FAIL\n",
      std::string(kOurUnit) + kOurUnitData + "result EnumBiometricUnits S_FALSE\n"}},
    {"no unit of ours listed",
     {"unit 5 capabilities=0x1 manufacturer=\"Quelvarin Ltd\"\noption 257 5\n" + std::string(kOurUnitData),
      "option 257 5\n"}},
    {"unit not reached",
     {std::string(kOurUnit) + kOurUnitData + "result OpenSession E_FAIL\n",
      std::string(kOurUnit) + kOurUnitData + "result LockUnit E_FAIL\n",
      std::string(kOurUnit) + kOurUnitData + "result ControlUnitPrivileged E_FAIL\n"}},
    {"unit holds no data", {kOurUnit}},
    {"unit answered", {std::string(kOurUnit) + kOurUnitData}},
    {"data read not S_OK",
     {std::string(kOurUnit) + kOurUnitData + "result ControlUnitPrivileged S_FALSE call=3\n",
      std::string(kOurUnit) + kOurUnitData + "received 0x442440 0 call=2\n"}},
};

struct OutValues {
    LONG option = kOptionSentIn;
    LONG size = -1;
    bool block = false;
    std::vector<BYTE> data;
};

OutValues ReadThroughSession() {
    handle_t binding = nullptr;
    OutValues values;
    if (BindToHsaKorRpc(false, &binding) != RPC_S_OK) {
        ADD_FAILURE() << "no binding";
        return values;
    }
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    RpcBindingFree(&binding);
    if (session == nullptr) {
        ADD_FAILURE() << "no session";
        return values;
    }
    GetOption257(session, &values.option);
    unsigned char* data = nullptr;
    GetUnitData(session, &values.size, &data);
    values.block = data != nullptr;
    if (data != nullptr) {
        values.data.assign(data, data + (values.size > 0 ? values.size : 0));
        MIDL_user_free(data);
    }
    CloseSensorSession(&session);
    return values;
}

void ExpectRow(const IdlOutValueRow& row, const OutValues& values) {
    if (row.option == "unchanged") {
        EXPECT_EQ(values.option, kOptionSentIn);
    } else if (row.option == "0") {
        EXPECT_EQ(values.option, 0);
    } else if (row.option == "the unit's value") {
        EXPECT_EQ(values.option, kUnitOption);
    } else {
        ADD_FAILURE() << "no meaning known for the option column \"" << row.option << "\"";
    }
    if (row.unitData == "0, NULL") {
        EXPECT_EQ(values.size, 0);
        EXPECT_FALSE(values.block);
    } else if (row.unitData == "its size, a block") {
        EXPECT_EQ(values.size, static_cast<LONG>(kUnitData.size()));
        EXPECT_TRUE(values.block);
        EXPECT_EQ(values.data, kUnitData);
    } else if (row.unitData == "0, a block") {
        EXPECT_EQ(values.size, 0);
        EXPECT_TRUE(values.block);
    } else {
        ADD_FAILURE() << "no meaning known for the unit data column \"" << row.unitData << "\"";
    }
}

TEST(FpctlDocs, IdlOutValueTableIsWhatTheServerGives) {
    const std::vector<IdlOutValueRow> rows = ReadIdlOutValueTable();
    ASSERT_FALSE(rows.empty()) << "no table of out values found in rpc/HsaKorRpc.idl";
    winbiosim::ScriptedFramework framework;
    ASSERT_TRUE(framework.Ready());
    ASSERT_TRUE(framework.SetScript(std::string(kOurUnit) + kOurUnitData));
    fptest::ConsoleServer server;
    ASSERT_TRUE(server.Ready()) << server.Output();
    std::vector<std::string> named;
    for (const IdlOutValueRow& row : rows) {
        SCOPED_TRACE(row.where + ": " + row.name);
        named.push_back(row.name);
        const auto scripts = kOutValueCases.find(row.name);
        if (scripts == kOutValueCases.end()) {
            ADD_FAILURE() << "the IDL names a case this test has no script for";
            continue;
        }
        for (const std::string& script : scripts->second) {
            SCOPED_TRACE("script:\n" + script);
            ASSERT_TRUE(framework.SetScript(script));
            ExpectRow(row, ReadThroughSession());
        }
    }
    for (const auto& entry : kOutValueCases) {
        EXPECT_NE(std::find(named.begin(), named.end(), entry.first), named.end())
            << "the IDL's table has no row \"" << entry.first << "\"";
    }
}

// Every source file of fpservice and fpcompanion whose comments speak of
// Wine (the product's own folders, not their tests) is named in the
// README's list of what the code does because of Wine, and every file that
// list names is such a file.
const char* const kProductFolders[] = {"service", "rpc", "sensor", "driver"};
const char* const kSourceEndings[] = {".cpp", ".h", ".c", ".idl", ".acf", ".cmake"};
// Files that mention Wine without doing anything differently for it.
const std::map<std::string, std::string> kWineMentionsWithoutWorkaround = {
    {"service/ServiceHostCalls.h", "names Wine's ETW stub as a reason for the seam, which serves every test"},
    {"rpc/RpcEndpointCalls.h", "names what Wine does not enforce as a reason for the seam"},
    {"service/RpcServerCalls.h", "names the taken endpoint that Wine never refuses as a reason for the seam"},
};

bool IsTestFolder(const std::string& name) { return name.find("tests") != std::string::npos; }

bool IsSourceFile(const std::string& name) {
    for (const char* ending : kSourceEndings) {
        const size_t length = strlen(ending);
        if (name.size() > length && name.compare(name.size() - length, length, ending) == 0) {
            return true;
        }
    }
    return false;
}

std::string ReadText(const std::string& relative) {
    std::ifstream file(SourcePath(relative), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void FindCloseIgnore(HANDLE find) noexcept { FindClose(find); }
using unique_find = wil::unique_any<HANDLE, FindCloseIgnore>;

void CollectSources(const std::string& folder, std::vector<std::string>* files) {
    const std::string pattern = SourcePath(folder) + "/*";
    WIN32_FIND_DATAA entry;
    const HANDLE first = FindFirstFileA(pattern.c_str(), &entry);
    unique_find find(first != INVALID_HANDLE_VALUE ? first : nullptr);
    if (!find) {
        return;
    }
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!IsTestFolder(name)) {
                CollectSources(folder + "/" + name, files);
            }
        } else if (IsSourceFile(name)) {
            files->push_back(folder + "/" + name);
        }
    } while (FindNextFileA(find.get(), &entry));
}

// The backquoted source paths of the README's section on Wine.
std::vector<std::string> ReadmeWineWorkaroundFiles() {
    std::ifstream file(SourcePath("README.md"));
    std::vector<std::string> files;
    const std::regex path("`([A-Za-z0-9_/]+\\.(cpp|h|c|idl|acf|cmake))`");
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line.rfind("## Where the code works around Wine", 0) == 0;
            continue;
        }
        if (!inSection) {
            continue;
        }
        for (std::sregex_iterator match(line.begin(), line.end(), path), end; match != end; ++match) {
            files.push_back((*match)[1]);
        }
    }
    return files;
}

TEST(FpctlDocs, ReadmeNamesEveryWineWorkaroundOfTheCode) {
    const std::vector<std::string> listed = ReadmeWineWorkaroundFiles();
    ASSERT_FALSE(listed.empty()) << "README.md has no section \"Where the code works around Wine\" naming files";
    std::vector<std::string> sources;
    for (const char* folder : kProductFolders) {
        CollectSources(folder, &sources);
    }
    ASSERT_GT(sources.size(), 20u) << "the source folders were not found under " << FP_SOURCE_DIR;
    for (const std::string& source : sources) {
        if (ReadText(source).find("Wine") == std::string::npos || kWineMentionsWithoutWorkaround.count(source)) {
            continue;
        }
        EXPECT_NE(std::find(listed.begin(), listed.end(), source), listed.end())
            << source << " speaks of Wine but README.md does not name it under \"Where the code works around Wine\"";
    }
    for (const std::string& file : listed) {
        EXPECT_NE(std::find(sources.begin(), sources.end(), file), sources.end())
            << "README.md names " << file << ", which is no source file of fpservice or fpcompanion";
        EXPECT_NE(ReadText(file).find("Wine"), std::string::npos)
            << "README.md names " << file << " as working around Wine, but its comments do not say so";
    }
}

// The client guide's table of exit codes is fpctl's own.
TEST(FpctlDocs, ClientGuideListsEveryExitCode) {
    std::ifstream file(SourcePath("docs/client-guide.md"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| ", 0) == 0 && line.size() > 2 && isdigit(static_cast<unsigned char>(line[2]))) {
            rows.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (const fpctl::ExitCodeText& entry : fpctl::kExitCodes) {
        const std::wstring meaning = entry.meaning;
        expected.push_back("| " + std::to_string(static_cast<int>(entry.code)) + " | " +
                           std::string(meaning.begin(), meaning.end()) + " |");
    }
    EXPECT_EQ(rows, expected);
}

// The client guide's table of verdicts is fpctl's own, the one its help
// prints: name, exit code, commands and what was seen, row for row.
TEST(FpctlDocs, ClientGuideShowsTheVerdictTable) {
    std::ifstream file(SourcePath("docs/client-guide.md"));
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(file, line);) {
        if (line == "| Verdict | Exit | Commands | What was seen |") {
            inTable = true;
        } else if (inTable && line.rfind("| ", 0) == 0) {
            rows.push_back(line);
        } else if (inTable && line.rfind("|---", 0) != 0) {
            break;
        }
    }
    auto narrow = [](const wchar_t* text) { return std::string(text, text + wcslen(text)); };
    std::vector<std::string> expected;
    for (const fpctl::VerdictRow& row : fpctl::kVerdicts) {
        expected.push_back("| " + narrow(row.name) + " | " + std::to_string(static_cast<int>(row.code)) + " | " +
                           narrow(row.commands) + " | " + narrow(row.evidence) + " |");
    }
    EXPECT_EQ(rows, expected);
}

// Every "exit code N" the prose names is one of fpctl's codes.
TEST(FpctlDocs, ExitCodesNamedInTheTextExist) {
    const std::regex mention("exit code ([0-9]+)");
    int mentions = 0;
    for (const char* document : kDocuments) {
        std::ifstream file(SourcePath(document));
        int number = 0;
        for (std::string line; std::getline(file, line);) {
            ++number;
            for (std::sregex_iterator it(line.begin(), line.end(), mention), end; it != end; ++it) {
                const int code = std::stoi((*it)[1].str());
                bool known = false;
                for (const fpctl::ExitCodeText& entry : fpctl::kExitCodes) {
                    known = known || static_cast<int>(entry.code) == code;
                }
                EXPECT_TRUE(known) << document << ":" << number << ": exit code " << code << " is none of fpctl's";
                ++mentions;
            }
        }
    }
    EXPECT_GT(mentions, 0) << "no exit code named: the search is broken";
}

}  // namespace
