/*
 * Checks the thread and process identity calls and the critical section. Thread ids are non-zero,
 * stable within a thread and different between threads. A critical section lets its owner enter
 * again and keeps other threads out until every entry is left. The process id matches the
 * system's, even in a forked child.
 */
#include "platform/win32_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(ThreadsTest, EachThreadHasItsOwnStableNonZeroId) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    std::thread([&other] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(ThreadsTest, TheOwnerMayEnterAgainWhileAnotherThreadWaits) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section); // the owner enters again without waiting

    std::atomic<bool> otherInside{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        otherInside = true;
        LeaveCriticalSection(&section);
    });
    // The pause gives the other thread time to reach EnterCriticalSection and block. The section
    // was entered twice, so one Leave still keeps the other thread out and otherInside must stay
    // false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherInside) << "still held once";
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(otherInside);
    DeleteCriticalSection(&section);
}

} // namespace

// Partial files are named by the process: a forked child that kept its parent's number would
// take names its parent may be using.
TEST(ThreadsTest, ProcessIdIsTheSystemsAlsoInAForkedChild) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit status, 0 for a match, which the parent reads with
    // waitpid.
    if (child == 0) {
        ::_exit(GetCurrentProcessId() == static_cast<DWORD>(::getpid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}
