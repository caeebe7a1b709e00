#include "engine/save_message.h"
#include "engine/stale_partial_files.h"
#include "options/command_options.h"
#include "platform/embedded/trace/call_log.h"
#include "tests/engine/engine_fixture.h"

#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using embedded::MessageDraft;
using embedded::OperationName;

class StalePartialFilesTest : public engine_testing::EngineTest {
  protected:
    void TearDown() override {
        ReleaseCommandOptions();
        EngineTest::TearDown();
    }
    HRESULT Save(const embedded::EntryId& id) {
        std::uint32_t count = 0;
        ComPtr<IMessage> message(store.OpenMessage(id));
        return SaveMessage(&count, session.Get(), message.Get(), owner, &options);
    }
    // A process number that ran and is gone: a child that ended and was waited for.
    static std::string DeadProcess() {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return std::to_string(child);
    }
    static std::string LivingProcess() { return std::to_string(::getpid()); }
    // A child that runs until it is ended.
    static pid_t WaitingChild() {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) {
                ::pause();
            }
        }
        return child;
    }
    static void End(pid_t child) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // The names in the target folder itself, each as it is (a link not followed), a folder
    // ending in "/".
    std::vector<std::string> TargetNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.Native("Mail"))) {
            names.push_back(entry.path().filename().string() +
                            (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Written `minutesAgo` minutes ago (the entry itself, not what a link leads to).
    void Age(const std::string& relative, int minutesAgo) const {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= static_cast<time_t>(minutesAgo) * 60;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, temp.Native(relative).c_str(), times, AT_SYMLINK_NOFOLLOW),
                  0)
            << relative;
    }
    void OldFile(const std::string& relative) const {
        temp.WriteFile(relative, "part of a file");
        Age(relative, 60);
    }
};

TEST_F(StalePartialFilesTest, OnlyAGoneProcesssOldPartialFilesGoWhenARunFirstSavesIntoTheFolder) {
    const std::string dead = DeadProcess();
    const std::string living = LivingProcess();
    OldFile("Mail/.filvex-" + dead + "-000001");
    OldFile("Mail/.filvex-" + dead + "-zz9abc");
    // Kept: a living process's, a recent one, look-alikes, a folder and a link of the form.
    OldFile("Mail/.filvex-" + living + "-000002");
    temp.WriteFile("Mail/.filvex-" + dead + "-000003", "still being written on a share");
    OldFile("Mail/.filvex-12-abc");
    OldFile("Mail/x.filvex-" + dead + "-000001");
    OldFile("Mail/.filvex-0" + dead + "-000006");
    OldFile("Mail/.filvex-" + dead + "-00000A");
    OldFile("Mail/.filvex-" + dead + "-0000007");
    OldFile("Mail/.filvex--000008");
    OldFile("Mail/.filvex-" + dead + "-000009.txt");
    OldFile("Mail/.filvex-" + dead + "-000004/inside");
    Age("Mail/.filvex-" + dead + "-000004", 60);
    OldFile("elsewhere.txt");
    ASSERT_EQ(::symlink(temp.Native("elsewhere.txt").c_str(),
                        temp.Native("Mail/.filvex-" + dead + "-000005").c_str()),
              0);
    Age("Mail/.filvex-" + dead + "-000005", 60);

    auto id = store.AddMessage(MessageDraft().Subject("Q1").File("a.txt", "alpha"));
    EXPECT_EQ(Save(id), S_OK);

    std::vector<std::string> kept{
        ".filvex--000008",
        ".filvex-0" + dead + "-000006",
        ".filvex-12-abc",
        ".filvex-" + dead + "-0000007",
        ".filvex-" + dead + "-000003",
        ".filvex-" + dead + "-000004/",
        ".filvex-" + dead + "-000005",
        ".filvex-" + dead + "-000009.txt",
        ".filvex-" + dead + "-00000A",
        ".filvex-" + living + "-000002",
        "a.txt",
        "x.filvex-" + dead + "-000001",
    };
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(TargetNames(), kept);
    EXPECT_TRUE(std::filesystem::is_symlink(temp.Native("Mail/.filvex-" + dead + "-000005")));
    EXPECT_TRUE(temp.Exists("Mail/.filvex-" + dead + "-000004/inside"));
    EXPECT_EQ(temp.ReadFile("elsewhere.txt"), "part of a file");
}

TEST_F(StalePartialFilesTest, ASubfolderIsClearedWhenTheRunFirstSavesIntoIt) {
    options.subfolderMode = kSenderNameSubfolder;
    const std::string dead = DeadProcess();
    OldFile("Mail/Ann Lee/.filvex-" + dead + "-000001");
    OldFile("Mail/.filvex-" + dead + "-000002"); // no file of the run goes here
    auto id =
        store.AddMessage(MessageDraft().From("Ann Lee", "ann@example.com").File("a.txt", "alpha"));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{".filvex-" + dead + "-000002", "Ann Lee/",
                                                        "Ann Lee/a.txt"}));
}

TEST_F(StalePartialFilesTest, AFolderIsSearchedOncePerRun) {
    auto first = store.AddMessage(MessageDraft().File("a.txt", "alpha").File("b.txt", "beta"));
    auto second = store.AddMessage(MessageDraft().File("c.txt", "gamma"));
    embedded::ClearCallLog();
    EXPECT_EQ(Save(first), S_OK);
    EXPECT_EQ(Save(second), S_OK);
    EXPECT_EQ(embedded::CallsOf("FindFirstFileA").size(), 1u);
    // A new run searches again.
    NewRunRecords();
    auto third = store.AddMessage(MessageDraft().File("d.txt", "delta"));
    EXPECT_EQ(Save(third), S_OK);
    EXPECT_EQ(embedded::CallsOf("FindFirstFileA").size(), 2u);
}

TEST_F(StalePartialFilesTest, AFailedLookNeverFailsTheSaveAndKeepsTheFile) {
    const std::string dead = DeadProcess();
    struct Case {
        const char* name;
        OperationName operation;
    };
    const Case cases[] = {
        {"search", "FindFirstFileA"},
        {"process", "OpenProcess"},
        {"delete", "DeleteFileA"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string partial = "Mail/.filvex-" + dead + "-00000" + std::to_string(round);
        OldFile(partial);
        NewRunRecords();
        embedded::FailNthCall(c.operation, 1, E_ACCESSDENIED);
        auto id =
            store.AddMessage(MessageDraft().File("f" + std::to_string(round) + ".txt", "data"));
        EXPECT_EQ(Save(id), S_OK);
        EXPECT_TRUE(temp.Exists("Mail/f" + std::to_string(round) + ".txt"));
        EXPECT_TRUE(temp.Exists(partial));
        EXPECT_TRUE(embedded::TakeUnreachedFaults().empty());
        embedded::ClearFaults();
        std::filesystem::remove(temp.Native(partial));
        ++round;
    }
}

TEST_F(StalePartialFilesTest, AProcessThatEndsWhileAskedIsGoneUnlessItsEndCannotBeRead) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "exit code read" : "exit code not read");
        const pid_t child = WaitingChild();
        const std::string partial = "Mail/.filvex-" + std::to_string(child) + "-000001";
        OldFile(partial);
        embedded::ActBeforeNthCall("GetExitCodeProcess", 1, [child] { End(child); });
        if (!readable) {
            embedded::FailNthCall("GetExitCodeProcess", 1, E_ACCESSDENIED);
        }
        RemoveStalePartialFiles("C:\\Mail\\");
        End(child);
        EXPECT_EQ(temp.Exists(partial), !readable);
        embedded::ClearFaults();
        embedded::TakeUnreachedFaults();
        std::filesystem::remove(temp.Native(partial));
    }
}

TEST_F(StalePartialFilesTest, AProcessIsGoneOnlyWhenTheSystemKnowsNoneOfItsNumber) {
    const std::string dead = DeadProcess();
    OldFile("Mail/.filvex-" + dead + "-000001");
    OldFile("Mail/.filvex-1-000002"); // the system's first process always runs
    RemoveStalePartialFiles("C:\\Mail");
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{".filvex-1-000002"}));
}

} // namespace
