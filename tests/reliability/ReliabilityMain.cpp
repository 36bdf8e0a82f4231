// The reliability suite: GoogleTest, or a client role when the first
// argument names one (the tests start this program again as their clients).
#include <gtest/gtest.h>

#include <windows.h>

#include "ReliabilityClient.h"

namespace {

// Every process the tests start (servers, clients) joins this process's job
// and ends with it: a test that is stopped from outside, by a time-out for
// instance, leaves no server on the endpoint for the tests after it. The
// job handle stays open until the process ends.
void EndChildrenWithThisProcess() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        fprintf(stderr, "no job object for the child processes (error %lu)\n", GetLastError());
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int roleExit = reliability::RunClientRole(argc, argv);
    if (roleExit >= 0) {
        return roleExit;
    }
    EndChildrenWithThisProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
