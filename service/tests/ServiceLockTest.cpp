// ServiceLock's lifetime against the threads that hold it or wait for it.
#include <gtest/gtest.h>

#include <atomic>

#include <wil/resource.h>

#include "ServiceLock.h"

namespace {

constexpr DWORD kBound = 10000;
// Long enough for a retirement that ignored a holder to have finished.
constexpr DWORD kNotFinishedProbe = 200;

wil::unique_event NewEvent() { return wil::unique_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

template <typename F>
wil::unique_handle StartThread(F* body) {
    return wil::unique_handle(CreateThread(
        nullptr, 0, [](void* p) -> DWORD { return (*static_cast<F*>(p))(); }, body, 0, nullptr));
}

TEST(ServiceLock, ScopeEntersOnlyWhileOpen) {
    {
        CServiceLockScope beforeInitialisation;
        EXPECT_FALSE(beforeInitialisation.Entered());
    }
    ASSERT_TRUE(InitializeServiceLock());
    {
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
        CServiceLockScope nested;  // a critical section is re-entrant on its thread
        EXPECT_TRUE(nested.Entered());
    }
    RetireServiceLock();
    CServiceLockScope afterRetirement;
    EXPECT_FALSE(afterRetirement.Entered());
    RetireServiceLock();  // a second retirement does nothing
}

TEST(ServiceLock, ScopesExcludeEachOther) {
    ASSERT_TRUE(InitializeServiceLock());
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto worker = [&]() -> DWORD {
        for (int i = 0; i < 2000; ++i) {
            CServiceLockScope scope;
            if (++inside != 1) {
                ++overlaps;
            }
            --inside;
        }
        return 0;
    };
    wil::unique_handle a = StartThread(&worker), b = StartThread(&worker);
    HANDLE both[] = {a.get(), b.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(overlaps.load(), 0);
    RetireServiceLock();
}

// A holder keeps retirement waiting; a thread that queued behind the holder
// either gets in and leaves before the lock is deleted, or finds it retired.
TEST(ServiceLock, RetirementWaitsForHolderAndWaiter) {
    ASSERT_TRUE(InitializeServiceLock());
    std::atomic<int> sequence{0};
    wil::unique_event holding = NewEvent(), releaseHolder = NewEvent(), waiterStarting = NewEvent();
    int holderLeft = 0, waiterLeft = 0, retired = 0;
    bool waiterEntered = false;

    auto holder = [&]() -> DWORD {
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
        SetEvent(holding.get());
        WaitForSingleObject(releaseHolder.get(), kBound);
        holderLeft = ++sequence;
        return 0;
    };
    auto waiter = [&]() -> DWORD {
        SetEvent(waiterStarting.get());
        CServiceLockScope scope;
        waiterEntered = scope.Entered();
        waiterLeft = ++sequence;
        return 0;
    };
    auto retirer = [&]() -> DWORD {
        RetireServiceLock();
        retired = ++sequence;
        return 0;
    };

    wil::unique_handle holderThread = StartThread(&holder);
    ASSERT_EQ(WaitForSingleObject(holding.get(), kBound), WAIT_OBJECT_0);
    wil::unique_handle waiterThread = StartThread(&waiter);
    ASSERT_EQ(WaitForSingleObject(waiterStarting.get(), kBound), WAIT_OBJECT_0);
    wil::unique_handle retirerThread = StartThread(&retirer);

    EXPECT_EQ(WaitForSingleObject(retirerThread.get(), kNotFinishedProbe), static_cast<DWORD>(WAIT_TIMEOUT))
        << "retirement did not wait for the holder";
    SetEvent(releaseHolder.get());
    HANDLE all[] = {holderThread.get(), waiterThread.get(), retirerThread.get()};
    ASSERT_EQ(WaitForMultipleObjects(3, all, TRUE, kBound), WAIT_OBJECT_0);

    EXPECT_LT(holderLeft, retired);
    if (waiterEntered) {
        EXPECT_LT(waiterLeft, retired);
    }
    CServiceLockScope late;
    EXPECT_FALSE(late.Entered());
}

TEST(ServiceLock, CanBeInitialisedAgainAfterRetirement) {
    ASSERT_TRUE(InitializeServiceLock());
    RetireServiceLock();
    ASSERT_TRUE(InitializeServiceLock());
    {
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
    }
    RetireServiceLock();
}

}  // namespace
