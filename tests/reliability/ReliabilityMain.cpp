// The reliability suite: GoogleTest, or a client role when the first
// argument names one (the tests start this program again as their clients).
#include <gtest/gtest.h>

#include "ReliabilityClient.h"

int wmain(int argc, wchar_t** argv) {
    const int roleExit = reliability::RunClientRole(argc, argv);
    if (roleExit >= 0) {
        return roleExit;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
