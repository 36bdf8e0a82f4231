#include <windows.h>

#include <wil/resource.h>

#include <gtest/gtest.h>

TEST(UniqueAny, ClosesWhatItOwnsOnce) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        wil::unique_handle event(raw);
        EXPECT_TRUE(event);
        wil::unique_handle moved(std::move(event));
        EXPECT_FALSE(event);
        EXPECT_EQ(moved.get(), raw);
    }
    // The handle is gone: waiting on it fails.
    EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_FAILED);
}

TEST(ScopeExit, RunsUnlessReleased) {
    int runs = 0;
    {
        auto guard = wil::scope_exit([&] { ++runs; });
    }
    {
        auto guard = wil::scope_exit([&] { ++runs; });
        guard.release();
    }
    EXPECT_EQ(runs, 1);
}
