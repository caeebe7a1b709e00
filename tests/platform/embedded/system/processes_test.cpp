/*
 * Checks OpenProcess and GetExitCodeProcess against real processes made with fork. A live child
 * reports STILL_ACTIVE until it is killed and reaped, and a closed handle is refused with
 * ERROR_INVALID_HANDLE. An id with no running process is refused with ERROR_INVALID_PARAMETER.
 */
#include "platform/win32_files.h"
#include "platform/win32_processes.h"
#include "platform/win32_system.h"
#include "platform/win32_threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessesTest, ARunningProcessIsStillActiveUntilItEnds) {
    const pid_t child = ::fork();
    // The child sleeps in pause until it is killed, so it is still running at the first query.
    if (child == 0) {
        for (;;) {
            ::pause();
        }
    }
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_TRUE(CloseHandle(process));
    // Closed once: the handle is no more.
    EXPECT_FALSE(CloseHandle(process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessesTest, NoProcessOfANumberIsAnInvalidParameter) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child was reaped, so its id names no process; zero and a large number are tried too. The
    // last error is cleared first, so the check sees only the value OpenProcess set.
    for (const DWORD number : {static_cast<DWORD>(child), 0u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(number);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, number), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(ProcessesTest, TheCallingProcessRuns) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(CloseHandle(process));
}

} // namespace
