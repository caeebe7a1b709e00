// Detach and bring back, with the filvex binary on the shared sample corpus: every removed
// attachment returns with its bytes and its name, the saved files go, and every message stays
// a .msg file that other readers open.
#include "options/registry_names.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/msg_properties.h"
#include "tests/support/sha256.h"
#include "tests/support/shared_corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;

// The by-value attachments of a message as (name, digest of the bytes), its link paths and its
// embedded messages, which are saved as ".msg" files and leave links like any attachment.
struct Attachments {
    std::multiset<std::pair<std::string, std::string>> files;
    std::multiset<std::string> contents;
    std::vector<std::string> links;
    std::size_t embedded = 0;
};

Attachments Read(const std::string& file) {
    embedded::MessageData data;
    EXPECT_EQ(embedded::ReadMsgFile(file, data), S_OK) << file;
    Attachments read;
    for (const auto& [number, attachment] : data.attachments) {
        if (attachment.Method() == ATTACH_BY_VALUE) {
            const std::string name =
                attachment.Text(PR_ATTACH_LONG_FILENAME)
                    .value_or(attachment.Text(PR_ATTACH_FILENAME).value_or(""));
            const std::string digest = testing_support::Sha256Hex(attachment.Content());
            read.files.insert({name, digest});
            read.contents.insert(digest);
        } else if (attachment.Method() == ATTACH_BY_REFERENCE) {
            read.links.push_back(attachment.Text(PR_ATTACH_LONG_PATHNAME).value_or(""));
        } else if (attachment.Method() == ATTACH_EMBEDDED_MSG) {
            ++read.embedded;
        }
    }
    return read;
}

// The native path of a link on the drive mapping of filvex (Z: is "/").
std::string NativeOf(const std::string& windowsPath) {
    std::string native = windowsPath.substr(2);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

// A round trip of the filvex binary over the store folder's Inbox.
class RoundTripTest : public cli_testing::CliTest {
  protected:
    // Every message's properties, as a reader of its own reads the file, before `detach` and
    // after a reattach of all: the same lines, every one.
    template <class Detach>
    void ExpectEveryPropertyBack(const std::vector<std::string>& files, Detach detach) {
        std::map<std::string, std::vector<std::string>> before;
        for (const std::string& file : files) {
            before[file] = testing_support::MsgPropertyLines(file);
            ASSERT_FALSE(before[file].empty()) << file;
        }
        detach();
        const RunResult reattach = Filvex("reattach --yes Inbox");
        ASSERT_EQ(reattach.status, 0) << reattach.err;
        for (const std::string& file : files) {
            const std::vector<std::string> differences = testing_support::LineDifferences(
                before.at(file), testing_support::MsgPropertyLines(file));
            std::string shown;
            for (std::size_t i = 0; i < differences.size() && i < 12; ++i) {
                shown += "\n  " + differences[i].substr(0, 160);
            }
            EXPECT_TRUE(differences.empty())
                << file << ": " << differences.size() << " lines differ" << shown;
        }
    }
};

// The links of the ".msg" file at `link`, and of the ".msg" files they point at in turn: the
// reattach of an embedded message's link reattaches them too.
std::size_t LinksInside(const std::string& link) {
    if (link.size() < 4 || link.substr(link.size() - 4) != ".msg") {
        return 0;
    }
    const Attachments inside = Read(NativeOf(link));
    std::size_t links = inside.links.size();
    for (const std::string& inner : inside.links) {
        links += LinksInside(inner);
    }
    return links;
}

class LinkRoundTripTest : public RoundTripTest {
  protected:
    void SetUp() override {
        RoundTripTest::SetUp();
        SKIP_WITHOUT_SHARED_CORPUS_FILE(".");
        corpus = testing_support::SharedCorpusFolder();
        for (const auto& entry : fs::directory_iterator(corpus)) {
            if (entry.path().extension() == ".msg") {
                const fs::path copy =
                    temp.path() + "/store/Inbox/" + entry.path().filename().string();
                fs::copy_file(entry.path(), copy);
                fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
                messages.push_back(copy.string());
            }
        }
        std::sort(messages.begin(), messages.end());
        // The sender and subject go into a saved Office file's own summary properties, which
        // rewrites the file; the round trip compares bytes, so that is left off.
        temp.WriteFile("user.reg", std::string("Windows Registry Editor Version 5.00\n\n"
                                               "[HKEY_CURRENT_USER\\") +
                                       kOptionsKeyPath + "]\n\"" +
                                       registry_names::kSetSummaryProperties +
                                       "\"=dword:00000000\n");
    }

    // Detaches every message into `out`; answers what each message held before.
    std::map<std::string, Attachments> Detach(const std::string& out) {
        std::map<std::string, Attachments> before;
        for (const std::string& message : messages) {
            before[message] = Read(message);
        }
        const RunResult save =
            Filvex("save --folder '" + out + "' --remove --links --no-overwrite --yes Inbox");
        EXPECT_EQ(save.status, 0) << save.err;
        return before;
    }

    // After the reattach: the same files by bytes in every message, each under its own name
    // whatever name its saved file took, the linked files gone, the other attachments
    // untouched.
    void ExpectAllBack(const std::map<std::string, Attachments>& before,
                       const std::map<std::string, Attachments>& detached) {
        std::size_t reattached = 0;
        std::size_t sameName = 0;
        for (const std::string& message : messages) {
            SCOPED_TRACE(message);
            const Attachments& original = before.at(message);
            const Attachments after = Read(message);
            EXPECT_EQ(after.contents, original.contents);
            EXPECT_EQ(after.embedded, original.embedded);
            EXPECT_TRUE(after.links.empty());
            for (const std::string& link : detached.at(message).links) {
                ++reattached;
                EXPECT_FALSE(fs::exists(NativeOf(link))) << link;
            }
            EXPECT_EQ(after.files, original.files);
            for (const auto& file : original.files) {
                sameName += after.files.count(file) > 0 ? 1 : 0;
            }
        }
        std::size_t originals = 0;
        for (const auto& [message, original] : before) {
            originals += original.files.size();
        }
        EXPECT_GT(reattached, 30u);
        // Names the engine changed on saving (clean-up, a counter against a clash) come back
        // as the attachment had them, like every other name.
        RecordProperty("reattached", static_cast<int>(reattached));
        RecordProperty("sameName", static_cast<int>(sameName));
        RecordProperty("originals", static_cast<int>(originals));
    }

    void ExpectReadableByOthers() {
        const bool msgconvert = access("/usr/bin/msgconvert", X_OK) == 0;
        const bool olefile = std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0;
        for (const std::string& message : messages) {
            if (msgconvert) {
                const std::string command = "cd '" + temp.path() +
                                            "' && /usr/bin/msgconvert --outfile /dev/null '" +
                                            message + "' >/dev/null 2>&1";
                EXPECT_EQ(std::system(command.c_str()), 0) << "msgconvert: " << message;
            }
            if (olefile) {
                const std::string command =
                    "/usr/bin/python3 -c 'import olefile,sys; olefile.OleFileIO(sys.argv[1])' '" +
                    message + "' 2>/dev/null";
                EXPECT_EQ(std::system(command.c_str()), 0) << "olefile: " << message;
            }
        }
    }

    std::map<std::string, Attachments> Now() {
        std::map<std::string, Attachments> now;
        for (const std::string& message : messages) {
            now[message] = Read(message);
        }
        return now;
    }

    std::string corpus;
    std::vector<std::string> messages;
};

TEST_F(LinkRoundTripTest, SaveWithLinksThenReattachGivesEveryAttachmentBack) {
    const std::string out = temp.path() + "/out";
    const auto before = Detach(out);
    const auto detached = Now();
    std::size_t links = 0;
    for (const auto& [message, attachments] : detached) {
        links += attachments.links.size();
        for (const std::string& link : attachments.links) {
            links += LinksInside(link);
        }
        EXPECT_EQ(attachments.contents.size() + attachments.links.size() + attachments.embedded,
                  before.at(message).contents.size() + before.at(message).embedded)
            << message;
    }
    ASSERT_GT(links, 30u);

    const RunResult reattach = Filvex("reattach --yes Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    EXPECT_NE(reattach.out.find("Files reattached: " + std::to_string(links)), std::string::npos)
        << reattach.out;
    ExpectAllBack(before, detached);
    ExpectReadableByOthers();
}

// Detach and reattach give every message back as it was, property by property, as a reader of
// its own reads the files: every attachment's values, types and number, the embedded messages
// with theirs, the recipients, the counts and the sector size.
TEST_F(LinkRoundTripTest, EveryPropertyComesBackAsItWas) {
    if (!testing_support::CanReadMsgProperties()) {
        GTEST_SKIP() << "needs olefile for /usr/bin/python3 (python3-olefile)";
    }
    ExpectEveryPropertyBack(messages, [&] { Detach(temp.path() + "/out"); });
}

// Messages made for the cases the sample files lack come back as they were too: inline images
// by Content-ID, 8-bit names whose bytes are not text of the declared code page, a name clash,
// a Unicode name, and the content of a signed message, which never leaves it.
TEST_F(RoundTripTest, GeneratedMessagesComeBackAsTheyWere) {
    if (!testing_support::CanReadMsgProperties()) {
        GTEST_SKIP() << "needs olefile for /usr/bin/python3 (python3-olefile)";
    }
    using embedded::AttachmentDraft;
    using embedded::MessageDraft;
    constexpr ULONG kContentId = 0x3712001E;
    constexpr ULONG kHidden = 0x7FFE000B;
    constexpr ULONG kCodePage = 0x3FFD0003;
    WriteMessage("Inbox/inline.msg",
                 MessageDraft()
                     .Subject("Inline")
                     .Attach(AttachmentDraft::File("image001.png", "\x89PNG inline")
                                 .Text(PR_ATTACH_MIME_TAG, "image/png")
                                 .Text(kContentId, "image001.png@01D78380")
                                 .Boolean(kHidden, true)
                                 .Long(PR_RENDERING_POSITION, -1))
                     .File("report.pdf", "%PDF report"));
    // GBK bytes of a Chinese name, read as the declared Western code page says.
    WriteMessage(
        "Inbox/mojibake.msg",
        MessageDraft()
            .Subject("Mojibake")
            .Long(kCodePage, 1252)
            .Attach(AttachmentDraft::File("x", "gbk named")
                        .Text(PR_ATTACH_LONG_FILENAME, "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83.txt")
                        .Text(PR_DISPLAY_NAME, "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83.txt")));
    WriteMessage("Inbox/clash.msg", MessageDraft()
                                        .Subject("Clash")
                                        .File("notes.txt", "first notes")
                                        .File("notes.txt", "second notes"));
    WriteMessage("Inbox/unicode.msg",
                 MessageDraft().Subject("Unicode").Attach(
                     AttachmentDraft::File("x", "unicode named")
                         .Text(CHANGE_PROP_TYPE(PR_ATTACH_LONG_FILENAME, PT_UNICODE),
                               "\xE6\x97\xA5\xE6\x9C\xAC.txt")));
    WriteMessage("Inbox/signed.msg",
                 MessageDraft()
                     .Subject("Signed")
                     .Text(PR_MESSAGE_CLASS, "IPM.Note.SMIME")
                     .Attach(AttachmentDraft::File("smime.p7m", "signed")
                                 .Text(PR_ATTACH_MIME_TAG, "application/pkcs7-mime")));
    std::vector<std::string> files;
    for (const char* name : {"inline", "mojibake", "clash", "unicode", "signed"}) {
        files.push_back(temp.path() + "/store/Inbox/" + name + ".msg");
    }
    ExpectEveryPropertyBack(files, [&] {
        const RunResult save = Filvex("save --folder '" + temp.path() +
                                      "/out' --remove --links --no-overwrite --yes Inbox");
        EXPECT_EQ(save.status, 0) << save.err;
        // The clash is there: the second file took a counter, and comes back by its own name.
        EXPECT_TRUE(fs::exists(temp.path() + "/out/notes - 1.txt"));
    });
}

TEST_F(LinkRoundTripTest, AfterTheFolderMovedUpdateLinksFindsTheFilesAgain) {
    const std::string out = temp.path() + "/out";
    const auto before = Detach(out);
    fs::rename(out, temp.path() + "/moved");

    const RunResult update =
        Filvex("update-links --old '" + out + "/' --new '" + temp.path() + "/moved/' --yes Inbox");
    ASSERT_EQ(update.status, 0) << update.err;
    const auto updated = Now();
    std::size_t links = 0;
    for (const auto& [message, attachments] : updated) {
        for (const std::string& link : attachments.links) {
            ++links;
            EXPECT_NE(link.find("\\moved\\"), std::string::npos) << link;
            EXPECT_TRUE(fs::exists(NativeOf(link))) << link;
        }
    }
    EXPECT_NE(update.out.find("Links renamed: " + std::to_string(links)), std::string::npos)
        << update.out;

    const RunResult reattach = Filvex("reattach --yes Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    ExpectAllBack(before, updated);
    ExpectReadableByOthers();
}

} // namespace

namespace {

using BigAttachmentTest = cli_testing::CliTest;

// Bytes that differ from one 4 KiB block to the next, so that a block lost or moved shows.
std::string BlockPattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; i += 4096) {
        content[i] = static_cast<char>(i >> 12);
    }
    return content;
}

// A big attachment goes out to its file and comes back from it in blocks: neither run holds
// it whole, so the most memory either holds stays well under the attachment's size above what
// the same runs hold for a small one. Built with AddressSanitizer, a run's memory grows with
// every byte that passes through its allocator and shadow, so there the bytes alone are checked.
TEST_F(BigAttachmentTest, GoesOutAndComesBackWithoutBeingHeldWhole) {
#ifdef __SANITIZE_ADDRESS__
    constexpr bool kMemoryIsTheRuns = false;
#else
    constexpr bool kMemoryIsTheRuns = true;
#endif
    constexpr std::size_t kSize = 48u << 20;
    const std::string out = temp.path() + "/out";
    const auto roundTrip = [&](const std::string& name, std::size_t size) {
        WriteMessage("Inbox/" + name + ".msg",
                     embedded::MessageDraft().Subject(name).Attach(
                         embedded::AttachmentDraft::File(name + ".bin", BlockPattern(size))));
        const RunResult save = Filvex("save --folder '" + out + "' --remove --links --yes Inbox");
        EXPECT_EQ(save.status, 0) << save.err;
        EXPECT_EQ(fs::file_size(out + "/" + name + ".bin"), size);
        const RunResult reattach = Filvex("reattach --yes Inbox");
        EXPECT_EQ(reattach.status, 0) << reattach.err;
        embedded::MessageData back;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/" + name + ".msg", back), S_OK);
        EXPECT_EQ(back.attachments.size(), 1u);
        EXPECT_TRUE(!back.attachments.empty() &&
                    back.attachments.begin()->second.Content() == BlockPattern(size));
        EXPECT_FALSE(fs::exists(out + "/" + name + ".bin"));
        fs::remove(temp.path() + "/store/Inbox/" + name + ".msg");
        return std::pair{save.peakKilobytes, reattach.peakKilobytes};
    };
    const auto [smallSave, smallReattach] = roundTrip("small", 4096);
    const auto [bigSave, bigReattach] = roundTrip("big", kSize);
    RecordProperty("saveKilobytes", static_cast<int>(bigSave));
    RecordProperty("reattachKilobytes", static_cast<int>(bigReattach));
    const long allowed = static_cast<long>(kSize / 1024 / 2);
    if (kMemoryIsTheRuns) {
        EXPECT_LT(bigSave, smallSave + allowed);
        EXPECT_LT(bigReattach, smallReattach + allowed);
    }
}

} // namespace
