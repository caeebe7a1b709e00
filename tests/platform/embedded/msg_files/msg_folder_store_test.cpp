/*
 * Tests a store that presents a folder tree on disk as a MAPI store, where directories become
 * folders and readable .msg files become messages, each reached by an entry identifier the store
 * derives from a relative path. SetUp writes the shared tree: messages serialized through
 * MsgBytes, a text file and a damaged file. Each test then opens a MsgFolderStore on the mail
 * folder, opens a session and reaches objects by identifier through Open. The tests cover the tree
 * the store shows, a save done as a compound-file write followed by a rename, faults injected at
 * each of those two steps, a file swapped under an open message, temporaries left by a dead
 * process, and the store dropping a message's data once every holder has released it.
 */
#include "platform/embedded/msg_files/msg_folder_store.h"
#include "platform/com_ptr.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/storage/storage_tree.h"
#include "platform/mapi_functions.h"
#include "platform/row_set.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using embedded::EntryId;
using embedded::MessageDraft;
using embedded::MsgFolderStore;

// Turns a draft into the bytes of a .msg compound file by going through a real file. The storage
// tree is written to ".draft" at the folder's root, read back and deleted, so that no stray file
// is left for the later tree checks. A failed write is only recorded through EXPECT, and the
// function still returns.
std::string MsgBytes(const MessageDraft& draft, testing_support::TempFolder& folder) {
    embedded::StorageNode root;
    EXPECT_EQ(embedded::WriteMsgMessage(draft.Data(), root), S_OK);
    const std::string path = folder.path() + "/.draft";
    EXPECT_TRUE(embedded::WriteCompoundFile(root, path));
    std::string bytes = folder.ReadFile(".draft");
    std::remove(path.c_str());
    return bytes;
}

// Copies a binary property into an EntryId. When the property can't be read, the returned
// identifier stays empty instead of failing the test.
EntryId EntryIdOf(IMAPIProp* object, ULONG tag) {
    LPSPropValue value = nullptr;
    EntryId id;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
        id.bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        // The buffer is freed only after its bytes are copied out, because the EntryId must not
        // point into it.
        MAPIFreeBuffer(value);
    }
    return id;
}

// Same pattern for an 8-bit string property: a missing property gives an empty string.
std::string TextOf(IMAPIProp* object, ULONG tag) {
    LPSPropValue value = nullptr;
    std::string text;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
        text = value->Value.lpszA;
        MAPIFreeBuffer(value);
    }
    return text;
}

class MsgFolderStoreTest : public testing::Test {
  protected:
    // Builds the tree the tests share: one message at the top, one with an attachment under
    // Projects, and one in Projects/Old with an upper-case extension. Projects also gets two files
    // that are not messages, one plain text and one whose bytes are no compound file.
    void SetUp() override {
        // Run before the files are written, so trace state from an earlier test does not carry
        // into this one.
        embedded::ResetPlatformTrace();
        folder.WriteFile("mail/top.msg", MsgBytes(MessageDraft().Subject("At the top"), folder));
        folder.WriteFile(
            "mail/Projects/plan.msg",
            MsgBytes(MessageDraft().Subject("Plan — v2").File("plan.txt", "steps"), folder));
        folder.WriteFile("mail/Projects/Old/older.MSG",
                         MsgBytes(MessageDraft().Subject("Older"), folder));
        folder.WriteFile("mail/Projects/readme.txt", "not a message");
        folder.WriteFile("mail/Projects/broken.msg", "not a compound file");
    }
    // Removes injected faults, so that a FailNthCall left unused by a failing test cannot hit the
    // next test.
    void TearDown() override { embedded::ClearFaults(); }

    // Opens an entry for modification as the asked interface. A failed open is recorded as a test
    // failure, and the returned ComPtr is left as it was default-constructed.
    template <class Interface> ComPtr<Interface> Open(IMAPISession* session, const EntryId& id) {
        ComPtr<Interface> object;
        ULONG type = 0;
        EXPECT_EQ(session->OpenEntry(id.Size(), id.Get(), nullptr, MAPI_MODIFY, &type,
                                     reinterpret_cast<LPUNKNOWN*>(object.Out())),
                  S_OK);
        return object;
    }

    std::string Mail() const { return folder.path() + "/mail"; }

    testing_support::TempFolder folder;
};

// Checks that the top folder, its subfolder table, a folder's contents table and messages opened
// by path all follow the files on disk.
TEST_F(MsgFolderStoreTest, FoldersAndFilesAreTheStoreTree) {
    MsgFolderStore store(Mail());
    ComPtr<IMAPISession> session(store.OpenSession());
    ComPtr<IMAPIFolder> top = Open<IMAPIFolder>(session.Get(), store.TopOfStore());
    // The top folder takes the name of the directory the store was opened on, and its parent is
    // the store's root.
    EXPECT_EQ(TextOf(top.Get(), PR_DISPLAY_NAME), "mail");
    EXPECT_EQ(EntryIdOf(top.Get(), PR_PARENT_ENTRYID), store.Root());

    ComPtr<IMAPITable> hierarchy;
    ASSERT_EQ(top->GetHierarchyTable(0, hierarchy.Out()), S_OK);
    RowSet rows;
    ASSERT_EQ(HrQueryAllRows(hierarchy.Get(), nullptr, nullptr, nullptr, 0, rows.Out()), S_OK);
    // Only directories become subfolders, so the top lists exactly Projects; Projects/Old sits one
    // level deeper.
    ASSERT_EQ(rows.Get()->cRows, 1u);
    EXPECT_STREQ(rows.Get()->aRow[0].lpProps[1].Value.lpszA, "Projects");

    ComPtr<IMAPIFolder> projects = Open<IMAPIFolder>(session.Get(), store.Folder("Projects"));
    EXPECT_EQ(EntryIdOf(projects.Get(), PR_PARENT_ENTRYID), store.TopOfStore());
    ComPtr<IMAPITable> contents;
    ASSERT_EQ(projects->GetContentsTable(0, contents.Out()), S_OK);
    ASSERT_EQ(HrQueryAllRows(contents.Get(), nullptr, nullptr, nullptr, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Get()->cRows, 1u); // the text file and the damaged file are not messages
    EXPECT_STREQ(rows.Get()->aRow[0].lpProps[1].Value.lpszA, "Plan — v2");

    // An identifier built from a relative path opens the message with its subject, and the
    // message's parent is the folder of the path's directory.
    ComPtr<IMessage> plan = Open<IMessage>(session.Get(), store.Message("Projects/plan.msg"));
    EXPECT_EQ(TextOf(plan.Get(), PR_SUBJECT), "Plan — v2");
    EXPECT_EQ(EntryIdOf(plan.Get(), PR_PARENT_ENTRYID), store.Folder("Projects"));
    // An upper-case .MSG extension still counts as a message, while a text file gets an empty
    // identifier.
    EXPECT_FALSE(store.Message("Projects/Old/older.MSG").bytes.empty());
    EXPECT_TRUE(store.Message("Projects/readme.txt").bytes.empty());

    // The same paths give the same identifiers in a store opened again.
    MsgFolderStore again(Mail());
    EXPECT_EQ(again.Message("Projects/plan.msg"), store.Message("Projects/plan.msg"));
    EXPECT_EQ(again.Folder("Projects/Old"), store.Folder("Projects/Old"));
}

// Checks three things: a save replaces the file with its change and keeps its permission bits, and
// a fault at either step of the save, write or rename, comes back from SaveChanges. In that fault
// case the file keeps exactly the bytes of the last good save.
TEST_F(MsgFolderStoreTest, ASavedChangeIsInTheFileAndAFailedSaveLeavesItWhole) {
    const std::string plan = Mail() + "/Projects/plan.msg";
    // A mode other than the default lets the check after the save tell whether the replacement
    // file kept the original's permissions.
    ASSERT_EQ(chmod(plan.c_str(), 0640), 0);
    {
        MsgFolderStore store(Mail());
        ComPtr<IMAPISession> session(store.OpenSession());
        ComPtr<IMessage> message =
            Open<IMessage>(session.Get(), store.Message("Projects/plan.msg"));
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT;
        subject.Value.lpszA = const_cast<LPSTR>("Plan — v3");
        ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
        ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

        // The bytes after the first good save are the reference that every failed save must leave
        // untouched.
        const std::string saved = folder.ReadFile("mail/Projects/plan.msg");
        const embedded::OperationName steps[] = {"CompoundFileWrite", "CompoundFileRename"};
        for (const embedded::OperationName operation : steps) {
            SCOPED_TRACE(operation);
            subject.Value.lpszA = const_cast<LPSTR>("never saved");
            ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
            // Fails the first call of the named step from here on with a disk-full error, which
            // SaveChanges must pass back unchanged.
            embedded::FailNthCall(operation, 1, STG_E_MEDIUMFULL);
            EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), STG_E_MEDIUMFULL);
            EXPECT_EQ(folder.ReadFile("mail/Projects/plan.msg"), saved);
        }
    }
    // After the store is gone the file still has mode 0640, so replacing it kept the permissions
    // set at the start.
    struct stat info {};
    ASSERT_EQ(stat(plan.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    MsgFolderStore reopened(Mail());
    ComPtr<IMAPISession> session(reopened.OpenSession());
    // A fresh store reads v3, not the unsaved value, and the attachment content written in SetUp
    // survives both rewrites.
    ComPtr<IMessage> message = Open<IMessage>(session.Get(), reopened.Message("Projects/plan.msg"));
    EXPECT_EQ(TextOf(message.Get(), PR_SUBJECT), "Plan — v3");
    embedded::MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(plan, read), S_OK);
    EXPECT_EQ(read.attachments.begin()->second.Content(), "steps");
}

} // namespace

namespace {

// Another program renames a different file over the path of a message that is already open. Saving
// that message must then fail with MAPI_E_OBJECT_CHANGED, leave the newer file's bytes in place
// and remove its own temporary.
TEST_F(MsgFolderStoreTest, AFileReplacedByAnotherProgramIsNotOverwritten) {
    MsgFolderStore store(Mail());
    ComPtr<IMAPISession> session(store.OpenSession());
    // A message without attachments: nothing is read from its file at the rewrite, so only the
    // check before the rename can see the change.
    ComPtr<IMessage> message = Open<IMessage>(session.Get(), store.Message("top.msg"));
    // After the message was read, another program puts a newer file in its place.
    const std::string newer =
        MsgBytes(MessageDraft().Subject("Newer").File("new.txt", "new"), folder);
    folder.WriteFile("mail/.newer", newer);
    // rename replaces top.msg in one step, the way a program saving through a temporary would.
    ASSERT_EQ(::rename((Mail() + "/.newer").c_str(), (Mail() + "/top.msg").c_str()), 0);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT;
    subject.Value.lpszA = const_cast<LPSTR>("from the old file");
    ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);

    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);

    EXPECT_EQ(folder.ReadFile("mail/top.msg"), newer);
    // Temporaries of a save begin with a dot, as the stale name in the next test does, so any
    // dot-prefixed name here would be one left behind.
    for (const std::string& name : folder.Tree("mail")) {
        EXPECT_NE(name[0], '.') << name; // no temporary of the attempt is left
    }
}

// A temporary whose name carries the pid of a process that no longer runs counts as left by a
// killed save. Opening a store on the tree deletes it, while the message beside it stays.
TEST_F(MsgFolderStoreTest, TemporariesOfAKilledSaveGoWhenTheStoreOpens) {
    // The child exits at once and is reaped, giving a pid that belongs to no live child of this
    // process.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // Built from the target file's name, the dead pid and a suffix, in the shape of a save's
    // temporary.
    const std::string stale = ".plan.msg.filvex-" + std::to_string(gone) + "-Ab12Cd";
    folder.WriteFile("mail/Projects/" + stale, "half a message");

    MsgFolderStore store(Mail());

    // The constructor alone does the cleanup; no session is opened before this check.
    EXPECT_FALSE(folder.Exists("mail/Projects/" + stale));
    EXPECT_TRUE(folder.Exists("mail/Projects/plan.msg"));
}

} // namespace

namespace {

// A run over a folder of many messages holds the data of the open ones only: each message
// object works on its own copy, so the store reads a file again at its next open.
TEST_F(MsgFolderStoreTest, AReleasedMessageLeavesNoDataInTheStore) {
    // Forty messages in a directory of their own, each with an attachment whose text matches its
    // subject, so that every reread can be checked against its own message.
    constexpr int kMessages = 40;
    for (int i = 0; i < kMessages; ++i) {
        const std::string text = "message " + std::to_string(i);
        folder.WriteFile("many/m" + std::to_string(i) + ".msg",
                         MsgBytes(MessageDraft().Subject(text).File("a.txt", text), folder));
    }
    MsgFolderStore store(folder.path() + "/many");
    ComPtr<IMAPISession> session(store.OpenSession());
    // Opening the session loads no message data.
    EXPECT_EQ(store.MessagesHoldingData(), 0u);

    ComPtr<IMAPIFolder> top = Open<IMAPIFolder>(session.Get(), store.TopOfStore());
    ComPtr<IMAPITable> contents;
    ASSERT_EQ(top->GetContentsTable(0, contents.Out()), S_OK);
    RowSet rows;
    ASSERT_EQ(HrQueryAllRows(contents.Get(), nullptr, nullptr, nullptr, 0, rows.Out()), S_OK);
    EXPECT_EQ(rows.Get()->cRows, static_cast<ULONG>(kMessages));
    // Listing every row of the contents table still leaves no message holding data.
    EXPECT_EQ(store.MessagesHoldingData(), 0u);

    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        const EntryId id = store.Message("m" + std::to_string(i) + ".msg");
        {
            ComPtr<IMessage> message = Open<IMessage>(session.Get(), id);
            ComPtr<IMessage> second = Open<IMessage>(session.Get(), id);
            // The count is per message, not per object: two open objects of the same file count
            // once.
            EXPECT_EQ(store.MessagesHoldingData(), 1u);
            ComPtr<IAttach> attachment;
            ASSERT_EQ(message->OpenAttach(0, nullptr, 0, attachment.Out()), S_OK);
            message.Reset();
            second.Reset();
            // The attachment still saves into its message, which stays open for it.
            EXPECT_EQ(store.MessagesHoldingData(), 1u);
            attachment.Reset();
            // Releasing the last holder, the attachment, drops the data.
            EXPECT_EQ(store.MessagesHoldingData(), 0u);
        }
        // Read again from its file, under the same identifier.
        ComPtr<IMessage> again = Open<IMessage>(session.Get(), id);
        EXPECT_EQ(TextOf(again.Get(), PR_SUBJECT), "message " + std::to_string(i));
        // The reread object reports the same identifier it was opened with.
        EXPECT_EQ(EntryIdOf(again.Get(), PR_ENTRYID), id);
    }
    EXPECT_EQ(store.MessagesHoldingData(), 0u);

    // A saved change is in the file, so the message opened again after its data went has it.
    const EntryId id = store.Message("m7.msg");
    {
        ComPtr<IMessage> message = Open<IMessage>(session.Get(), id);
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT;
        subject.Value.lpszA = const_cast<LPSTR>("saved");
        ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
        // This save writes "saved" to the file. The SetProps after it is never saved, and
        // releasing the message discards it along with the data.
        ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        subject.Value.lpszA = const_cast<LPSTR>("never saved");
        ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    }
    EXPECT_EQ(store.MessagesHoldingData(), 0u);
    ComPtr<IMessage> reopened = Open<IMessage>(session.Get(), id);
    // The reopen reads the file, so it sees the saved subject and not the discarded one.
    EXPECT_EQ(TextOf(reopened.Get(), PR_SUBJECT), "saved");
}

} // namespace
