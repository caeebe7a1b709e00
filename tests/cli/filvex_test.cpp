// The filvex binary run as a user runs it, against stores of generated .msg files.
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <minizip/zip.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;
using embedded::MessageDraft;
using embedded::UtcFileTime;

class FilvexTest : public cli_testing::CliTest {
  protected:
    // The store holds two messages from Ann and Bob in the Inbox.
    void WriteTwoMessages() {
        WriteMessage("Inbox/a.msg", MessageDraft()
                                        .Subject("Report")
                                        .From("Ann Lee", "ann@example.com")
                                        .Received(UtcFileTime(2024, 3, 5, 14, 7, 9))
                                        .File("report.pdf", "%PDF-1.4 report")
                                        .File("figures.csv", "q,r\n1,2\n"));
        WriteMessage("Inbox/b.msg", MessageDraft()
                                        .Subject("Photos")
                                        .From("Bob Martin", "bob@photos.example.org")
                                        .Received(UtcFileTime(2024, 3, 6, 9, 15, 0))
                                        .File("beach.txt", "sand"));
    }

    // The bytes of a zip archive with the named entries, each holding its own name.
    std::string ZipOf(const std::vector<std::string>& entries) {
        const std::string path = temp.path() + "/made.zip";
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zip, nullptr);
        for (const std::string& entry : entries) {
            zip_fileinfo info{};
            // A time an extracted file can be given: 2024-03-05 12:00.
            info.tmz_date = tm_zip{0, 0, 12, 5, 2, 2024};
            EXPECT_EQ(zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0,
                                          nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            zipWriteInFileInZip(zip, entry.data(), static_cast<unsigned>(entry.size()));
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        std::string bytes = temp.ReadFile("made.zip");
        fs::remove(path);
        return bytes;
    }

    // The files and folders below the output folder, relative, sorted.
    std::vector<std::string> Output() const { return temp.Tree("out"); }
    std::string OutFolder() const { return "'" + temp.path() + "/out'"; }
};

TEST_F(FilvexTest, EachSubfolderModePutsTheFilesWhereItSays) {
    WriteTwoMessages();
    struct Case {
        const char* mode;
        std::vector<std::string> files;
    } cases[] = {
        {"none", {"beach.txt", "figures.csv", "report.pdf"}},
        {"sender",
         {"Ann Lee/", "Ann Lee/figures.csv", "Ann Lee/report.pdf", "Bob Martin/",
          "Bob Martin/beach.txt"}},
        {"domain",
         {"example.com/", "example.com/figures.csv", "example.com/report.pdf",
          "photos.example.org/", "photos.example.org/beach.txt"}},
        {"date",
         {"2024-03-05/", "2024-03-05/figures.csv", "2024-03-05/report.pdf", "2024-03-06/",
          "2024-03-06/beach.txt"}},
        {"folder", {"Inbox/", "Inbox/beach.txt", "Inbox/figures.csv", "Inbox/report.pdf"}},
        {"subject",
         {"Photos/", "Photos/beach.txt", "Report/", "Report/figures.csv", "Report/report.pdf"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp.path() + "/out");
        RunResult run =
            Filvex("save --folder " + OutFolder() + " --subfolder " + c.mode + " Inbox");
        EXPECT_EQ(run.status, 0) << c.mode << ": " << run.err;
        EXPECT_EQ(Output(), c.files) << c.mode;
        EXPECT_NE(run.out.find("2 of 2 messages, 3 files"), std::string::npos) << run.out;
    }
}

TEST_F(FilvexTest, RemovedAttachmentsLeaveLinksInTheFilesOnDisk) {
    WriteTwoMessages();
    RunResult run =
        Filvex("save --folder " + OutFolder() + " --append date --remove --links Inbox");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Output(),
              (std::vector<std::string>{"2024-03-05 - figures.csv", "2024-03-05 - report.pdf",
                                        "2024-03-06 - beach.txt"}));
    embedded::MessageData after;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/a.msg", after), S_OK);
    ASSERT_EQ(after.attachments.size(), 2u);
    for (const auto& [number, attachment] : after.attachments) {
        EXPECT_EQ(attachment.Method(), 2);
        const std::string path = attachment.Text(PR_ATTACH_LONG_PATHNAME).value_or("");
        // The Windows form of the saved file's path on the drive mapping (Z: is "/").
        EXPECT_EQ(path.rfind("Z:\\", 0), 0u) << path;
        EXPECT_NE(path.find("2024-03-05 - "), std::string::npos) << path;
    }
}

// A message that cannot be written back keeps its attachments, and the run says it failed.
TEST_F(FilvexTest, AMessageThatCannotBeRewrittenFailsTheRunAndKeepsItsAttachments) {
    WriteTwoMessages();
    const std::string message = temp.path() + "/store/Inbox/a.msg";
    const std::string immutable = "chattr +i '" + message + "' 2>/dev/null";
    if (std::system(immutable.c_str()) != 0) {
        GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
    }
    struct Mutable {
        std::string command;
        ~Mutable() { (void)std::system(command.c_str()); }
    } restore{"chattr -i '" + message + "' 2>/dev/null"};
    const std::string before = temp.ReadFile("store/Inbox/a.msg");
    RunResult run = Filvex("save --folder " + OutFolder() + " --remove --links Inbox/a.msg");
    EXPECT_EQ(run.status, 1) << run.err;
    // The rewrite waits for the run's barrier, so the refusal comes at its rename: the run fails
    // and names the message, which is left as it was.
    EXPECT_NE(run.err.find("the rewrite of " + message + " did not take its name"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(temp.ReadFile("store/Inbox/a.msg"), before) << "the message keeps its attachments";
    EXPECT_EQ(Output(), (std::vector<std::string>{"figures.csv", "report.pdf"}));
}

// A run asked to end (SIGTERM) stops at its next step, and first puts in place the rewrites that
// wait for a barrier: the messages done so far hold their links, the rest all they held.
TEST_F(FilvexTest, ATerminationStopsTheRunWithWhatItDidDurable) {
    constexpr int kMessages = 300;
    auto nameOf = [](const char* stem, int i, const char* extension) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%03d%s", stem, i, extension);
        return std::string(name);
    };
    std::vector<std::string> originals;
    for (int i = 0; i < kMessages; ++i) {
        WriteMessage("Inbox/" + nameOf("m", i, ".msg"),
                     MessageDraft()
                         .Subject("Message " + std::to_string(i))
                         .File(nameOf("f", i, ".txt"), "data of " + std::to_string(i)));
        originals.push_back(temp.ReadFile("store/Inbox/" + nameOf("m", i, ".msg")));
    }
    // The program run on each saved file asks filvex to end once the third message's is saved.
    temp.WriteFile("stop.sh", "#!/bin/sh\ncase \"$1\" in *f002.txt) kill -TERM $PPID ;; esac\n");
    ASSERT_EQ(::chmod((temp.path() + "/stop.sh").c_str(), 0755), 0);

    RunResult run = Filvex("save --folder " + OutFolder() + " --remove --links --exec '" +
                           temp.path() + "/stop.sh' Inbox");
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_NE(run.err.find("stopped by a termination"), std::string::npos) << run.err;
    int rewritten = 0;
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(nameOf("m", i, ".msg"));
        const std::string bytes = temp.ReadFile("store/Inbox/" + nameOf("m", i, ".msg"));
        if (bytes == originals[i]) {
            continue;
        }
        ++rewritten;
        embedded::MessageData message;
        ASSERT_EQ(
            embedded::ReadMsgFile(temp.path() + "/store/Inbox/" + nameOf("m", i, ".msg"), message),
            S_OK);
        ASSERT_EQ(message.attachments.size(), 1u);
        EXPECT_NE(message.attachments.begin()->second.Method(), ATTACH_BY_VALUE);
        EXPECT_EQ(temp.ReadFile("out/" + nameOf("f", i, ".txt")), "data of " + std::to_string(i))
            << "a message lost an attachment that is not on the disk";
    }
    // The two messages before the stop waited for a barrier: the stop put them in place.
    EXPECT_NE(temp.ReadFile("store/Inbox/m000.msg"), originals[0]);
    EXPECT_NE(temp.ReadFile("store/Inbox/m001.msg"), originals[1]);
    EXPECT_LT(rewritten, kMessages) << "the run was not stopped";
}

TEST_F(FilvexTest, ZipPacksEachFileIntoItsOwnArchive) {
    WriteTwoMessages();
    RunResult run = Filvex("save --folder " + OutFolder() + " --zip Inbox/b.msg --json");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Output(), (std::vector<std::string>{"beach.zip"}));
    EXPECT_NE(run.out.find("\"messages\": 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"files\": 1"), std::string::npos) << run.out;
}

TEST_F(FilvexTest, TheDialogsOwnChecksRefuseBadOptions) {
    WriteTwoMessages();
    RunResult filter = Filvex("save --folder " + OutFolder() + " --filter a:b Inbox");
    EXPECT_EQ(filter.status, 2);
    EXPECT_NE(filter.err.find("Special characters such as /,\\, :, ?, *, |, >, <, ;, \" are not "
                              "allowed in the attachment name filter."),
              std::string::npos)
        << filter.err;
    RunResult empty = Filvex("save --folder '' Inbox");
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("Please specify a valid folder name (can not be empty)."),
              std::string::npos)
        << empty.err;
    EXPECT_TRUE(Output().empty());
    RunResult usage = Filvex("save --subfolder sideways Inbox");
    EXPECT_EQ(usage.status, 2);
}

TEST_F(FilvexTest, WithoutTheDialogTheStoredOptionsRunAndStayAsTheyWere) {
    WriteTwoMessages();
    ASSERT_EQ(Filvex("save --folder " + OutFolder() + " --subfolder sender Inbox/a.msg").status, 0);
    const std::string stored = temp.ReadFile("user.reg");
    ASSERT_NE(stored.find("Morvane"), std::string::npos);
    const auto written = fs::last_write_time(temp.path() + "/user.reg");
    RunResult run = Filvex("save --no-dialog Inbox/b.msg");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(temp.ReadFile("user.reg"), stored);
    EXPECT_EQ(fs::last_write_time(temp.path() + "/user.reg"), written);
    // The stored mode and folder, since no dialog was shown.
    EXPECT_TRUE(fs::exists(temp.path() + "/out/Bob Martin/beach.txt"));

    RunResult options = Filvex("options");
    EXPECT_EQ(options.status, 0);
    EXPECT_NE(options.out.find("HKEY_CURRENT_USER"), std::string::npos) << options.out;
    EXPECT_NE(options.out.find("SFN=1"), std::string::npos) << options.out;
}

TEST_F(FilvexTest, ADamagedMessageStopsTheWalkThereWithTheOnesBeforeItDone) {
    WriteTwoMessages();
    temp.WriteFile("store/Inbox/a2 damaged.msg", "this is no compound file");
    RunResult run = Filvex("save --folder " + OutFolder() + " Inbox");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("stopped at message Inbox/a2 damaged.msg"), std::string::npos)
        << run.err;
    EXPECT_EQ(Output(), (std::vector<std::string>{"figures.csv", "report.pdf"}));
    EXPECT_NE(run.out.find("1 of 3 messages"), std::string::npos) << run.out;
}

TEST_F(FilvexTest, PathsOutsideTheStoreAreRefused) {
    WriteTwoMessages();
    temp.WriteFile("elsewhere.msg", "x");
    EXPECT_EQ(Filvex("save ../elsewhere.msg").status, 2);
    EXPECT_EQ(Filvex("save Inbox/missing.msg").status, 2);
    RunResult help = Filvex("save --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--subfolder"), std::string::npos);
}

TEST_F(FilvexTest, AnEntryTheRunTotalsCannotLookAtDoesNotCrashThem) {
    WriteTwoMessages();
    // A link that leads to itself cannot be followed; the run totals never look at the folder.
    fs::create_directories(temp.path() + "/out");
    fs::create_symlink("loop", temp.path() + "/out/loop");
    temp.WriteFile("out/old.txt", "a file that was there before");
    RunResult run = Filvex("save --folder " + OutFolder() + " Inbox");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 of 2 messages, 3 files, 27 bytes"), std::string::npos) << run.out;
    // Not on a terminal: no progress line at all.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

TEST_F(FilvexTest, OptionsThatWouldBeIgnoredAreRefused) {
    WriteTwoMessages();
    struct Case {
        const char* arguments;
        const char* named; // what the refusal names
    } cases[] = {
        {"--no-dialog --folder elsewhere", "--folder"},
        {"--no-dialog --remove --links", "--remove, --links"},
        {"--no-dialog --zip --no-unzip", "--zip, --no-unzip"},
        {"--no-dialog --subfolder none --append date", "--append, --subfolder"},
        {"--no-dialog --exec true --filter pdf", "--filter, --exec"},
        {"--no-dialog --no-overwrite", "--no-overwrite"},
        {"--yes --no", "--no"},
    };
    for (const auto& c : cases) {
        RunResult run = Filvex(std::string("save ") + c.arguments + " Inbox");
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_FALSE(fs::exists(temp.path() + "/Documents")) << c.arguments;
        EXPECT_TRUE(Output().empty()) << c.arguments;
    }
}

TEST_F(FilvexTest, StoredDestructiveOptionsAreSaidBeforeTheyAct) {
    WriteTwoMessages();
    RunResult first = Filvex("save --folder " + OutFolder() + " --remove --links Inbox/a.msg");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("settings: remove yes (given), links yes (given), overwrite no "
                             "(cleared), zip no (stored), unzip no (cleared), command none "
                             "(cleared)"),
              std::string::npos)
        << first.err;
    // Without the dialog the stored options act as they are, and are said to.
    RunResult run = Filvex("save --no-dialog Inbox/b.msg --json");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("settings: remove yes (stored), links yes (stored)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\"settings\": {\"remove\": {\"value\": true, \"from\": "
                           "\"stored\"}, \"links\": {\"value\": true, \"from\": \"stored\"}"),
              std::string::npos)
        << run.out;
}

// Nobody sees the dialog's boxes in a run from the command line: a box that removes or
// replaces data, checked by an earlier run, acts only in the run that gave it. Save Now stores
// what the run used, and --no-dialog still runs with the stored options as they are.
TEST_F(FilvexTest, ADestructiveOptionActsOnlyInTheRunThatGaveIt) {
    struct Case {
        const char* given;  // the first run's options
        const char* said;   // what the plain run after it says
        const char* stored; // what the plain run stored, as `filvex options` lists it
    } cases[] = {
        {"--remove --links", "remove no (cleared), links no (cleared)", "RA=0"},
        {"--overwrite", "overwrite no (cleared)", "O=0"},
        {"--unzip", "unzip no (cleared)", "UZ=0"},
        {"--exec true", "command none (cleared)", "EX=\"\""},
        // Zipping keeps the saved file's bytes: it stays as stored.
        {"--zip", "zip yes (stored)", "ZI=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        fs::remove_all(temp.path() + "/out");
        fs::remove_all(temp.path() + "/elsewhere");
        fs::create_directories(temp.path() + "/elsewhere");
        temp.WriteFile("elsewhere/beach.txt", "kept");
        WriteTwoMessages();
        RunResult first =
            Filvex("save --yes --folder " + OutFolder() + " " + c.given + " Inbox/a.msg");
        ASSERT_EQ(first.status, 0) << first.err;

        RunResult plain =
            Filvex("save --yes --folder '" + temp.path() + "/elsewhere' Inbox/b.msg --json");
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_NE(plain.err.find(c.said), std::string::npos) << plain.err;
        embedded::MessageData after;
        ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/b.msg", after), S_OK);
        ASSERT_EQ(after.attachments.size(), 1u);
        EXPECT_EQ(after.attachments.begin()->second.Method(), ATTACH_BY_VALUE);
        EXPECT_EQ(temp.ReadFile("elsewhere/beach.txt"), "kept");
        EXPECT_EQ(plain.out.find("\"from\": \"option\""), std::string::npos) << plain.out;

        RunResult options = Filvex("options");
        EXPECT_NE(options.out.find(std::string("\n") + c.stored + "\n"), std::string::npos)
            << options.out;
    }
    // Given on the command line, the option acts; without the dialog, the stored one acts.
    WriteTwoMessages();
    RunResult given =
        Filvex("save --yes --folder " + OutFolder() + " --remove --no-zip Inbox/a.msg");
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.err.find("remove yes (given)"), std::string::npos) << given.err;
    RunResult noDialog = Filvex("save --no-dialog Inbox/b.msg");
    ASSERT_EQ(noDialog.status, 0) << noDialog.err;
    EXPECT_NE(noDialog.err.find("remove yes (stored)"), std::string::npos) << noDialog.err;
    embedded::MessageData after;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/b.msg", after), S_OK);
    for (const auto& [number, attachment] : after.attachments) {
        EXPECT_NE(attachment.Method(), ATTACH_BY_VALUE);
    }
}

TEST_F(FilvexTest, EverySkipAndFailedStepIsSaidAndCounted) {
    struct Case {
        const char* name;
        MessageDraft message;
        const char* options;
        std::vector<std::string> said;
        const char* counted;
    } cases[] = {
        {"no name",
         MessageDraft()
             .Subject("Nameless")
             .File("kept.txt", "k")
             .Attach(embedded::AttachmentDraft::File("", "no name")
                         .Without(PR_ATTACH_LONG_FILENAME)
                         .Without(PR_ATTACH_FILENAME)),
         "",
         {"passed over an attachment of Inbox/m.msg: it has no file name"},
         ", 1 passed over"},
        {"a name that cleans to nothing",
         MessageDraft().Subject("Dots").File(" . .", "dots"),
         "",
         {"passed over an attachment \" . .\" of Inbox/m.msg: its name has nothing left"},
         ", 1 passed over"},
        {"an OLE object",
         MessageDraft().Subject("Ole").Attach(
             embedded::AttachmentDraft::File("drawing.bin", "ole").Method(6)),
         "",
         {"passed over an attachment \"drawing.bin\" of Inbox/m.msg: it is an OLE object"},
         ", 1 passed over"},
        {"the name filter",
         MessageDraft().Subject("Filtered").File("report.pdf", "p").File("notes.txt", "n"),
         "--filter pdf",
         {"passed over an attachment \"notes.txt\" of Inbox/m.msg: its name does not contain "
          "the filter text \"pdf\""},
         ", 1 passed over"},
        {"a command line for a program",
         MessageDraft().Subject("Run").File("run.txt", "r"),
         "--exec 'true --flag'",
         {"the command \"true --flag\" was not started for",
          "the program was not found (--exec takes a program, not a command line)"},
         ", 1 failed steps"},
        {"an unzip entry that climbs out",
         MessageDraft().Subject("Zip").File("bundle.zip", ZipOf({"inside.txt", "../evil.txt"})),
         "--unzip",
         {"an entry \"../evil.txt\" of ", "was not unzipped: its name leads out of the folder"},
         ", 1 failed steps"},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp.path() + "/out");
        fs::remove_all(temp.path() + "/store/Inbox");
        fs::remove(temp.path() + "/user.reg");
        fs::create_directories(temp.path() + "/store/Inbox");
        WriteMessage("Inbox/m.msg", c.message);
        RunResult run = Filvex("save --folder " + OutFolder() + " " + c.options + " Inbox/m.msg");
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        for (const std::string& said : c.said) {
            EXPECT_NE(run.err.find(said), std::string::npos) << c.name << ": " << run.err;
        }
        EXPECT_NE(run.out.find(c.counted), std::string::npos) << c.name << ": " << run.out;
    }
    EXPECT_FALSE(fs::exists(temp.path() + "/evil.txt"));
}

// The content of a signed or encrypted message is saved but stays in its message: the run says
// which attachment stayed and why, and counts it.
TEST_F(FilvexTest, ASignedMessagesContentIsSavedKeptAndSaidWhy) {
    WriteMessage("Inbox/m.msg",
                 MessageDraft()
                     .Subject("Signed")
                     .File("report.pdf", "%PDF-1.4 report")
                     .Attach(embedded::AttachmentDraft::File("smime.p7m", "signed bytes")
                                 .Text(PR_ATTACH_MIME_TAG, "application/pkcs7-mime")));
    RunResult run = Filvex("save --folder " + OutFolder() + " --remove --links Inbox/m.msg");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("filvex: Inbox/m.msg: The attachment \"smime.p7m\" was saved and "
                           "stays in its message: it is the signed or encrypted content of the "
                           "message"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("2 files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 1 kept in its message"), std::string::npos) << run.out;
    EXPECT_EQ(Output(), (std::vector<std::string>{"report.pdf", "smime.p7m"}));
    EXPECT_EQ(temp.ReadFile("out/smime.p7m"), "signed bytes");
    embedded::MessageData after;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/m.msg", after), S_OK);
    std::vector<std::string> left;
    for (const auto& [number, attachment] : after.attachments) {
        left.push_back(attachment.Text(PR_DISPLAY_NAME).value_or("?") + "/" +
                       std::to_string(attachment.Method()) + "/" +
                       attachment.Text(PR_ATTACH_MIME_TAG).value_or(""));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"LinkTo_report.pdf/2/",
                                              "smime.p7m/1/application/pkcs7-mime"}));

    // The same count in the totals as JSON.
    fs::remove_all(temp.path() + "/out");
    WriteMessage("Inbox/m.msg", MessageDraft()
                                    .Subject("Signed")
                                    .Text(PR_MESSAGE_CLASS, "IPM.Note.SMIME")
                                    .File("smime.p7m", "enveloped"));
    run = Filvex("save --json --folder " + OutFolder() + " --remove --links Inbox/m.msg");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"kept\": 1"), std::string::npos) << run.out;
}

// An archive that cannot be read whole is a failed step, said and counted, whatever part of it
// the library could still reach.
TEST_F(FilvexTest, AnArchiveThatCannotBeReadWholeIsAFailedStep) {
    const std::string whole = ZipOf({"a.txt", "b.txt", "c.txt"});
    // The end record: the last 22 bytes; the entry counts at 8 and 10, the directory's offset
    // at 16.
    const std::size_t end = whole.size() - 22;
    auto damaged = [&](const std::function<void(std::string&)>& damage) {
        std::string bytes = whole;
        damage(bytes);
        return bytes;
    };
    auto counting = [&](unsigned count) {
        return damaged([&](std::string& bytes) {
            for (std::size_t at : {end + 8, end + 10}) {
                bytes[at] = static_cast<char>(count & 0xFF);
                bytes[at + 1] = static_cast<char>(count >> 8);
            }
        });
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* said;
        const char* counted;
    } cases[] = {
        {"a corrupt directory record",
         damaged([](std::string& bytes) { bytes[bytes.find("PK\x01\x02") + 3] = '\x7F'; }),
         "was not unzipped whole: its directory is damaged", ", 1 failed steps"},
        {"a directory offset past the directory",
         damaged([&](std::string& bytes) { bytes[end + 16] += 7; }),
         "was not unzipped: it cannot be read", ", 1 failed steps"},
        {"a directory offset short of the directory",
         damaged([&](std::string& bytes) { bytes[end + 16] -= 7; }), "an entry \"a.txt\" of ",
         ", 3 failed steps"},
        {"a truncated end", whole.substr(0, whole.size() - 9),
         "was not unzipped: it cannot be read", ", 1 failed steps"},
        {"an end record that counts one entry too few", counting(2),
         "was not unzipped whole: its directory holds more entries than its end record counts",
         ", 1 failed steps"},
        {"an end record that counts no entry", counting(0),
         "was not unzipped whole: its directory holds more entries than its end record counts",
         ", 1 failed steps"},
        {"an end record that counts one entry too many", counting(4),
         "was not unzipped whole: its directory is damaged, or holds fewer entries than its end "
         "record counts",
         ", 1 failed steps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp.path() + "/out");
        fs::remove_all(temp.path() + "/store/Inbox");
        fs::create_directories(temp.path() + "/store/Inbox");
        WriteMessage("Inbox/m.msg", MessageDraft().Subject("Zip").File("bundle.zip", c.bytes));
        RunResult run = Filvex("save --yes --folder " + OutFolder() + " --unzip Inbox/m.msg");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("bundle.zip"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(c.counted), std::string::npos) << run.out << run.err;
    }
    // A whole archive is no failed step.
    fs::remove_all(temp.path() + "/out");
    WriteMessage("Inbox/m.msg", MessageDraft().Subject("Zip").File("bundle.zip", whole));
    RunResult run = Filvex("save --yes --folder " + OutFolder() + " --unzip Inbox/m.msg");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("failed steps"), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(fs::exists(temp.path() + "/out/c.txt"));
}

TEST_F(FilvexTest, AStopSaysItsReasonInWords) {
    WriteTwoMessages();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* options;
        const char* said;
    } cases[] = {
        {"a damaged message",
         [&] { temp.WriteFile("store/Inbox/a2 damaged.msg", "this is no compound file"); }, "",
         "stopped at message Inbox/a2 damaged.msg: "},
    };
    const char* reasons[] = {"the file is damaged or is no .msg file"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        fs::remove_all(temp.path() + "/out");
        fs::remove(temp.path() + "/store/Inbox/a2 damaged.msg");
        c.prepare();
        RunResult run = Filvex("save --folder " + OutFolder() + " " + c.options + " Inbox");
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(std::string(c.said)), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(reasons[i]), std::string::npos) << c.name << ": " << run.err;
    }
}

// Overwriting never replaces what is not a file: a folder at the name is passed by the counter.
TEST_F(FilvexTest, AFolderWhereTheFileGoesIsPassedEvenWhenOverwriting) {
    WriteTwoMessages();
    fs::create_directories(temp.path() + "/out/report.pdf");
    RunResult run = Filvex("save --folder " + OutFolder() + " --overwrite Inbox");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(temp.path() + "/out/report.pdf"));
    EXPECT_TRUE(fs::is_regular_file(temp.path() + "/out/report - 1.pdf")) << run.err;
}

TEST_F(FilvexTest, VersionAndHelpSayWhatAUserNeeds) {
    RunResult version = Filvex("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("filvex ", 0), 0u) << version.out;
    RunResult help = Filvex("save --help");
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"filvex options", "summary properties", "SSP", "Exit codes",
                             "a program, not a command line", "--no-dialog"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

// The text as a .reg file holds it: backslashes doubled.
std::string RegText(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST_F(FilvexTest, RegistryFilesKeptByHandAreReadAndKeptWhole) {
    WriteTwoMessages();
    fs::create_directories(temp.path() + "/out");
    const std::string outFolder = RegText(*embedded::ToWindowsPath(temp.path() + "/out"));
    const std::string out = outFolder + "\\\\";
    const std::string otherKey = "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n\"Keep\"=\"me\"\r\n";
    struct Case {
        const char* name;
        const char* file; // the registry file written by hand
        std::string text;
        const char* arguments;
        std::vector<std::string> kept; // in the file after the run, in its own encoding
        const char* said;
        const char* saved; // where the files went
    } cases[] = {
        {"an administrator's UTF-16 file",
         "machine.reg",
         Utf16("Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n\"SD\"=\"" +
               out + "\"\r\n"),
         "save --no-dialog Inbox",
         {},
         "",
         "out/report.pdf"},
        {"a user's UTF-16 file with another key",
         "user.reg",
         Utf16("Windows Registry Editor Version 5.00\r\n\r\n" + otherKey),
         "save --folder 'OUT' Inbox",
         // Without the byte-order mark, which only the file's start has.
         {Utf16(otherKey).substr(2), Utf16("\"SD\"=\"" + outFolder).substr(2)},
         "",
         "out/report.pdf"},
        {"comments and sections of other roots",
         "user.reg",
         "Windows Registry Editor Version 5.00\n\n; by hand\n[HKEY_CLASSES_ROOT\\.msg]\n"
         "@=\"Msg\"\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n; mine\n"
         "\"Own\"=odd:thing\n",
         "save --folder 'OUT' Inbox",
         {"; by hand\n[HKEY_CLASSES_ROOT\\.msg]\n@=\"Msg\"\n\n", "; mine\n\"Own\"=odd:thing\n"},
         "",
         "out/report.pdf"},
        {"a number where the target folder's text is meant",
         "user.reg",
         "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n\"SD\"=dword:00000001\n",
         "save --no-dialog Inbox",
         {"\"SD\"=dword:00000001\n"},
         "\"SD\" is a number (REG_DWORD) where a text (REG_SZ) is meant; it counts as missing",
         "Documents/MailAttachments/report.pdf"},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp.path() + "/out");
        fs::remove_all(temp.path() + "/Documents");
        fs::remove(temp.path() + "/user.reg");
        fs::remove(temp.path() + "/machine.reg");
        fs::create_directories(temp.path() + "/out");
        fs::create_directories(temp.path() + "/Documents");
        temp.WriteFile(c.file, c.text);
        std::string arguments = c.arguments;
        const std::size_t at = arguments.find("OUT");
        if (at != std::string::npos) {
            arguments.replace(at, 3, temp.path() + "/out");
        }
        RunResult run = Filvex(arguments);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(fs::exists(temp.path() + "/" + c.saved)) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
        const std::string after = temp.ReadFile(c.file);
        for (const std::string& kept : c.kept) {
            EXPECT_NE(after.find(kept), std::string::npos) << c.name << ": " << after;
        }
    }
}

// An administrator's settings never fall away silently: a machine file that is there but
// cannot be read stops every command with an error that names it, and nothing is saved.
TEST_F(FilvexTest, AMachineFileThatCannotBeReadStopsTheRun) {
    const std::string machine = "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
                                "\"RA\"=dword:00000000\r\n";
    auto units = [&](bool bigEndian) {
        std::string out;
        for (char c : machine) {
            out.push_back(bigEndian ? '\0' : c);
            out.push_back(bigEndian ? c : '\0');
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"UTF-16 without its mark", units(false), "UTF-16 big-endian or without its byte-order"},
        {"UTF-16 big-endian", "\xFE\xFF" + units(true), "UTF-16 big-endian"},
        {"a line that is no value", machine + "\"RA\"=dword:no\r\n",
         "line 5 (\"RA\"=dword:no) is no value"},
    };
    const char* commands[] = {
        "save --no-dialog Inbox/a.msg",
        "save --yes --remove --folder ../out Inbox/a.msg",
        "options",
        "rule run --options 'v: 1|c: saveatt|b: r|p: Z:\\nonexistent-filvex\\|f: 0|r: |e: |' "
        "Inbox/a.msg",
    };
    for (const auto& c : cases) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(c.name) + ": " + command);
            WriteTwoMessages();
            fs::remove_all(temp.path() + "/out");
            fs::remove_all(temp.path() + "/Documents");
            fs::create_directories(temp.path() + "/Documents");
            temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                       "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                       "\"RA\"=dword:00000001\n");
            temp.WriteFile("machine.reg", c.bytes);
            RunResult run = Filvex(command);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("the administrator's options cannot be read from " +
                                   temp.path() + "/machine.reg"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
            embedded::MessageData after;
            ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/a.msg", after), S_OK);
            EXPECT_EQ(after.attachments.size(), 2u);
            for (const auto& [number, attachment] : after.attachments) {
                EXPECT_EQ(attachment.Method(), ATTACH_BY_VALUE);
            }
            EXPECT_FALSE(fs::exists(temp.path() + "/out"));
            EXPECT_FALSE(fs::exists(temp.path() + "/Documents/MailAttachments"));
            EXPECT_EQ(temp.ReadFile("machine.reg"), c.bytes);
        }
    }
}

// A machine file the user may not even read is no less the administrator's: it stops the run.
// Root may read any file, so filvex runs as an unprivileged user.
TEST_F(FilvexTest, AMachineFileTheUserCannotOpenStopsTheRun) {
    WriteTwoMessages();
    temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                               "\"RA\"=dword:00000001\n");
    temp.WriteFile("machine.reg", "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                  "\"RA\"=dword:00000000\n");
    std::string asUser;
    const std::string machine = MachineFileOfRoot(0600, "read", asUser);
    if (machine.empty()) {
        return;
    }

    RunResult run = Filvex("save --yes --remove --folder ../out Inbox/a.msg", asUser);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the administrator's options cannot be read from " + machine +
                           ": it cannot be opened: Permission denied"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(temp.path() + "/out"));
    embedded::MessageData after;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/a.msg", after), S_OK);
    EXPECT_EQ(after.attachments.size(), 2u);
}

// The administrator's key is there for the users who cannot write it: a machine file the user
// may only read is in force for the module's save and for what the command-line client says.
// Root may write any file, so filvex runs as an unprivileged user.
TEST_F(FilvexTest, AMachineFileTheUserCanOnlyReadIsInForce) {
    WriteTwoMessages();
    fs::create_directories(temp.path() + "/out");
    const std::string out = RegText(*embedded::ToWindowsPath(temp.path() + "/out")) + "\\\\";
    temp.WriteFile("machine.reg", "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                  "\"RA\"=dword:00000001\n\"SD\"=\"" +
                                      out + "\"\n");
    std::string asUser;
    if (MachineFileOfRoot(0444, "write", asUser).empty()) {
        return;
    }

    struct Case {
        const char* arguments;
        const char* message;
        const char* saved;
    } cases[] = {
        {"save --yes Inbox/a.msg", "Inbox/a.msg", "out/report.pdf"},
        {"save --no-dialog Inbox/b.msg", "Inbox/b.msg", "out/beach.txt"},
    };
    for (const auto& c : cases) {
        RunResult run = Filvex(c.arguments, asUser);
        ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
        EXPECT_TRUE(temp.Exists(c.saved)) << c.arguments << ": " << run.err;
        embedded::MessageData after;
        ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/" + c.message, after), S_OK);
        for (const auto& [number, attachment] : after.attachments) {
            EXPECT_NE(attachment.Method(), ATTACH_BY_VALUE) << c.arguments;
        }
        EXPECT_NE(run.err.find("settings: remove yes (administrator)"), std::string::npos)
            << c.arguments << ": " << run.err;
    }

    RunResult options = Filvex("options", asUser);
    EXPECT_EQ(options.status, 0);
    EXPECT_NE(options.out.find("# HKEY_LOCAL_MACHINE"), std::string::npos) << options.out;
    EXPECT_NE(options.out.find("RA=1"), std::string::npos) << options.out;
}

} // namespace
