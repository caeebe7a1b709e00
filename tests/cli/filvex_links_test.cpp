// The link commands of the filvex binary, run as a user runs them, on stores of generated
// .msg files whose links point into the test's own folder.
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "options/registry_names.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;
using embedded::MessageDraft;

// The helpers lay out linked files below the test's folder and write the registry record of a
// saved folder. They also read messages back and count their attachments by method.
class FilvexLinksTest : public cli_testing::CliTest {
  protected:
    // A file below the test's folder and the Windows path a link holds for it (Z: is "/").
    std::string LinkedFile(const std::string& relative, const std::string& content) {
        temp.WriteFile(relative, content);
        // The file is written before its link is made, so the returned path names a file that
        // exists.
        return WindowsPath(relative);
    }
    std::string WindowsPath(const std::string& relative) const {
        return embedded::ToWindowsPath(temp.path() + "/" + relative).value();
    }
    // The module saved into `relative` before and left links there: the record of saved
    // folders in the user's options key names it.
    void SavedInto(const std::string& relative) const {
        fs::create_directories(temp.path() + "/" + relative);
        std::string folder;
        // Each backslash is doubled, as a quoted .reg string needs, and a trailing backslash marks
        // the path as a folder. For example, Z:\t\out becomes Z:\\t\\out\\.
        for (const char c : WindowsPath(relative) + "\\") {
            folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        char name[16];
        // The value's name is the shared format with index 1, so this folder fills the first slot
        // of the record. snprintf cuts a name longer than 15 characters.
        std::snprintf(name, sizeof name, registry_names::kSavedFolderFormat, 1);
        // The file holds one key with one value, so this folder is the only saved folder on
        // record.
        temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n\"" +
                                       std::string(name) + "\"=\"" + folder + "\"\n");
    }
    embedded::MessageData ReadMessage(const std::string& relative) {
        embedded::MessageData data;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/store/" + relative, data), S_OK);
        return data;
    }
    // This counts the attachments whose method equals the one given, such as ATTACH_BY_VALUE or
    // ATTACH_BY_REFERENCE.
    static std::size_t CountMethod(const embedded::MessageData& data, LONG method) {
        std::size_t count = 0;
        for (const auto& [number, attachment] : data.attachments) {
            count += attachment.Method() == method ? 1 : 0;
        }
        return count;
    }
};

// a.txt exists only under elsewhere/deep, not where its link points, while b.txt lies where its
// link points. Both must come back into the message as values.
TEST_F(FilvexLinksTest, ReattachFindsAMovedFileBelowTheSearchFolder) {
    SavedInto("out");
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("moved")
                                    .Link("LinkTo_a.txt", WindowsPath("out/a.txt"))
                                    .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
    temp.WriteFile("elsewhere/deep/a.txt", "ay");
    const RunResult run = Filvex("reattach --yes --search '" + temp.path() + "/elsewhere' Inbox");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Files reattached: 2"), std::string::npos) << run.out;
    const auto after = ReadMessage("Inbox/a.msg");
    EXPECT_EQ(CountMethod(after, ATTACH_BY_REFERENCE), 0u);
    EXPECT_EQ(CountMethod(after, ATTACH_BY_VALUE), 2u);
    // The reattach takes each file off the disk, the one it found by searching as well as the one
    // at its linked place.
    EXPECT_FALSE(temp.Exists("elsewhere/deep/a.txt"));
    EXPECT_FALSE(temp.Exists("out/b.txt"));
}

// Here a.txt exists nowhere, while b.txt lies at its link. The search folder of the second case
// holds only the store's messages.
TEST_F(FilvexLinksTest, AFileFoundNowhereIsSkippedAndItsLinkStays) {
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("gone")
                                    .Link("LinkTo_a.txt", WindowsPath("out/a.txt"))
                                    .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
    struct Case {
        const char* name;
        std::string arguments;
    } cases[] = {
        {"--yes without --search", "reattach --yes Inbox"},
        {"--yes with a search that finds nothing",
         "reattach --yes --search '" + temp.path() + "/store' Inbox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Filvex(c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto after = ReadMessage("Inbox/a.msg");
        // Only a's link stays. The second case runs on the message the first one left, where b is
        // already a value, so the count is 1 again.
        EXPECT_EQ(CountMethod(after, ATTACH_BY_REFERENCE), 1u);
        EXPECT_NE(run.err.find("Filvex was unable to reattach file"), std::string::npos) << run.err;
    }
}

// --no answers the missing-file question with no. The file is skipped, and the run still ends with
// status 0.
TEST_F(FilvexLinksTest, NoToTheMissingFileQuestionSkipsAndWithoutAnAnswerTheRunStops) {
    WriteMessage("Inbox/a.msg",
                 MessageDraft().Subject("gone").Link("LinkTo_a.txt", WindowsPath("out/a.txt")));
    const RunResult no = Filvex("reattach --no Inbox");
    EXPECT_EQ(no.status, 0) << no.err;
    EXPECT_NE(no.out.find("Files reattached: 0"), std::string::npos) << no.out;
    // Nobody at a terminal and no --yes or --no: the question goes unanswered, which stops.
    const RunResult unanswered = Filvex("reattach Inbox");
    // Status 1 and the stopping message are named in err. The link is still in the message after
    // both runs.
    EXPECT_EQ(unanswered.status, 1) << unanswered.err;
    EXPECT_NE(unanswered.err.find("stopped at message Inbox/a.msg"), std::string::npos)
        << unanswered.err;
    EXPECT_EQ(CountMethod(ReadMessage("Inbox/a.msg"), ATTACH_BY_REFERENCE), 1u);
}

// With --no the offer is declined, and the message would go out with its links. With --yes the
// files come back into the message, but unlike a reattach they stay on disk.
TEST_F(FilvexLinksTest, SendOffersTheFilesBackAndKeepsThemOnDisk) {
    SavedInto("out");
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("to send")
                                    .Link("LinkTo_a.txt", LinkedFile("out/a.txt", "ay"))
                                    .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
    const RunResult no = Filvex("send --no Inbox/a.msg");
    ASSERT_EQ(no.status, 0) << no.err;
    EXPECT_EQ(no.out, "the message would go out with 2 link(s)\n");
    // The question about the links is written to err and the outcome to out, so out holds exactly
    // one line.
    EXPECT_NE(no.err.find("contains 2 detached link(s)"), std::string::npos) << no.err;

    const RunResult yes = Filvex("send --yes Inbox/a.msg");
    ASSERT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(yes.out, "the message would go out without links\n");
    const auto after = ReadMessage("Inbox/a.msg");
    EXPECT_EQ(CountMethod(after, ATTACH_BY_VALUE), 2u);
    EXPECT_TRUE(temp.Exists("out/a.txt"));
    EXPECT_TRUE(temp.Exists("out/b.txt"));

    // Without links there is nothing to ask.
    const RunResult again = Filvex("send Inbox/a.msg");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

TEST_F(FilvexLinksTest, ASendHeldBackByACancelledReattachSaysSo) {
    SavedInto("out");
    WriteMessage("Inbox/a.msg",
                 MessageDraft().Subject("gone").Link("LinkTo_a.txt", WindowsPath("out/a.txt")));
    // Nobody answers: an unanswered offer counts as Yes, and the missing file's unanswered
    // question cancels the reattach, which holds the send back.
    const RunResult run = Filvex("send Inbox/a.msg");
    // The run exits with status 1 and prints nothing to out. err tells how many links remain: 1 of
    // 1.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("the message was held back; 1 of its 1 link(s) are still in it"),
              std::string::npos)
        << run.err;
}

// b.msg has only a by-value file, so the text listing gives it the no-links line. The JSON lists
// one object per link only, with exists false for gone.txt, whose file was never written.
TEST_F(FilvexLinksTest, LinksListsEachMessageAndJsonSaysWhetherTheFilesAreThere) {
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("Report")
                                    .Link("LinkTo_report.pdf", LinkedFile("out/report.pdf", "%PDF"))
                                    .Link("LinkTo_gone.txt", WindowsPath("out/gone.txt")));
    WriteMessage("Inbox/b.msg", MessageDraft().Subject("Plain").File("a.txt", "A"));
    const RunResult text = Filvex("links Inbox");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Inbox/a.msg: Report\n  LinkTo_report.pdf -> " +
                            WindowsPath("out/report.pdf") + "\n  LinkTo_gone.txt -> " +
                            WindowsPath("out/gone.txt") +
                            "\nInbox/b.msg: Plain\n  This message has no Filvexed links.\n");

    const RunResult json = Filvex("links --json Inbox");
    ASSERT_EQ(json.status, 0) << json.err;
    // JSON strings double each backslash of the Windows paths.
    auto escaped = [](std::string path) {
        std::string out;
        for (char c : path) {
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return out;
    };
    EXPECT_EQ(json.out, "[\n  {\"message\": \"Inbox/a.msg\", \"subject\": \"Report\", "
                        "\"displayName\": \"LinkTo_report.pdf\", \"path\": \"" +
                            escaped(WindowsPath("out/report.pdf")) +
                            "\", \"exists\": true},\n  {\"message\": \"Inbox/a.msg\", "
                            "\"subject\": \"Report\", \"displayName\": \"LinkTo_gone.txt\", "
                            "\"path\": \"" +
                            escaped(WindowsPath("out/gone.txt")) + "\", \"exists\": false}\n]\n");
}

// The --old text differs in case from the link ("c:\old\" against "C:\Old\a.txt") and still
// matches it. The new drive letter is written back exactly as given.
TEST_F(FilvexLinksTest, UpdateLinksNeedsItsConfirmationAndTakesDriveLettersAsTheyStand) {
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("moved")
                                    .Link("LinkTo_a.txt", "C:\\Old\\a.txt")
                                    .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
    const RunResult unconfirmed = Filvex("update-links --old 'c:\\old\\' --new 'D:\\New\\' Inbox");
    // Without --yes or --no, nothing answers the confirmation. The run ends with status 2, and the
    // warning quotes --old as it was typed.
    EXPECT_EQ(unconfirmed.status, 2) << unconfirmed.err;
    EXPECT_NE(unconfirmed.err.find("This will replace all links pointing to \"c:\\old\\\""),
              std::string::npos)
        << unconfirmed.err;

    // The new place names nothing on this computer: --yes answers that question too.
    const RunResult run = Filvex("update-links --old 'c:\\old\\' --new 'D:\\New\\' --yes Inbox");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Links renamed: 1"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("File \"D:\\New\\a.txt\" does not exist."), std::string::npos)
        << run.err;
    std::vector<std::string> paths;
    for (const auto& [number, attachment] : ReadMessage("Inbox/a.msg").attachments) {
        paths.push_back(attachment.Text(PR_ATTACH_LONG_PATHNAME).value_or(""));
    }
    // The paths are listed in the order of the attachments. b's link does not start with the old
    // folder, so it is left unchanged.
    EXPECT_EQ(paths, (std::vector<std::string>{"D:\\New\\a.txt", WindowsPath("out/b.txt")}));

    // A folder of this computer is given in the form the links hold.
    const RunResult native = Filvex("update-links --old '" + temp.path() + "/out/' --new '" +
                                    temp.path() + "/moved/' --no Inbox");
    EXPECT_EQ(native.status, 2) << native.err;
    EXPECT_NE(native.err.find("links pointing to \"" + WindowsPath("out") + "\\\""),
              std::string::npos)
        << native.err;
}

// A link may never take in three targets: its own message file, another message of the store, and
// the registry file written by SavedInto. Each case rewrites self.msg with a fresh b.txt, so every
// case starts alike.
TEST_F(FilvexLinksTest, AFileOfTheOpenStoreOrOfTheRegistryIsNeverTakenNorDeleted) {
    SavedInto("out");
    WriteMessage("Inbox/other.msg", MessageDraft().Subject("other").File("x.txt", "x"));
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"a link that names its own message file", "store/Inbox/self.msg"},
        {"a link that names another message of the store", "store/Inbox/other.msg"},
        {"a link that names the registry's file", "user.reg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMessage("Inbox/self.msg", MessageDraft()
                                           .Subject(c.name)
                                           .Link("LinkTo_m", WindowsPath(c.target))
                                           .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
        const std::string named = temp.ReadFile(c.target);
        const RunResult run = Filvex("reattach --yes Inbox/self.msg");
        EXPECT_NE(run.err.find("unable to reattach file " + WindowsPath(c.target)),
                  std::string::npos)
            << run.err;
        const auto after = ReadMessage("Inbox/self.msg");
        // b.txt still comes in and leaves the disk, while the forbidden target stays a link.
        EXPECT_EQ(CountMethod(after, ATTACH_BY_REFERENCE), 1u);
        EXPECT_EQ(CountMethod(after, ATTACH_BY_VALUE), 1u);
        EXPECT_FALSE(temp.Exists("out/b.txt"));
        // self.msg is rewritten by the run itself, so only the other two targets are compared byte
        // for byte with what they held before.
        if (c.target != "store/Inbox/self.msg") {
            EXPECT_EQ(temp.ReadFile(c.target), named);
        }
    }
}

// Both cases run past 259 characters. "D:\" plus 257 n plus "\" makes 261, and "C:\Old\" plus 260
// o makes 267. Each is refused with status 2 before any message changes.
TEST_F(FilvexLinksTest, UpdateLinksRefusesATextLongerThanALinkPathHoldsBeforeAnythingChanges) {
    WriteMessage("Inbox/a.msg",
                 MessageDraft().Subject("moved").Link("LinkTo_a.txt", "C:\\Old\\a.txt"));
    const std::string before = temp.ReadFile("store/Inbox/a.msg");
    struct Case {
        const char* name;
        std::string arguments;
    } cases[] = {
        {"--new", "--old 'C:\\Old\\' --new 'D:\\" + std::string(257, 'n') + "\\'"},
        {"--old", "--old 'C:\\Old\\" + std::string(260, 'o') + "' --new 'D:\\New\\'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Filvex("update-links " + c.arguments + " --yes Inbox");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("can hold at most 259 characters"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Links renamed"), std::string::npos) << run.out;
        EXPECT_EQ(temp.ReadFile("store/Inbox/a.msg"), before);
    }
}

TEST_F(FilvexLinksTest, SearchPassesOverPathsALinkCannotHoldAndOffersEachFileOnce) {
    // Below the search folder, a.txt lies deeper than a link path can reach.
    const std::string deep = "elsewhere/" + std::string(200, 'd') + "/" + std::string(100, 'e');
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::size_t reattached;
    } cases[] = {
        {"only a path too long", {deep + "/a.txt"}, 0},
        {"a path too long, then one that fits", {deep + "/a.txt", "elsewhere/z/a.txt"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp.path() + "/elsewhere");
        for (const std::string& file : c.files) {
            temp.WriteFile(file, "ay");
        }
        // This guards the premise: the deep file's Windows path is longer than 259 characters,
        // whatever the length of the temporary folder.
        ASSERT_GT(WindowsPath(deep + "/a.txt").size(), 259u);
        WriteMessage("Inbox/a.msg", MessageDraft().Subject("moved").Link("LinkTo_a.txt",
                                                                         WindowsPath("out/a.txt")));
        // timeout 20 bounds the run. A search that kept coming back to a file ends in a non-zero
        // status instead of hanging the test.
        const RunResult run =
            Filvex("reattach --yes --search '" + temp.path() + "/elsewhere' Inbox", "timeout 20");
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        EXPECT_NE(run.out.find("Files reattached: " + std::to_string(c.reattached)),
                  std::string::npos)
            << run.out;
        std::size_t questions = 0;
        // Each step moves one byte past the last hit. The number of mentions of a failed reattach
        // must stay at two or fewer, so the too-long file is not offered over and over.
        for (std::size_t at = 0;
             (at = run.err.find("Filvex was unable to reattach file", at)) != std::string::npos;
             ++at) {
            ++questions;
        }
        EXPECT_LE(questions, 2u) << run.err.substr(0, 2000);
        EXPECT_NE(run.err.find("longer than a link path can hold"), std::string::npos) << run.err;
        // The file on the too-long path is left where it lies, and only the one that fits is taken
        // in.
        EXPECT_TRUE(temp.Exists(deep + "/a.txt"));
        EXPECT_EQ(CountMethod(ReadMessage("Inbox/a.msg"), ATTACH_BY_VALUE), c.reattached);
    }
}

// This runs as an unprivileged user over a store it cannot write. Each case must exit 1, name the
// message and the reason, leave a.msg unchanged and keep both linked files on disk.
TEST_F(FilvexLinksTest, AMessageThatCannotBeSavedIsNamedWithItsReasonAndTheRunFails) {
    const std::optional<std::string> unprivileged = AsUnprivilegedUser();
    if (!unprivileged) {
        GTEST_SKIP() << "no unprivileged user to run as";
    }
    struct Case {
        const char* name;
        std::string arguments;
        const char* summary;
    } cases[] = {
        {"reattach", "reattach --yes Inbox", "Files reattached: 0"},
        {"update-links",
         "update-links --old '" + temp.path() + "/out/' --new '" + temp.path() +
             "/moved/' --yes Inbox",
         "Links renamed: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod((temp.path() + "/store/Inbox").c_str(), 0755);
        WriteMessage("Inbox/a.msg", MessageDraft()
                                        .Subject("read-only")
                                        .Link("LinkTo_a.txt", LinkedFile("out/a.txt", "ay"))
                                        .Link("LinkTo_b.txt", LinkedFile("out/b.txt", "bee")));
        // The whole folder is handed to the unprivileged user, so only the modes set next keep it
        // from writing.
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + temp.path() + "'").c_str()), 0);
        // The store is read-only to the user who runs filvex.
        ASSERT_EQ(::chmod((temp.path() + "/store/Inbox/a.msg").c_str(), 0444), 0);
        ASSERT_EQ(::chmod((temp.path() + "/store/Inbox").c_str(), 0555), 0);
        const std::string before = temp.ReadFile("store/Inbox/a.msg");
        const RunResult run = Filvex(c.arguments, *unprivileged);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Filvex could not save the message \"read-only\": access is denied"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("1 message(s) could not be saved"), std::string::npos) << run.err;
        EXPECT_EQ(temp.ReadFile("store/Inbox/a.msg"), before);
        EXPECT_TRUE(temp.Exists("out/a.txt"));
        EXPECT_TRUE(temp.Exists("out/b.txt"));
    }
    ::chmod((temp.path() + "/store/Inbox").c_str(), 0755);
}

TEST_F(FilvexLinksTest, AReattachOnAFullDiskNamesTheMessageAndTheRunFails) {
    // The small disk holds 256 KiB and the linked file is 300 KiB. The file cannot fit beside the
    // message, so the reattached message cannot be written.
    testing_support::SmallDisk disk(256 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    // The store lies on the small disk; the linked file does not fit beside it.
    embedded::MessageData data =
        MessageDraft()
            .Subject("too big")
            .Link("LinkTo_big.bin", LinkedFile("out/big.bin", std::string(300 * 1024, 'b')))
            .Data();
    fs::create_directories(disk.path() + "/Inbox");
    ASSERT_EQ(embedded::SaveMsgFile(data, disk.path() + "/Inbox/a.msg"), S_OK);
    // --store makes the small disk the store's root, and the folder to work on is given by its
    // full path.
    const RunResult run =
        Filvex("reattach --yes --store '" + disk.path() + "' '" + disk.path() + "/Inbox'");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("Files reattached: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Filvex could not save the message \"too big\": the file could not be "
                           "written (the disk may be full)"),
              std::string::npos)
        << run.err;
    // The linked file stays on disk when the message that would take it in could not be saved.
    EXPECT_TRUE(temp.Exists("out/big.bin"));
}

// The subject and the display names carry line breaks and fake "-> path" text, and one name is
// padded with 5000 spaces. The listing must still show each link by its real path, and none of
// that text may start a line of its own.
TEST_F(FilvexLinksTest, LinksShowsEveryLinkByItsRealPathWhateverItsDisplayName) {
    const std::string fake = "C:\\Fake\\f.txt";
    const std::string report = LinkedFile("out/report.pdf", "%PDF");
    const std::string b = LinkedFile("out/b.txt", "bee");
    WriteMessage("Inbox/a.msg",
                 MessageDraft()
                     .Subject("crafted\r\n  LinkTo_c -> " + fake)
                     .Link("LinkTo_x -> " + fake + std::string(5000, ' '), report)
                     .Link("LinkTo_b.txt\r\n  LinkTo_fake -> " + fake + "\r\nLinkTo_y", b));
    // This counts every occurrence of a part in a text. It steps one byte past each hit, so
    // overlapping occurrences count too.
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    };

    const RunResult text = Filvex("links Inbox");
    ASSERT_EQ(text.status, 0) << text.err;
    // The message's line and one line per link, each ending in its real path.
    EXPECT_EQ(count(text.out, "\n"), 3u) << text.out;
    EXPECT_NE(text.out.find(" -> " + report + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" -> " + b + "\n"), std::string::npos) << text.out;
    // The fake lines hidden in a display name and in the subject never begin a line of the
    // listing.
    EXPECT_EQ(text.out.find("\n  LinkTo_fake"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\n  LinkTo_c"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\r'), std::string::npos);

    const RunResult json = Filvex("links --json Inbox");
    ASSERT_EQ(json.status, 0) << json.err;
    auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) {
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return out;
    };
    // There are exactly two path fields, so the fake path inside the names never becomes an entry
    // of its own.
    EXPECT_EQ(count(json.out, "\"path\": "), 2u) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"" + escaped(report) + "\", \"exists\": true"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"path\": \"" + escaped(b) + "\", \"exists\": true"),
              std::string::npos)
        << json.out;
    // Every byte of the JSON is a newline or at least 0x20, so no other control character from the
    // subject or the names reaches the output.
    for (char c : json.out) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << json.out;
    }
}

} // namespace
