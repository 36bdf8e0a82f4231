// ServiceLock's lifetime against the threads that hold it or wait for it.
#include <gtest/gtest.h>

#include <atomic>

#include <windows.h>

#include <wil/resource.h>

#include "ScopedPlatformCalls.h"
#include "ServiceLock.h"
#include "ServiceLockCalls.h"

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
    EXPECT_EQ(RetireServiceLock(), ServiceLockRetirement::Deleted);
    CServiceLockScope afterRetirement;
    EXPECT_FALSE(afterRetirement.Entered());
    EXPECT_EQ(RetireServiceLock(), ServiceLockRetirement::NotOpen);  // a second retirement does nothing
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

// A call that never leaves must not hold a stopped service's retirement up:
// past the bound the lock is left to it, still whole and still held, and
// the next service object gets it only once that call has left.
TEST(ServiceLock, RetirementLeavesTheLockToACallHeldPastTheBound) {
    constexpr DWORD kRetireBound = 100;
    ASSERT_TRUE(InitializeServiceLock());
    wil::unique_event holding = NewEvent(), releaseHolder = NewEvent();
    ServiceLockRetirement retirement = ServiceLockRetirement::NotOpen;
    auto holder = [&]() -> DWORD {
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
        SetEvent(holding.get());
        WaitForSingleObject(releaseHolder.get(), kBound);
        return 0;
    };
    auto retirer = [&]() -> DWORD {
        retirement = RetireServiceLock(kRetireBound);
        return 0;
    };
    wil::unique_handle holderThread = StartThread(&holder);
    ASSERT_EQ(WaitForSingleObject(holding.get(), kBound), WAIT_OBJECT_0);
    wil::unique_handle retirerThread = StartThread(&retirer);
    auto joinThreads = wil::scope_exit([&] {
        SetEvent(releaseHolder.get());
        HANDLE both[] = {holderThread.get(), retirerThread.get()};
        WaitForMultipleObjects(2, both, TRUE, kBound);
    });

    ASSERT_EQ(WaitForSingleObject(retirerThread.get(), kBound), WAIT_OBJECT_0)
        << "retirement went on waiting past its bound";
    EXPECT_EQ(retirement, ServiceLockRetirement::LeftToUsers);
    // Still an initialised section, held by the call: another thread cannot
    // take it.
    const BOOL taken = TryEnterCriticalSection(&ServiceLock);
    if (taken) {
        LeaveCriticalSection(&ServiceLock);
    }
    EXPECT_FALSE(taken) << "the lock was deleted under the call that holds it";
    {
        CServiceLockScope late;
        EXPECT_FALSE(late.Entered());
    }
    EXPECT_FALSE(InitializeServiceLock());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));

    SetEvent(releaseHolder.get());
    ASSERT_EQ(WaitForSingleObject(holderThread.get(), kBound), WAIT_OBJECT_0);
    ASSERT_TRUE(InitializeServiceLock());
    {
        CServiceLockScope scope;
        EXPECT_TRUE(scope.Entered());
    }
    EXPECT_EQ(RetireServiceLock(), ServiceLockRetirement::Deleted);
}

// True when another thread can take ServiceLock now.
bool ServiceLockIsFree() {
    bool free = false;
    auto probe = [&free]() -> DWORD {
        free = TryEnterCriticalSection(&ServiceLock) != FALSE;
        if (free) {
            LeaveCriticalSection(&ServiceLock);
        }
        return 0;
    };
    wil::unique_handle thread = StartThread(&probe);
    WaitForSingleObject(thread.get(), kBound);
    return free;
}

// What the last user of a closed lock finds when it wakes retirement.
std::atomic<int> s_retirementWakes{0};
std::atomic<bool> s_heldWhenRetirementWoke{false};
BOOL WINAPI WakeRetirementSeen(HANDLE usersGone) {
    ++s_retirementWakes;
    if (!ServiceLockIsFree()) {
        s_heldWhenRetirementWoke = true;
    }
    return SystemServiceLockCalls().SetEvent(usersGone);
}

// The last holder wakes retirement only once it has left the lock: woken,
// retirement deletes the section at once. The holder leaves only after
// retirement has closed the lock, so its leaving is the one that wakes it.
TEST(ServiceLock, LastHolderWakesRetirementOnlyOnceItHasLeft) {
    s_retirementWakes = 0;
    s_heldWhenRetirementWoke = false;
    const ServiceLockCalls watched = {SystemServiceLockCalls().InitializeCriticalSectionAndSpinCount,
                                      WakeRetirementSeen, SystemServiceLockCalls().WaitForSingleObject};
    const ScopedPlatformCalls<ServiceLockSeam, ServiceLockCalls> installed(watched);
    ASSERT_TRUE(InitializeServiceLock());
    wil::unique_event holding = NewEvent();
    bool sawClosed = false;
    ServiceLockRetirement retirement = ServiceLockRetirement::NotOpen;
    auto holder = [&]() -> DWORD {
        CServiceLockScope scope;
        SetEvent(holding.get());
        // A nested scope on this thread re-enters while the lock is open and
        // is turned away once retirement has closed it.
        const ULONGLONG deadline = GetTickCount64() + kBound;
        while (!sawClosed && GetTickCount64() < deadline) {
            CServiceLockScope nested;
            sawClosed = !nested.Entered();
            if (!sawClosed) {
                Sleep(1);
            }
        }
        return 0;
    };
    auto retirer = [&]() -> DWORD {
        retirement = RetireServiceLock(kBound);
        return 0;
    };
    wil::unique_handle holderThread = StartThread(&holder);
    ASSERT_EQ(WaitForSingleObject(holding.get(), kBound), WAIT_OBJECT_0);
    wil::unique_handle retirerThread = StartThread(&retirer);
    HANDLE both[] = {holderThread.get(), retirerThread.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kBound), WAIT_OBJECT_0);

    ASSERT_TRUE(sawClosed);
    EXPECT_EQ(retirement, ServiceLockRetirement::Deleted);
    EXPECT_EQ(s_retirementWakes.load(), 1);
    EXPECT_FALSE(s_heldWhenRetirementWoke.load()) << "retirement was woken to delete the lock while it was held";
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
