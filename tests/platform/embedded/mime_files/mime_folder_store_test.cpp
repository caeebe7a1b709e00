#include "platform/embedded/mime_files/mime_folder_store.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/row_set.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using embedded::EntryId;
using embedded::MimeFolderStore;

std::string Message(const std::string& subject, const std::string& attachment = "") {
    std::string text = "From: Ann <ann@example.com>\nSubject: " + subject + "\n";
    if (attachment.empty()) {
        return text + "\nbody\n";
    }
    return text +
           "Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: text/plain\n\n"
           "body\n--z\nContent-Type: text/plain; name=\"" +
           attachment + "\"\n\ncontent of " + attachment + "\n--z--\n";
}

std::string TextOf(IMAPIProp* object, ULONG tag) {
    LPSPropValue value = nullptr;
    std::string text;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
        text = value->Value.lpszA;
        MAPIFreeBuffer(value);
    }
    return text;
}

EntryId EntryIdOf(IMAPIProp* object, ULONG tag) {
    LPSPropValue value = nullptr;
    EntryId id;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
        id.bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        MAPIFreeBuffer(value);
    }
    return id;
}

class MimeFolderStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // A Maildir with a Maildir++ subfolder, a Thunderbird folder of mbox files with a
        // subfolder, and a folder of .eml files.
        folder.WriteFile("mail/Maildir/cur/1700000000.1.host:2,S", Message("seen", "a.txt"));
        folder.WriteFile("mail/Maildir/new/1700000001.2.host", Message("new"));
        folder.WriteFile("mail/Maildir/tmp/1700000002.3.host", Message("being delivered"));
        folder.WriteFile("mail/Maildir/.Work.Projects/cur/1700000003.4.host:2,",
                         Message("project", "plan.txt"));
        folder.WriteFile("mail/Local/Inbox", "From a\n" + Message("one") + "\nFrom b\n" +
                                                 Message("two", "b.txt") + "\n");
        folder.WriteFile("mail/Local/Inbox.msf", "// index, no mbox");
        folder.WriteFile("mail/Local/Inbox.sbd/Archive.mbox", "From c\n" + Message("archived"));
        folder.WriteFile("mail/Saved/letter.eml", Message("letter", "c.txt"));
        folder.WriteFile("mail/Saved/notes.txt", "not mail");
    }

    template <class Interface> ComPtr<Interface> Open(IMAPISession* session, const EntryId& id) {
        ComPtr<Interface> object;
        ULONG type = 0;
        EXPECT_EQ(session->OpenEntry(id.Size(), id.Get(), nullptr, MAPI_BEST_ACCESS, &type,
                                     reinterpret_cast<LPUNKNOWN*>(object.Out())),
                  S_OK);
        return object;
    }

    std::vector<std::string> NamesAt(const MimeFolderStore& store, const std::string& relative,
                                     bool recursive) {
        std::vector<std::string> names;
        for (const auto& found : store.MessagesAt(relative, recursive)) {
            names.push_back(found.name);
        }
        return names;
    }

    std::string Mail() const { return folder.path() + "/mail"; }

    testing_support::TempFolder folder;
};

TEST_F(MimeFolderStoreTest, MessagesAreFoundByThePathsThatHoldThem) {
    MimeFolderStore store(Mail());
    struct Case {
        const char* path;
        bool recursive;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"Maildir", false, {"Maildir/cur/1700000000.1.host:2,S", "Maildir/new/1700000001.2.host"}},
        {"Maildir",
         true,
         {"Maildir/.Work.Projects/cur/1700000003.4.host:2,", "Maildir/cur/1700000000.1.host:2,S",
          "Maildir/new/1700000001.2.host"}},
        {"Local/Inbox", false, {"Local/Inbox#1", "Local/Inbox#2"}},
        {"Local", false, {"Local/Inbox#1", "Local/Inbox#2"}},
        {"Local", true, {"Local/Inbox#1", "Local/Inbox#2", "Local/Inbox.sbd/Archive.mbox#1"}},
        {"Saved/letter.eml", false, {"Saved/letter.eml"}},
        {"Saved/notes.txt", false, {}},
        {"", false, {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(NamesAt(store, test.path, test.recursive), test.names)
            << test.path << (test.recursive ? ", recursive" : "");
    }
    EXPECT_EQ(NamesAt(store, "", true).size(), 7u);
}

TEST_F(MimeFolderStoreTest, TheMailFoldersAreTheFoldersMboxFilesAndMaildirSubfolders) {
    MimeFolderStore store(Mail());
    ComPtr<IMAPISession> session(store.OpenSession());
    struct Case {
        const char* folder;
        const char* message;
        const char* subject;
    };
    const std::vector<Case> cases = {
        {"Maildir", "Maildir/cur/1700000000.1.host:2,S", "seen"},
        {"Maildir/Work/Projects", "Maildir/.Work.Projects/cur/1700000003.4.host:2,", "project"},
        {"Local/Inbox", "Local/Inbox#2", "two"},
        {"Local/Inbox/Archive", "Local/Inbox.sbd/Archive.mbox#1", "archived"},
        {"Saved", "Saved/letter.eml", "letter"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const EntryId folderId = store.Folder(test.folder);
        ASSERT_FALSE(folderId.bytes.empty()) << test.folder;
        const std::string name = test.message;
        const auto found = store.MessagesAt(name.substr(0, name.rfind('#')), false);
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const auto& m) { return m.name == test.message; });
        ASSERT_NE(it, found.end());
        ComPtr<IMessage> message = Open<IMessage>(session.Get(), it->id);
        ASSERT_TRUE(message);
        EXPECT_EQ(TextOf(message.Get(), PR_SUBJECT), test.subject);
        EXPECT_EQ(TextOf(message.Get(), PR_SENDER_NAME), "Ann");
        EXPECT_EQ(EntryIdOf(message.Get(), PR_PARENT_ENTRYID), folderId);
    }
    EXPECT_TRUE(store.Folder("Maildir/tmp").bytes.empty());
    EXPECT_TRUE(store.Folder("Maildir/cur").bytes.empty());
    EXPECT_TRUE(store.Folder("Local/Inbox.sbd").bytes.empty());
}

TEST_F(MimeFolderStoreTest, AMessageIsReadOnly) {
    const std::string before = folder.ReadFile("mail/Saved/letter.eml");
    MimeFolderStore store(Mail());
    ComPtr<IMAPISession> session(store.OpenSession());
    ComPtr<IMessage> message =
        Open<IMessage>(session.Get(), store.MessagesAt("Saved/letter.eml", false).at(0).id);
    ASSERT_TRUE(message);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(message->GetAttachmentTable(0, table.Out()), S_OK);
    RowSet rows;
    ASSERT_EQ(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    EXPECT_EQ(message->SaveChanges(0), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(folder.ReadFile("mail/Saved/letter.eml"), before);
}

// What a killed rewrite left in a Maildir's "tmp" goes when the folder is opened, and only that:
// a file of the name a rewrite here gives, of a process that is gone, untouched for 36 hours.
TEST_F(MimeFolderStoreTest, OnlyAKilledRewritesOldFileLeavesTheMaildirsTmp) {
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string gone = std::to_string(child);
    const std::string living = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"1700000000.M12P" + gone + "Q1." + host, true, false},
        {"1700000000.M12P" + gone + "Q2." + host, false, true},
        {"1700000000.M12P" + living + "Q3." + host, true, true},
        {"1700000000.M12P" + gone + "." + host, true, true},
        {"1700000000.M12P" + gone + "Q4.elsewhere", true, true},
        {"1700000000.M12P" + gone + "Q5." + host + ":2,S", true, true},
    };
    const std::string tmp = Mail() + "/Maildir/tmp/";
    for (const Case& test : cases) {
        folder.WriteFile("mail/Maildir/tmp/" + test.name, "left over");
        if (test.old) {
            const timespec times[2] = {{std::time(nullptr) - 37 * 3600, 0},
                                       {std::time(nullptr) - 37 * 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (tmp + test.name).c_str(), times, 0), 0);
        }
    }
    MimeFolderStore store(Mail());
    for (const Case& test : cases) {
        EXPECT_EQ(::access((tmp + test.name).c_str(), F_OK) == 0, test.stays) << test.name;
    }
    EXPECT_EQ(::access((tmp + "1700000002.3.host").c_str(), F_OK), 0) << "another writer's file";
}

} // namespace
