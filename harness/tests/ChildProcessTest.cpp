// The child process helper against children of its own: this program
// re-run in a role that writes known output or leaves a grandchild behind
// holding the output pipe.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fptest::ChildProcess;
using fptest::ProcessResult;
using fptest::Quoted;
using fptest::RunToEnd;
using fptest::ThisProgramPath;

constexpr char kRoleWriteMixed[] = "write-mixed";
constexpr char kRoleLeaveGrandchild[] = "leave-grandchild";
constexpr char kRoleHoldPipe[] = "hold-pipe";
constexpr DWORD kMixedExitCode = 7;
constexpr DWORD kHoldBound = 60000;
constexpr DWORD kShortBound = 300;

std::wstring RoleCommand(const char* role, const std::wstring& argument = L"") {
    std::wstring command = Quoted(ThisProgramPath()) + L" " + std::wstring(role, role + std::strlen(role));
    return argument.empty() ? command : command + L" " + argument;
}

void WriteBytes(const void* bytes, DWORD size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size, &written, nullptr);
}

int WriteMixed() {
    const char ansi[] = "one\r\ntwo\n";
    WriteBytes(ansi, sizeof(ansi) - 1);
    const wchar_t wide[] = L"three\r\n";
    WriteBytes(wide, sizeof(wide) - sizeof(wchar_t));
    return kMixedExitCode;
}

// Starts a grandchild that inherits this child's output and outlives it.
int LeaveGrandchild(const wchar_t* releaseEventName) {
    std::wstring command = RoleCommand(kRoleHoldPipe, releaseEventName);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        return 1;
    }
    wil::unique_handle thread(info.hThread), process(info.hProcess);
    const char started[] = "grandchild started\n";
    WriteBytes(started, sizeof(started) - 1);
    return 0;
}

int HoldPipe(const wchar_t* releaseEventName) {
    wil::unique_event release(OpenEventW(SYNCHRONIZE, FALSE, releaseEventName));
    if (release) {
        WaitForSingleObject(release.get(), kHoldBound);
    }
    return 0;
}

TEST(ChildProcess, OutputTurnsCrLfIntoLfAndDropsUtf16Zeros) {
    const ProcessResult result = RunToEnd(RoleCommand(kRoleWriteMixed));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kMixedExitCode);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");
}

struct StartFailureCase {
    const char* name;
    std::wstring commandLine;
    std::string failure;
};

// A child that cannot be started says which command line and which call
// failed, with the error, through Start and through RunToEnd alike.
TEST(ChildProcess, StartFailureNamesTheCommandTheCallAndTheError) {
    const std::wstring missing = L"\"C:\\no such folder\\program.exe\" role";
    const StartFailureCase cases[] = {
        {"missing program", missing,
         "cannot start [\"C:\\no such folder\\program.exe\" role]: CreateProcessW failed w/err 0x00000002"},
    };
    for (const StartFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        EXPECT_FALSE(child.Start(c.commandLine));
        EXPECT_EQ(child.StartFailure(), c.failure);
        EXPECT_FALSE(child.IsRunning());
        const ProcessResult result = RunToEnd(c.commandLine);
        EXPECT_FALSE(result.finished);
        EXPECT_EQ(result.exitCode, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(result.output, c.failure);
    }
}

// Process creation that fails a given number of times with a given error,
// then creates the process for real.
struct FlakyCreation {
    static DWORD error;
    static int failuresLeft;
    static int calls;
    static BOOL WINAPI Create(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                              LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            SetLastError(error);
            return FALSE;
        }
        return CreateProcessW(application, commandLine, processAttributes, threadAttributes, inherit, flags,
                              environment, folder, startup, info);
    }
};
DWORD FlakyCreation::error = 0;
int FlakyCreation::failuresLeft = 0;
int FlakyCreation::calls = 0;

struct RetryCase {
    const char* name;
    DWORD error;
    int failures;
    bool started;
    int calls;
};

// A creation that fails for want of resources is tried again, up to the
// bound; any other failure, or one that lasts, is reported at once.
TEST(ChildProcess, TransientStartFailuresAreTriedAgainWithinABound) {
    const RetryCase cases[] = {
        {"internal error once", ERROR_INTERNAL_ERROR, 1, true, 2},
        {"out of memory twice", ERROR_NOT_ENOUGH_MEMORY, 2, true, 3},
        {"internal error that lasts", ERROR_INTERNAL_ERROR, ChildProcess::kStartAttempts, false,
         ChildProcess::kStartAttempts},
        {"missing file is not tried again", ERROR_FILE_NOT_FOUND, 1, false, 1},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyCreation::error = c.error;
        FlakyCreation::failuresLeft = c.failures;
        FlakyCreation::calls = 0;
        ChildProcess::s_createProcess = FlakyCreation::Create;
        ChildProcess child;
        const bool started = child.Start(RoleCommand(kRoleWriteMixed));
        ChildProcess::s_createProcess = CreateProcessW;
        EXPECT_EQ(started, c.started) << child.StartFailure();
        EXPECT_EQ(FlakyCreation::calls, c.calls);
        if (started) {
            ASSERT_TRUE(child.WaitForExit());
            EXPECT_EQ(child.ExitCode(), kMixedExitCode);
        } else {
            char error[16];
            snprintf(error, sizeof(error), "0x%08lx", c.error);
            EXPECT_NE(child.StartFailure().find(error), std::string::npos) << child.StartFailure();
        }
    }
}

TEST(ChildProcess, StartsTwiceFromOneProcessWithOwnOutputs) {
    ChildProcess first, second;
    ASSERT_TRUE(first.Start(RoleCommand(kRoleWriteMixed))) << first.StartFailure();
    ASSERT_TRUE(second.Start(RoleCommand(kRoleWriteMixed))) << second.StartFailure();
    ASSERT_TRUE(first.WaitForExit());
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_EQ(first.Output(), "one\ntwo\nthree\n");
    EXPECT_EQ(second.Output(), "one\ntwo\nthree\n");
}

// An earlier test program with this program's process id may have left
// grandchildren that still hold its output pipes: names made of the id and
// a count alone are then taken, and this program must still start its own
// children.
TEST(ChildProcess, StartsWhilePipesOfAnEarlierProcessWithTheSameIdLiveOn) {
    constexpr unsigned kEarlierPipes = 16;
    std::vector<wil::unique_handle> squatted;
    for (unsigned serial = 0; serial < kEarlierPipes; ++serial) {
        const std::wstring name =
            L"\\\\.\\pipe\\fptest-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial);
        HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE, 1, 0, 4096, 0, nullptr);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        squatted.emplace_back(pipe);
    }
    ChildProcess child;
    ASSERT_TRUE(child.Start(RoleCommand(kRoleWriteMixed))) << child.StartFailure();
    ASSERT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.Output(), "one\ntwo\nthree\n");
}

TEST(ChildProcess, GrandchildHoldingThePipeCannotHoldWaitsPastTheirBound) {
    const std::wstring releaseName = L"fptest-release-" + std::to_wstring(GetCurrentProcessId());
    wil::unique_event release(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    ASSERT_TRUE(release);
    auto releaseGrandchild = wil::scope_exit([&] { SetEvent(release.get()); });
    ChildProcess child;
    ASSERT_TRUE(child.Start(RoleCommand(kRoleLeaveGrandchild, releaseName)));
    EXPECT_TRUE(child.WaitForOutput("grandchild started\n")) << child.Output();
    ASSERT_TRUE(fptest::WaitUntil([&] { return !child.IsRunning(); }, ChildProcess::kDefaultBound));
    EXPECT_EQ(child.ExitCode(), 0u);
    // The child has ended, but its output goes on while the grandchild lives;
    // both waits give up at their bound, and so does the destructor.
    EXPECT_FALSE(child.WaitForExit(kShortBound));
    EXPECT_FALSE(child.WaitForOutput("never written", kShortBound));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kRoleWriteMixed) == 0) {
        return WriteMixed();
    }
    if (argc > 2 && std::strcmp(argv[1], kRoleLeaveGrandchild) == 0) {
        return LeaveGrandchild(std::wstring(argv[2], argv[2] + std::strlen(argv[2])).c_str());
    }
    if (argc > 2 && std::strcmp(argv[1], kRoleHoldPipe) == 0) {
        return HoldPipe(std::wstring(argv[2], argv[2] + std::strlen(argv[2])).c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
