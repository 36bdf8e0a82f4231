// The commands the documentation shows, run as shown, so that the docs
// cannot drift from the programs. Every line of a fenced sh or bat block of
// README.md and docs/*.md is a command: a block that uses the service
// control manager runs in order with KorHsaService installed, every other
// block against fpservice.exe -console. A line may end in "# exit N" when
// it shows an error. Commands Wine cannot run (Windows tools, the build
// machine's own scripts) are listed as skipped with the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FpctlHarness.h"
#include "FpctlTexts.h"
#include "ScmHelpers.h"
#include "SsoRegistry.h"

namespace {

using fptest::ProcessResult;

const char* const kDocuments[] = {"README.md", "docs/operations.md", "docs/client-guide.md", "docs/security.md"};

struct DocCommand {
    std::string where;  // file:line
    std::string text;
    std::vector<std::string> words;  // without build/wine-run and the exit comment
    DWORD expectedExit = 0;
};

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
        command.expectedExit = static_cast<DWORD>(std::stoul(text.substr(exitComment + 7)));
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
        if (line.rfind("```", 0) == 0) {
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

// Runs one command as the docs show it; fpctl may meet a service that is
// still starting, and is asked again then.
void RunDocCommand(const DocCommand& command, std::vector<std::string>* skipped, int* ran) {
    const std::string reason = SkipReason(command);
    if (!reason.empty()) {
        skipped->push_back(command.where + ": " + command.text + "\n    skipped: " + reason);
        return;
    }
    SCOPED_TRACE(command.where + ": " + command.text);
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
            RunDocCommand(command, &skipped, &ran);
        }
    }
    PrintSkipped(skipped);
    EXPECT_GT(ran, 0) << "no service block found: the extraction is broken";
}

TEST(FpctlDocs, OtherBlocksRunAgainstTheConsoleServer) {
    // The docs set up the driver's Sso setting; it is put back afterwards.
    ssotest::SsoRegistryGuard sso;
    ASSERT_TRUE(sso.Ready());
    fptest::ConsoleServer server;
    ASSERT_TRUE(server.Ready()) << server.Output();
    std::vector<std::string> skipped;
    int ran = 0;
    for (const DocBlock& block : AllBlocks()) {
        if (UsesScm(block)) {
            continue;
        }
        for (const DocCommand& command : block.commands) {
            RunDocCommand(command, &skipped, &ran);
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

}  // namespace
