/*
 * Checks ReplaceFileDurably, which has a caller's write function fill a temporary file and then
 * renames it over the target, and RemoveStaleReplacements, which clears temporaries left by
 * processes that have ended. The fixture resets the platform trace before and after each test, so
 * call logs and injected faults never carry from one test to the next. Tests read the call log for
 * the order of steps, inject faults to fail a step, and put a FileIdentity in ReplaceSteps so the
 * replacement is refused once a different file sits at the name.
 */
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_types.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

class DurableReplaceTest : public ::testing::Test {
  protected:
    void SetUp() override { embedded::ResetPlatformTrace(); }
    void TearDown() override { embedded::ResetPlatformTrace(); }

    // The writer opens the temporary without O_CREAT, so it relies on ReplaceFileDurably having
    // made that file already; it returns E_FAIL when the open fails or fewer bytes are written
    // than given.
    HRESULT Replace(const std::string& name, const std::string& bytes,
                    embedded::ReplaceSteps steps = {}) {
        return embedded::ReplaceFileDurably(
            temp.Native(name),
            [&](const std::string& temporary) {
                const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) {
                    return E_FAIL;
                }
                const bool whole =
                    ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
                ::close(fd);
                return whole ? S_OK : E_FAIL;
            },
            steps);
    }

    testing_support::TempFolder temp;
};

// Mode 0640 and a user extended attribute on the old file must reach the new one. Some file
// systems refuse user attributes, so tagged records whether setting one took, and the expected
// getxattr result is 2 bytes or -1 to match; afterwards the folder holds only notes.txt.
TEST_F(DurableReplaceTest, TheNewFileTakesTheOldOnesRightsAndAttributes) {
    temp.WriteFile("notes.txt", "old");
    ASSERT_EQ(::chmod(temp.Native("notes.txt").c_str(), 0640), 0);
    const bool tagged =
        ::setxattr(temp.Native("notes.txt").c_str(), "user.xdg.tags", "ok", 2, 0) == 0;

    ASSERT_EQ(Replace("notes.txt", "new"), S_OK);

    EXPECT_EQ(temp.ReadFile("notes.txt"), "new");
    struct stat status {};
    ASSERT_EQ(::stat(temp.Native("notes.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    char tag[8] = {};
    EXPECT_EQ(::getxattr(temp.Native("notes.txt").c_str(), "user.xdg.tags", tag, sizeof tag),
              tagged ? 2 : -1);
    EXPECT_EQ(temp.Tree(), std::vector<std::string>{"notes.txt"});
}

// A partial file of this process is a temporary already: where nothing is at its name yet, it
// is written there, not under a temporary of its own renamed to it. Any other name, or a
// partial file that is there, is replaced through a temporary.
TEST_F(DurableReplaceTest, APartialFileOfThisProcessIsWrittenAtItsOwnName) {
    // Names of the form ".filvex-<pid>-<suffix>": own and failing carry this process's id, foreign
    // carries id 1.
    const std::string own = ".filvex-" + std::to_string(::getpid()) + "-00000a";
    const std::string failing = ".filvex-" + std::to_string(::getpid()) + "-00000b";
    const std::string foreign = ".filvex-1-00000c";
    std::vector<std::string> given;
    HRESULT outcome = S_OK;
    // Makes the file where none is yet, as the compound writer does.
    const auto write = [&](const std::string& temporary) {
        given.push_back(temporary);
        // Created with 0666, so when the writer is handed the final name itself the file's mode is
        // 0666 less the umask, as checked below.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool written = fd >= 0 && ::write(fd, "data", 4) == 4;
        ::close(fd);
        return written ? outcome : E_FAIL;
    };
    const auto replace = [&](const std::string& name, HRESULT result) {
        outcome = result;
        return embedded::ReplaceFileDurably(temp.Native(name), write, {});
    };

    // own does not exist yet, so the writer is handed its name itself rather than a temporary.
    ASSERT_EQ(replace(own, S_OK), S_OK);
    EXPECT_EQ(given.back(), temp.Native(own));
    EXPECT_EQ(temp.ReadFile(own), "data");
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(temp.Native(own).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);

    // A direct write that fails leaves no file at the name.
    EXPECT_EQ(replace(failing, E_FAIL), E_FAIL);
    EXPECT_EQ(given.back(), temp.Native(failing));
    EXPECT_FALSE(temp.Exists(failing));

    // A foreign process id, and then own now that it exists, both go through a temporary, and no
    // temporary is left in the tree.
    ASSERT_EQ(replace(foreign, S_OK), S_OK);
    EXPECT_NE(given.back(), temp.Native(foreign));
    ASSERT_EQ(replace(own, S_OK), S_OK);
    EXPECT_NE(given.back(), temp.Native(own));
    EXPECT_EQ(temp.Tree(), (std::vector<std::string>{foreign, own}));
}

// A successful replacement logs exactly three steps: the file's sync, the rename, then the sync of
// its folder.
TEST_F(DurableReplaceTest, TheFileAndItsNameAreMadeDurableAroundTheRename) {
    temp.WriteFile("notes.txt", "old");
    ASSERT_EQ(Replace("notes.txt", "new"), S_OK);
    std::vector<std::string> steps;
    for (const auto& call : embedded::CallLog()) {
        steps.push_back(call.operation);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{std::string(embedded::kReplaceSyncStep),
                                               "ReplaceFileRename",
                                               std::string(embedded::kReplaceFolderSyncStep)}));
}

// Failing the first sync or the first rename returns the injected code, keeps the old content and
// removes the temporary; ClearFaults at the end of each row keeps every row to its own fault.
TEST_F(DurableReplaceTest, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
    const embedded::OperationName steps[] = {embedded::kReplaceSyncStep, "ReplaceFileRename"};
    for (const embedded::OperationName step : steps) {
        SCOPED_TRACE(step);
        temp.WriteFile("notes.txt", "old");
        embedded::FailNthCall(step, 1, STG_E_MEDIUMFULL);
        EXPECT_EQ(Replace("notes.txt", "new"), STG_E_MEDIUMFULL);
        EXPECT_EQ(temp.ReadFile("notes.txt"), "old");
        EXPECT_EQ(temp.Tree(), std::vector<std::string>{"notes.txt"});
        embedded::ClearFaults();
    }
}

// The identity is taken before another program's rename puts a different file at the name, so the
// replacement is refused with MAPI_E_OBJECT_CHANGED and that program's content stays.
TEST_F(DurableReplaceTest, AFileReplacedByAnotherProgramIsLeftAlone) {
    temp.WriteFile("mail.msg", "as read");
    const std::optional<embedded::FileIdentity> read =
        embedded::IdentityOfFile(temp.Native("mail.msg"));
    ASSERT_TRUE(read);
    // Another program writes its own file and renames it over ours.
    temp.WriteFile("other.msg", "newer");
    ASSERT_EQ(::rename(temp.Native("other.msg").c_str(), temp.Native("mail.msg").c_str()), 0);

    embedded::ReplaceSteps steps;
    steps.expected = read;
    EXPECT_EQ(Replace("mail.msg", "ours", steps), MAPI_E_OBJECT_CHANGED);

    EXPECT_EQ(temp.ReadFile("mail.msg"), "newer");
    EXPECT_EQ(temp.Tree(), std::vector<std::string>{"mail.msg"});
}

// The same identity check with nothing changed in between lets the replacement through.
TEST_F(DurableReplaceTest, TheFileAsReadIsReplaced) {
    temp.WriteFile("mail.msg", "as read");
    embedded::ReplaceSteps steps;
    steps.expected = embedded::IdentityOfFile(temp.Native("mail.msg"));
    EXPECT_EQ(Replace("mail.msg", "ours", steps), S_OK);
    EXPECT_EQ(temp.ReadFile("mail.msg"), "ours");
}

TEST_F(DurableReplaceTest, TemporariesOfGoneProcessesAreRemovedAndOthersKept) {
    // The child exits at once and is reaped, giving the id of a process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string ours = ".mail.msg.filvex-" + std::to_string(::getpid()) + "-a1B2c3";
    const std::string stale = ".mail.msg.filvex-" + std::to_string(gone) + "-x9Y8z7";
    temp.WriteFile(ours, "being written");
    temp.WriteFile(stale, "left by a killed run");
    temp.WriteFile(".hidden", "the user's");
    temp.WriteFile("mail.msg", "message");

    // Only the temporary of the ended process goes; this process's own temporary and a hidden file
    // outside the pattern are kept.
    embedded::RemoveStaleReplacements(temp.path());

    EXPECT_EQ(temp.Tree(), (std::vector<std::string>{".hidden", ours, "mail.msg"}));
}

} // namespace
