// Two runs of filvex at once over one store, or over two stores into one target folder, and a run
// that overwrites into its own store's folder: no attachment is ever lost, and no message file
// is ever replaced by a saved file.
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;
using embedded::MessageDraft;

constexpr int kRounds = 20;
constexpr int kMessages = 6;
const char* const kNames[] = {"report.pdf", "notes.txt", "data.bin"};

class ConcurrentSaveTest : public cli_testing::CliTest {
  protected:
    // The bytes of each attachment of each message, by the message's path below the store.
    using Originals = std::map<std::string, std::set<std::string>>;

    // Messages whose attachments share their names with those of every other message (and of
    // the other store), so that runs choose the same names at the same time.
    Originals WriteStore(const std::string& store) {
        Originals originals;
        fs::remove_all(temp.path() + "/" + store);
        fs::create_directories(temp.path() + "/" + store + "/Inbox");
        for (int m = 0; m < kMessages; ++m) {
            const std::string relative = "Inbox/m" + std::to_string(m) + ".msg";
            MessageDraft draft = MessageDraft().Subject("Message " + std::to_string(m));
            for (const char* name : kNames) {
                const std::string bytes = store + "/" + relative + "/" + name + "/" +
                                          std::string(static_cast<std::size_t>(200 + 37 * m), 'x');
                draft.File(name, bytes);
                originals[relative].insert(bytes);
            }
            embedded::MessageData data = draft.Data();
            EXPECT_EQ(embedded::SaveMsgFile(data, temp.path() + "/" + store + "/" + relative),
                      S_OK);
        }
        return originals;
    }

    // Both commands at once, each in its store folder; their exit statuses.
    std::vector<int> RunTogether(const std::vector<std::pair<std::string, std::string>>& runs) {
        std::string command = "(";
        int index = 0;
        for (const auto& [store, arguments] : runs) {
            command += " (cd '" + temp.path() + "/" + store + "' && '" FILVEX_CLI "' " + arguments +
                       " >'" + temp.path() + "/out" + std::to_string(index) +
                       "' 2>&1 </dev/null; echo $? >'" + temp.path() + "/status" +
                       std::to_string(index) + "') &";
            ++index;
        }
        command += " wait )";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::vector<int> statuses;
        for (int i = 0; i < index; ++i) {
            statuses.push_back(std::stoi(temp.ReadFile("status" + std::to_string(i))));
        }
        return statuses;
    }

    static std::string NativeOfLink(const std::string& link) {
        std::string native = link.rfind("Z:", 0) == 0 ? link.substr(2) : link;
        std::replace(native.begin(), native.end(), '\\', '/');
        return native;
    }

    // Every attachment is in its message still, or on disk byte for byte under the name its
    // link gives; a link never leads to bytes that are not its message's.
    void ExpectNothingLost(const std::string& store, const Originals& originals) {
        for (const auto& [relative, contents] : originals) {
            SCOPED_TRACE(store + "/" + relative);
            embedded::MessageData message;
            ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/" + store + "/" + relative, message),
                      S_OK);
            std::set<std::string> found;
            for (const auto& [number, attachment] : message.attachments) {
                if (attachment.Method() == 1) {
                    found.insert(attachment.Content());
                    continue;
                }
                const std::string link = attachment.Text(PR_ATTACH_LONG_PATHNAME).value_or("");
                const std::string native = NativeOfLink(link);
                ASSERT_TRUE(fs::is_regular_file(native)) << link;
                const std::string bytes = temp.ReadFile(fs::relative(native, temp.path()).string());
                EXPECT_EQ(contents.count(bytes), 1u) << link << " leads to other bytes";
                found.insert(bytes);
            }
            for (const std::string& bytes : contents) {
                EXPECT_EQ(found.count(bytes), 1u) << "lost: " << bytes.substr(0, 40);
            }
        }
    }

    std::string SaveInto(const std::string& folder) const {
        return "save --folder '" + temp.path() + "/" + folder +
               "' --remove --links --no-zip --no-unzip --no-overwrite --yes Inbox";
    }
};

TEST_F(ConcurrentSaveTest, TwoSavesOfOneStoreLoseNoAttachment) {
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Originals originals = WriteStore("store");
        fs::remove_all(temp.path() + "/target");

        const std::vector<int> statuses =
            RunTogether({{"store", SaveInto("target")}, {"store", SaveInto("target")}});

        // A run that met a message the other had just rewritten stops at it (1).
        for (int status : statuses) {
            EXPECT_TRUE(status == 0 || status == 1)
                << status << temp.ReadFile("out0") << temp.ReadFile("out1");
        }
        ExpectNothingLost("store", originals);
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(ConcurrentSaveTest, TwoStoresSavedIntoOneFolderLoseNoAttachment) {
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Originals first = WriteStore("store");
        const Originals second = WriteStore("store2");
        fs::remove_all(temp.path() + "/target");

        const std::vector<int> statuses =
            RunTogether({{"store", SaveInto("target")}, {"store2", SaveInto("target")}});

        for (int status : statuses) {
            EXPECT_EQ(status, 0) << temp.ReadFile("out0") << temp.ReadFile("out1");
        }
        ExpectNothingLost("store", first);
        ExpectNothingLost("store2", second);
        // Every one of the 36 attachments has a file of its own.
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(temp.path() + "/target")) {
            files += entry.path().filename().string()[0] != '.' ? 1 : 0;
        }
        EXPECT_EQ(files, 2u * kMessages * std::size(kNames));
        if (HasFailure()) {
            break;
        }
    }
}

// Saving into the store's own folder with overwriting on: an attachment named like a message
// file of the store (another one, or the one being saved) takes the next counter and never
// replaces the message.
TEST_F(ConcurrentSaveTest, OverwritingIntoTheStoreFolderNeverReplacesAMessageFile) {
    WriteMessage("Inbox/a.msg", MessageDraft()
                                    .Subject("Carrier")
                                    .File("a.msg", "not a message: a")
                                    .File("b.msg", "not a message: b")
                                    .File("notes.txt", "new notes"));
    WriteMessage("Inbox/b.msg", MessageDraft().Subject("Bystander").File("x.txt", "x"));
    temp.WriteFile("store/Inbox/notes.txt", "old notes");
    const std::string carrier = temp.ReadFile("store/Inbox/a.msg");
    const std::string bystander = temp.ReadFile("store/Inbox/b.msg");

    RunResult run = Filvex("save --folder '" + temp.path() +
                           "/store/Inbox' --overwrite --no-zip --no-unzip --yes Inbox/a.msg");

    EXPECT_EQ(run.status, 0) << run.err;
    // Compared whole, not shown: a message file's bytes say nothing to a reader.
    EXPECT_TRUE(temp.ReadFile("store/Inbox/a.msg") == carrier) << "the saved message was replaced";
    EXPECT_TRUE(temp.ReadFile("store/Inbox/b.msg") == bystander) << "another message was replaced";
    EXPECT_EQ(temp.ReadFile("store/Inbox/a - 1.msg"), "not a message: a");
    EXPECT_EQ(temp.ReadFile("store/Inbox/b - 1.msg"), "not a message: b");
    // A file that is no message of the store is replaced, as the user asked.
    EXPECT_EQ(temp.ReadFile("store/Inbox/notes.txt"), "new notes");
}

} // namespace
