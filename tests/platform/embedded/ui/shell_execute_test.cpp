/*
 * Checks ShellExecuteA, which maps drive paths to native paths and passes launches to the scripted
 * user instead of a shell. The fixture maps drive C to a temporary folder before each test and
 * drops the mapping afterwards. ScriptedUser records each LaunchRequest and starts a process only
 * after AllowLaunches is set. As in Win32, a result above 32 means success, and a lower one names
 * the reason.
 */
#include "platform/embedded/files/native_paths.h"
#include "platform/shell_execute.h"
#include "tests/support/scripted_user.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

class ShellExecuteTest : public ::testing::Test {
  protected:
    void SetUp() override { embedded::MapDrive('C', temp.path()); }
    void TearDown() override { embedded::ResetDriveMap(); }

    // Turns the HINSTANCE result into the integer code that Win32 returns through it.
    static INT_PTR Code(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result); }

    testing_support::TempFolder temp;
    testing_support::ScriptedUser user;
};

TEST_F(ShellExecuteTest, AProgramGetsItsParametersSplitWithDrivePathsMadeNativePaths) {
    INT_PTR result = Code(ShellExecuteA(nullptr, "open", "Z:\\usr\\bin\\touch",
                                        "\"C:\\a&b $(x) `y`.txt\" -c plain", "C:\\", SW_SHOW));

    EXPECT_GT(result, 32);
    ASSERT_EQ(user->Launches().size(), 1u);
    const embedded::LaunchRequest& launch = user->Launches()[0];
    EXPECT_EQ(launch.program, "/usr/bin/touch");
    // The program path is repeated as the first argument.
    EXPECT_EQ(launch.arguments,
              (Arguments{"/usr/bin/touch", temp.path() + "/a&b $(x) `y`.txt", "-c", "plain"}));
    EXPECT_EQ(launch.workingFolder, temp.path());
    EXPECT_EQ(launch.show, SW_SHOW);
}

TEST_F(ShellExecuteTest, AFolderOrDocumentOpensWithTheDesktopOpener) {
    temp.WriteFile("Saved/report.doc", "x");
    for (const char* target : {"C:\\Saved\\", "C:\\Saved\\report.doc"}) {
        SCOPED_TRACE(target);
        // A folder and a document both go to xdg-open, with the native path as the one argument
        // after the program.
        EXPECT_GT(Code(ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOW)), 32);
        const embedded::LaunchRequest& launch = user->Launches().back();
        ASSERT_EQ(launch.arguments.size(), 2u);
        EXPECT_TRUE(launch.program.ends_with("xdg-open"));
        EXPECT_EQ(launch.arguments[1], *embedded::ToNativePath(target));
    }
}

TEST_F(ShellExecuteTest, AWebPageOpensWithTheDesktopOpener) {
    for (const char* page : {"https://example.org/help/", "HTTP://example.org/a?b=c"}) {
        SCOPED_TRACE(page);
        EXPECT_GT(Code(ShellExecuteA(nullptr, "open", page, nullptr, nullptr, SW_SHOW)), 32);
        const embedded::LaunchRequest& launch = user->Launches().back();
        EXPECT_TRUE(launch.program.ends_with("xdg-open"));
        EXPECT_EQ(launch.arguments, (Arguments{launch.program, page}));
    }
    const std::size_t launches = user->Launches().size();
    // A scheme other than a web page is refused with a code of 32 or less, and no launch is
    // recorded.
    EXPECT_LE(Code(ShellExecuteA(nullptr, "open", "ftp://example.org/", nullptr, nullptr, SW_SHOW)),
              32)
        << "only web pages";
    EXPECT_EQ(user->Launches().size(), launches);
}

TEST_F(ShellExecuteTest, WhatCannotStartAnswersItsReason) {
    temp.WriteFile("file.txt", "x");
    struct Case {
        const char* name;
        const char* verb;
        const char* file;
        const char* directory;
        INT_PTR code;
    };
    const Case cases[] = {
        {"missing file", "open", "C:\\missing.exe", nullptr, SE_ERR_FNF},
        {"missing folder", "open", "C:\\nowhere\\tool.exe", nullptr, SE_ERR_PNF},
        {"unmapped drive", "open", "Q:\\tool.exe", nullptr, SE_ERR_FNF},
        {"other verb", "print", "C:\\file.txt", nullptr, SE_ERR_NOASSOC},
        {"no file", "open", "", nullptr, SE_ERR_FNF},
        {"working folder missing", "open", "Z:\\usr\\bin\\touch", "C:\\nowhere", SE_ERR_PNF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Code(ShellExecuteA(nullptr, c.verb, c.file, nullptr, c.directory, SW_SHOW)),
                  c.code);
    }
    // None of the failing cases reaches the launcher.
    EXPECT_TRUE(user->Launches().empty());
}

TEST_F(ShellExecuteTest, ARealLaunchStartsTheProgramWithoutAShell) {
    // Lets the launch really start a process. Only a direct start, with no shell reading the
    // argument, makes a file of exactly this name.
    user->AllowLaunches(true);
    const char* name = "made by touch & $(id) `id`.txt";

    INT_PTR result =
        Code(ShellExecuteA(nullptr, "open", "Z:\\usr\\bin\\touch",
                           "\"C:\\made by touch & $(id) `id`.txt\"", nullptr, SW_SHOWNORMAL));

    ASSERT_GT(result, 32);
    // The launch returns before touch finishes, so the test polls for the file for up to ten
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!temp.Exists(name) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temp.Exists(name));
}

} // namespace
