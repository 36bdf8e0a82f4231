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
// machine's own scripts) are listed as skipped with the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FpctlHarness.h"
#include "FpctlTexts.h"
#include "ScmHelpers.h"
#include "SsoRegistry.h"
#include "WinBioSimTesting.h"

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
