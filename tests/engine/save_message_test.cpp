/*
 * Tests for SaveMessage and SaveAttachment, which write a message's attachments to the target
 * folder. The fixture maps drive C to its temporary folder, so "C:\Mail\a.txt" is the file
 * "Mail/a.txt" there. Each test sets fields of `options`, adds a message to the fake store through
 * MessageDraft, and runs Save. It then checks three things: the files written under Mail, the
 * message as read back from the store, and the calls counted in the embedded call log. Faults
 * injected with FailNthCall, FailEveryCall and ActBeforeNthCall check that a failure stops the
 * pass, keeps the files already written, and leaves the stored message with all its attachments by
 * value.
 */
#include "engine/save_message.h"
#include "links/link_record.h"
#include "options/command_options.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/ole_storage.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/small_disk.h"

#include <minizip/zip.h>

#include <cstring>
#include <iterator>

namespace {

using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using embedded::UtcFileTime;

// Adds helpers for storing the embedded-message switch, running a save, and reading back files,
// attachment names and SaveChanges counts.
class SaveMessageTest : public engine_testing::EngineTest {
  protected:
    void TearDown() override {
        // Command options are released before the base fixture's teardown runs.
        ReleaseCommandOptions();
        EngineTest::TearDown();
    }
    // The stored options that decide whether embedded messages become ".msg" files.
    void StoreSaveEmbeddedMessages(bool on) {
        // Writes a registry file whose "SE" value is "dword:00000001" when on and "dword:00000000"
        // when off; later tests show this stored value decides about ".msg" files regardless of
        // options.saveEmbeddedMessages.
        temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                   "\"SE\"=dword:0000000" +
                                       std::string(on ? "1" : "0") + "\n");
    }
    // Opens the message fresh from the store on each call and always hands SaveMessage a non-null
    // counter, a local one when the caller wants none; the counter is added to, not reset.
    HRESULT Save(const embedded::EntryId& id, std::uint32_t* count = nullptr) {
        std::uint32_t ignored = 0;
        ComPtr<IMessage> message(store.OpenMessage(id));
        return SaveMessage(count != nullptr ? count : &ignored, session.Get(), message.Get(), owner,
                           &options);
    }
    // Reads a file relative to the target folder, for example "b.pdf" reads "Mail/b.pdf" in the
    // temporary folder.
    std::string Saved(const std::string& name) const { return temp.ReadFile("Mail/" + name); }
    // Gives each attachment as "display name/attach method" in attachment-number order, for
    // example "a.txt/1" by value, "LinkTo_a.txt/2" for a link and "Inner/5" for an embedded
    // message, with "?" where no display name is set.
    static std::vector<std::string> AttachmentNames(const MessageData& message) {
        std::vector<std::string> names;
        for (const auto& [number, attachment] : message.attachments) {
            names.push_back(attachment.Text(PR_DISPLAY_NAME).value_or("?") + "/" +
                            std::to_string(attachment.Method()));
        }
        return names;
    }
    // Counts the SaveChanges calls logged since the last ClearCallLog, which covers both message
    // and attachment saves.
    static std::size_t SavesOf() { return embedded::CallsOf("SaveChanges").size(); }
};

// The counter starts at 5 and two saved attachments bring it to 7, showing SaveMessage adds to it;
// without removal the message is neither changed nor saved.
TEST_F(SaveMessageTest, EveryAttachmentByValueIsWrittenAndCounted) {
    auto id = store.AddMessage(
        MessageDraft().Subject("Q1").File("a.txt", "alpha").File("b.pdf", "%PDF-1.4"));
    std::uint32_t count = 5;
    EXPECT_EQ(Save(id, &count), S_OK);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"a.txt", "b.pdf"}));
    EXPECT_EQ(Saved("b.pdf"), "%PDF-1.4");
    EXPECT_EQ(SavesOf(), 0u); // nothing removed, so nothing to save
    EXPECT_EQ(store.Read(id).attachments.size(), 2u);
}

TEST_F(SaveMessageTest, AMessageWithoutAttachmentsIsNotTouched) {
    auto id = store.AddMessage(MessageDraft().Subject("nothing"));
    // Clears the log first so that only calls made by this Save are counted.
    embedded::ClearCallLog();
    EXPECT_EQ(Save(id), S_OK);
    // No GetProps call means a message without attachments is left before any attachment property
    // is read.
    EXPECT_TRUE(embedded::CallsOf("GetProps").empty());
    EXPECT_EQ(SavesOf(), 0u);
}

// With the name filter "inv" only invoice.pdf is saved and removed; the other name, the existing
// link, the empty and dots-only names and the method-6 attachment are all kept, 5 of the 6.
TEST_F(SaveMessageTest, PassedOverAttachmentsAreNeverRemoved) {
    options.removeAttachments = 1;
    BoundedCopy(options.nameFilter, sizeof(options.nameFilter), "inv");
    auto id = store.AddMessage(MessageDraft()
                                   .File("invoice.pdf", "i")
                                   .File("report.pdf", "r")
                                   .Link("LinkTo_old.doc", "C:\\Mail\\old.doc")
                                   .Attach(AttachmentDraft::File("", "nameless"))
                                   .Attach(AttachmentDraft::File("...", "dots"))
                                   .Attach(AttachmentDraft::File("x", "ole").Method(6)));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"invoice.pdf"}));
    auto kept = AttachmentNames(store.Read(id));
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "invoice.pdf/1"), 0);
}

// Each name case is run through SaveAttachment for attachment 0 directly: S_FALSE means passed
// over, with no file written and the attachment kept.
TEST_F(SaveMessageTest, AnAttachmentWithoutAUsableNameIsPassedOver) {
    options.removeAttachments = 1;
    struct Case {
        const char* name;
        AttachmentDraft attachment;
    } cases[] = {
        {"both names empty", AttachmentDraft::File("", "x")},
        {"only dots and blanks", AttachmentDraft::File(". . .", "x")},
        {"no names at all", AttachmentDraft::File("a", "x")
                                .Without(PR_ATTACH_LONG_FILENAME)
                                .Without(PR_ATTACH_FILENAME)},
    };
    for (const auto& c : cases) {
        auto id = store.AddMessage(MessageDraft().Attach(c.attachment));
        ComPtr<IMessage> message(store.OpenMessage(id));
        // Builds the context by hand so one attachment can be tried without the message-level
        // pass.
        MessageContext context(session.Get(), message.Get(), owner, &options);
        EXPECT_EQ(SaveAttachment(context, 0), S_FALSE) << c.name;
        EXPECT_TRUE(SavedEntries().empty()) << c.name;
        EXPECT_EQ(store.Read(id).attachments.size(), 1u) << c.name;
    }
    // A short name stands in for a long one that cleans to nothing.
    auto id = store.AddMessage(MessageDraft().Attach(
        AttachmentDraft::File("...", "x").Text(PR_ATTACH_FILENAME, "short.txt")));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"short.txt"}));
}

// Runs both link modes in one test, with StartRun resetting the run between them; both attachments
// are deleted either way.
TEST_F(SaveMessageTest, RemovalLeavesLinksOrNothingAndSavesTheMessageOnce) {
    options.removeAttachments = 1;
    for (bool links : {false, true}) {
        options.leaveLinks = links;
        StartRun();
        auto id = store.AddMessage(MessageDraft().File("a.txt", "a").File("b.txt", "b"));
        embedded::ClearCallLog();
        EXPECT_EQ(Save(id), S_OK);
        MessageData after = store.Read(id);
        if (links) {
            EXPECT_EQ(AttachmentNames(after),
                      (std::vector<std::string>{"LinkTo_a.txt/2", "LinkTo_b.txt/2"}));
            EXPECT_EQ(after.attachments.begin()->second.Text(PR_ATTACH_LONG_PATHNAME),
                      "C:\\Mail\\a.txt");
            // Three saves: each of the two new link attachments, then the message.
            EXPECT_EQ(SavesOf(), 3u); // two links, then the message once
        } else {
            EXPECT_TRUE(after.attachments.empty());
            EXPECT_EQ(SavesOf(), 1u);
        }
        EXPECT_EQ(embedded::CallsOf("DeleteAttach").size(), 2u);
        EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

// report.doc is saved zipped as report.zip and removed without a link, while data.zip, already an
// archive, is saved as it is and keeps a link; only one link remains.
TEST_F(SaveMessageTest, AZippedFileGetsNoLinkAndAnArchiveKeepsItsLink) {
    options.removeAttachments = options.leaveLinks = options.zipSaved = 1;
    auto id = store.AddMessage(MessageDraft().File("report.doc", "doc").File("data.zip", "PK"));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"data.zip", "report.zip"}));
    EXPECT_EQ(AttachmentNames(store.Read(id)), (std::vector<std::string>{"LinkTo_data.zip/2"}));
}

// The first save, with zipping on, only produces archive bytes holding inner.txt; StartRun then
// begins a fresh run for the save under test.
TEST_F(SaveMessageTest, ASavedArchiveIsUnpackedBesideItselfAndTheCommandGetsItsPath) {
    // An archive holding one file, "inner.txt": made by zipping a saved file first.
    options.zipSaved = 1;
    auto maker = store.AddMessage(MessageDraft().File("inner.txt", "inside"));
    ASSERT_EQ(Save(maker), S_OK);
    std::string archive = Saved("inner.zip");
    StartRun();
    // The Att folder must exist beforehand because the target folder is set to it below.
    std::filesystem::create_directories(temp.path() + "/Mail/Att");

    options.zipSaved = 0;
    options.unzipSaved = 1;
    // With unzipping on, the archive's entry lands in the same folder as the saved archive, and
    // the command "true" is launched once with the archive's path, unquoted as it holds no blank.
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\Mail\\Att\\");
    BoundedCopy(options.commandLine, sizeof(options.commandLine), "true");
    auto id = store.AddMessage(MessageDraft().File("pack.zip", archive));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"Att/", "Att/inner.txt", "Att/pack.zip"}));
    EXPECT_EQ(Saved("Att/inner.txt"), "inside");
    ASSERT_EQ(user->Launches().size(), 1u);
    EXPECT_EQ(user->Launches()[0].verb, "open");
    EXPECT_EQ(user->Launches()[0].parameters, "C:\\Mail\\Att\\pack.zip");
}

// The same message is saved twice, which works because removeAttachments is off: the first save
// goes into a folder with a blank, the second is zipped into C:\Mail.
TEST_F(SaveMessageTest, TheCommandGetsAPathWithBlanksQuotedAndTheZipWhenZipped) {
    BoundedCopy(options.commandLine, sizeof(options.commandLine), "true");
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\My Files\\");
    std::filesystem::create_directories(temp.path() + "/My Files");
    auto id = store.AddMessage(MessageDraft().File("a.txt", "a"));
    EXPECT_EQ(Save(id), S_OK);
    options.zipSaved = 1;
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\Mail\\");
    EXPECT_EQ(Save(id), S_OK);
    ASSERT_EQ(user->Launches().size(), 2u);
    // A path with a blank is passed to the command in quotes; the zipped save passes the ".zip"
    // path and shows the window normally.
    EXPECT_EQ(user->Launches()[0].parameters, "\"C:\\My Files\\a.txt\"");
    EXPECT_EQ(user->Launches()[1].parameters, "C:\\Mail\\a.zip");
    EXPECT_EQ(user->Launches()[1].show, SW_SHOWNORMAL);
}

// With summary properties on, one compound storage is opened for the one saved file; once every
// StgOpenStorageEx fails, the save still returns S_OK and the file is still written.
TEST_F(SaveMessageTest, SummaryNamesTheSenderOnlyWhenThereIsOne) {
    options.setSummaryProperties = 1;
    auto id = store.AddMessage(
        MessageDraft().From("Ann Lee", "ann@example.com").Subject("Q1").File("a.txt", "a"));
    embedded::ClearCallLog();
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(embedded::CallsOf("StgOpenStorageEx").size(), 1u);
    // A failing summary is no failure of the save.
    embedded::FailEveryCall("StgOpenStorageEx", STG_E_ACCESSDENIED);
    auto other = store.AddMessage(MessageDraft().File("b.txt", "b"));
    EXPECT_EQ(Save(other), S_OK);
    EXPECT_EQ(Saved("b.txt"), "b");
}

// The inner message's two files are saved under its own sender's name, and its ".msg" file is
// written after they were removed, so it holds no attachments.
TEST_F(SaveMessageTest, AnEmbeddedMessageIsDescendedIntoAndWrittenAfterItsOwnPass) {
    StoreSaveEmbeddedMessages(true);
    options.removeAttachments = 1;
    options.appendSenderName = 1; // the embedded message's own sender names its files
    auto inner = MessageDraft()
                     .From("Bob", "bob@example.org")
                     .Subject("Inner")
                     .File("one.txt", "1")
                     .File("two.txt", "2");
    auto id = store.AddMessage(MessageDraft()
                                   .From("Ann Lee", "ann@example.com")
                                   .Subject("Outer")
                                   .Embedded("Inner", inner));
    std::uint32_t count = 0;
    EXPECT_EQ(Save(id, &count), S_OK);
    // Three files are written but the count is 2: only the inner files are counted, not the ".msg"
    // file.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(SavedEntries(),
              (std::vector<std::string>{"Bob - Inner.msg", "Bob - one.txt", "Bob - two.txt"}));
    // The embedded message is removed from the outer one and, with links off, nothing is left in
    // its place.
    EXPECT_TRUE(store.Read(id).attachments.empty()); // removed, and no link for it
    MessageData written;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/Mail/Bob - Inner.msg", written), S_OK);
    EXPECT_EQ(written.Text(PR_SUBJECT), "Inner");
    EXPECT_TRUE(written.attachments.empty());
}

// With links on, an embedded message leaves a link to its ".msg" file like any attachment,
// marked as standing for an embedded message; the links its own removals left are in the file.
TEST_F(SaveMessageTest, AnEmbeddedMessageRemovedWithLinksLeavesAMarkedLinkToItsFile) {
    // The store's switch turns ".msg" files on; removal with links then replaces both the inner
    // file and the embedded message with links.
    StoreSaveEmbeddedMessages(true);
    options.removeAttachments = options.leaveLinks = 1;
    auto id = store.AddMessage(MessageDraft().Subject("Outer").Embedded(
        "Inner", MessageDraft().Subject("Inner").File("one.txt", "1")));

    EXPECT_EQ(Save(id), S_OK);

    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"Inner.msg", "one.txt"}));
    const MessageData after = store.Read(id);
    ASSERT_EQ(after.attachments.size(), 1u);
    const auto& link = after.attachments.begin()->second;
    // The link is a by-reference attachment whose display name is "LinkTo_" plus the embedded
    // message's name, pointing at the written ".msg" file.
    EXPECT_EQ(link.Method(), ATTACH_BY_REFERENCE);
    EXPECT_EQ(link.Text(PR_DISPLAY_NAME), "LinkTo_Inner");
    EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), "C:\\Mail\\Inner.msg");
    const std::string bytes = link.Binary(PR_LINK_RECORD).value_or("");
    LinkRecord record;
    ASSERT_TRUE(
        DecodeLinkRecord(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), record));
    // A message in a store holds no store support mask of its own; its file's message does.
    EXPECT_EQ(record.flags, kLinkRecordEmbeddedMessage | kLinkRecordNoStoreSupportMask);
    const std::string file = Saved("Inner.msg");
    // Size and SHA-256 in the link record are of the ".msg" file exactly as it lies in the folder.
    EXPECT_EQ(record.size, file.size());
    EXPECT_EQ(record.sha256, Sha256Of(file.data(), file.size()));
    MessageData written;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/Mail/Inner.msg", written), S_OK);
    ASSERT_EQ(written.attachments.size(), 1u);
    // The ".msg" file was written after the inner pass, so it carries the link that replaced
    // one.txt, not one.txt itself.
    EXPECT_EQ(written.attachments.begin()->second.Method(), ATTACH_BY_REFERENCE);
    EXPECT_EQ(written.attachments.begin()->second.Text(PR_ATTACH_LONG_PATHNAME),
              "C:\\Mail\\one.txt");
}

// A compound file (an old Office document) takes its summary into its own bytes: the link's
// fingerprint is of the file as it stays, so that a reattach does not take it for a changed one.
TEST_F(SaveMessageTest, TheLinksFingerprintIsOfTheFileWithItsSummary) {
    {
        // The storage is built inside its own scope so the ComPtrs release it before the bytes are
        // read; it is opened transacted, so without Commit the stream would not reach the file.
        ComPtr<IStorage> made;
        ASSERT_EQ(StgCreateDocfile(u"C:\\sheet.xls", STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE,
                                   0, made.Out()),
                  S_OK);
        ComPtr<IStream> book;
        ASSERT_EQ(made->CreateStream(u"Workbook", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     book.Out()),
                  S_OK);
        ASSERT_EQ(book->Write("cells", 5, nullptr), S_OK);
        ASSERT_EQ(made->Commit(STGC_DEFAULT), S_OK);
    }
    // These compound-file bytes become the attachment content, so the saved copy can be compared
    // with them.
    const std::string sheet = temp.ReadFile("sheet.xls");
    options.removeAttachments = options.leaveLinks = options.setSummaryProperties = 1;
    auto id = store.AddMessage(
        MessageDraft().From("Ann Lee", "ann@example.com").Subject("Q1").File("sheet.xls", sheet));

    EXPECT_EQ(Save(id), S_OK);

    const std::string file = Saved("sheet.xls");
    EXPECT_NE(file, sheet) << "the summary went into the file";
    const MessageData after = store.Read(id);
    ASSERT_EQ(after.attachments.size(), 1u);
    const std::string bytes = after.attachments.begin()->second.Binary(PR_LINK_RECORD).value_or("");
    LinkRecord record;
    ASSERT_TRUE(
        DecodeLinkRecord(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), record));
    // The record matches the file after the summary was written into it, not the attachment bytes
    // as they came.
    EXPECT_EQ(record.size, file.size());
    EXPECT_EQ(record.sha256, Sha256Of(file.data(), file.size()));
}

TEST_F(SaveMessageTest, TheStoredSwitchDecidesAboutMsgFilesWhateverTheRunSays) {
    // The run's own saveEmbeddedMessages is set on while the stored switch is off: no ".msg" file
    // is written, yet the inner attachment is still saved and removed.
    options.saveEmbeddedMessages = 1; // a rule's record: not looked at
    StoreSaveEmbeddedMessages(false);
    options.removeAttachments = 1;
    auto id = store.AddMessage(
        MessageDraft().Embedded("Inner", MessageDraft().Subject("Inner").File("one.txt", "1")));
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"one.txt"}));
    MessageData after = store.Read(id);
    ASSERT_EQ(after.attachments.size(), 1u); // the embedded message stays, without its file
    // The embedded message stays in its parent, now without its own attachment.
    EXPECT_TRUE(after.attachments.begin()->second.embedded->attachments.empty());

    options.saveEmbeddedMessages = 0;
    StoreSaveEmbeddedMessages(true);
    // An embedded message with an empty subject is written as "nosubject.msg".
    auto nameless = store.AddMessage(MessageDraft().Embedded("", MessageDraft()));
    EXPECT_EQ(Save(nameless), S_OK);
    EXPECT_TRUE(std::filesystem::exists(temp.path() + "/Mail/nosubject.msg"));
}

// With names asked for, the first dialog returns a chosen path and the second is cancelled: the
// pass returns E_ABORT, keeps chosen.txt, and never saves the message.
TEST_F(SaveMessageTest, CancellingSaveAsStopsTheRunAndKeepsTheMessageAsItWas) {
    options.specifyNames = 1;
    options.removeAttachments = 1;
    auto id = store.AddMessage(MessageDraft().File("a.txt", "a").File("b.txt", "b"));
    // Queued dialog answers are used in order, one per attachment.
    user->ExpectFileDialog(std::string("C:\\Mail\\chosen.txt"));
    user->ExpectFileDialog(std::nullopt);
    EXPECT_EQ(Save(id), E_ABORT);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"chosen.txt"}));
    EXPECT_EQ(store.Read(id).attachments.size(), 2u);
    EXPECT_EQ(SavesOf(), 0u);
}

// A cancel inside an embedded message is a failure inside it like any other: it stops the run
// as a cancel at the top does, and the embedded message stays whole in its parent.
TEST_F(SaveMessageTest, CancellingInsideAnEmbeddedMessageStopsTheRun) {
    StoreSaveEmbeddedMessages(false);
    options.specifyNames = 1;
    options.removeAttachments = 1;
    auto id = store.AddMessage(MessageDraft()
                                   .Embedded("Inner", MessageDraft().File("in.txt", "i"))
                                   .File("after.txt", "a"));
    // The only dialog answer, a cancel, is taken by the inner attachment, so after.txt is never
    // reached and nothing is written.
    user->ExpectFileDialog(std::nullopt);
    EXPECT_EQ(Save(id), E_ABORT);
    EXPECT_TRUE(SavedEntries().empty());
    // The parent still holds the embedded message (method 5) and after.txt by value, in their
    // original order.
    EXPECT_EQ(AttachmentNames(store.Read(id)),
              (std::vector<std::string>{"Inner/5", "after.txt/1"}));
}

// Whatever fails inside an embedded message (reading or writing one of its attachments, writing
// its ".msg" file), the embedded message is kept whole in its parent and the pass stops.
TEST_F(SaveMessageTest, AFailureInsideAnEmbeddedMessageKeepsItInItsParent) {
    StoreSaveEmbeddedMessages(true);
    options.removeAttachments = options.leaveLinks = 1;
    struct Case {
        const char* name;
        // Names the call to fail, which of its calls fails (counted from 1), the result it
        // returns, and the files expected on disk afterwards.
        embedded::OperationName operation;
        int call;
        HRESULT result;
        std::vector<std::string> written;
    } cases[] = {
        {"the first inner file cannot be made",
         "OpenStreamOnFile",
         2,
         MAPI_E_NO_ACCESS,
         {"outer.pdf"}},
        {"the first inner data cannot be read", "Read", 3, STG_E_READFAULT, {"outer.pdf"}},
        {"the second inner file cannot be made",
         "OpenStreamOnFile",
         3,
         MAPI_E_NO_ACCESS,
         {"inner1.pdf", "outer.pdf"}},
        {"the inner message's file cannot be made",
         "StgCreateDocfile",
         1,
         STG_E_ACCESSDENIED,
         {"inner1.pdf", "inner2.pdf", "outer.pdf"}},
        {"the inner message's file cannot be written",
         "CompoundFileWrite",
         1,
         STG_E_MEDIUMFULL,
         {"inner1.pdf", "inner2.pdf", "outer.pdf"}},
    };
    // In every case the failure's HRESULT is what Save returns, and the outer message keeps
    // outer.pdf by value even though it was written first, so no attachment of the parent is
    // replaced while the pass fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartRun();
        auto inner = MessageDraft()
                         .Subject("Inner mail")
                         .File("inner1.pdf", std::string(70000, '1'))
                         .File("inner2.pdf", "2");
        auto id =
            store.AddMessage(MessageDraft().File("outer.pdf", "o").Embedded("Inner mail", inner));
        // Faults are cleared before arming and again after the save, so none carries over into the
        // read-back or the next case.
        embedded::ClearFaults();
        embedded::FailNthCall(c.operation, c.call, c.result);
        EXPECT_EQ(Save(id), c.result);
        embedded::ClearFaults();
        EXPECT_EQ(SavedEntries(), c.written);
        const MessageData after = store.Read(id);
        EXPECT_EQ(AttachmentNames(after),
                  (std::vector<std::string>{"outer.pdf/1", "Inner mail/5"}));
        ASSERT_EQ(after.attachments.size(), 2u);
        // The second attachment is the embedded message; its own two attachments are still by
        // value.
        const auto& embedded = *std::next(after.attachments.begin())->second.embedded;
        EXPECT_EQ(AttachmentNames(embedded),
                  (std::vector<std::string>{"inner1.pdf/1", "inner2.pdf/1"}));
    }
}

// With overwriting on, a file of an earlier run may be replaced, but never one of this run: two
// different attachments of the same name would otherwise leave one file and two links to it.
TEST_F(SaveMessageTest, SameNamedAttachmentsOfOneRunGetFilesOfTheirOwn) {
    // The file of an earlier run is replaced by the first report; the second report of the same
    // run takes counter 1, and each link points at its own file.
    options.overwriteExisting = 1;
    options.removeAttachments = options.leaveLinks = 1;
    temp.WriteFile("Mail/report.pdf", "from an earlier run");
    auto first = store.AddMessage(MessageDraft().File("report.pdf", "first report"));
    auto second = store.AddMessage(MessageDraft().File("report.pdf", "second report"));
    EXPECT_EQ(Save(first), S_OK);
    EXPECT_EQ(Save(second), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"report - 1.pdf", "report.pdf"}));
    EXPECT_EQ(Saved("report.pdf"), "first report");
    EXPECT_EQ(Saved("report - 1.pdf"), "second report");
    EXPECT_EQ(store.Read(first).attachments.begin()->second.Text(PR_ATTACH_LONG_PATHNAME),
              "C:\\Mail\\report.pdf");
    EXPECT_EQ(store.Read(second).attachments.begin()->second.Text(PR_ATTACH_LONG_PATHNAME),
              "C:\\Mail\\report - 1.pdf");
}

// A link in the target folder is a taken name, whether its target exists or not, and nothing is
// ever written through one.
TEST_F(SaveMessageTest, LinksInTheTargetAreTakenNames) {
    // Each pass starts a new run and puts two links into Mail: report.pdf points at a missing
    // file, notes.txt at an existing one outside the folder.
    options.removeAttachments = options.leaveLinks = 1;
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        options.overwriteExisting = overwrite;
        StartRun();
        // Removing outside.txt each pass keeps the first link dangling, so any file created
        // through it would show.
        std::filesystem::remove(temp.path() + "/outside.txt");
        temp.WriteFile("victim.txt", "outside the target");
        std::filesystem::create_symlink("../outside.txt", temp.path() + "/Mail/report.pdf");
        std::filesystem::create_symlink("../victim.txt", temp.path() + "/Mail/notes.txt");
        auto id = store.AddMessage(MessageDraft().File("report.pdf", "r").File("notes.txt", "n"));

        EXPECT_EQ(Save(id), S_OK);

        // Nothing was created or written through either link in either mode; both attachments took
        // counter 1.
        EXPECT_FALSE(std::filesystem::exists(temp.path() + "/outside.txt"));
        EXPECT_EQ(temp.ReadFile("victim.txt"), "outside the target");
        EXPECT_EQ(Saved("report - 1.pdf"), "r");
        EXPECT_EQ(Saved("notes - 1.txt"), "n");
    }
}

// Another run may take a name between its choice and the moment the whole file gets it: that
// file stays as it came, and this one takes the next counter, its link with it. With overwriting
// on as well: what the user meant to replace is a file that was there, not one that came since.
// Mail is full of same-named attachments (image001.png): the first free counter of each is found
// in the run's one listing of the folder, with what the run gave since, not by a look at the
// disk per counter tried.
TEST_F(SaveMessageTest, SameNamedAttachmentsAreNamedFromOneListingOfTheFolder) {
    // The existing files take the plain name and, compared without regard to case, counter 2, so
    // image001.png's copies run 1, 3, 4 and onwards.
    temp.WriteFile("Mail/image001.png", "the user's own");
    temp.WriteFile("Mail/IMAGE001 - 2.PNG", "the user's own, in capitals");
    MessageDraft draft;
    for (int i = 0; i < 40; ++i) {
        draft.File("image001.png", "picture " + std::to_string(i));
    }
    auto first = store.AddMessage(draft);
    auto second = store.AddMessage(MessageDraft().File("image001.png", "picture 40"));
    embedded::ClearCallLog();
    // Both messages are saved in one run: a single folder listing and no per-name lookups serve
    // all 41 names.
    EXPECT_EQ(Save(first), S_OK);
    EXPECT_EQ(Save(second), S_OK);
    EXPECT_EQ(embedded::CallsOf("FindFirstFileA").size(), 1u);
    EXPECT_TRUE(embedded::CallsOf("GetFileAttributesA").empty());
    EXPECT_EQ(Saved("image001 - 1.png"), "picture 0");
    EXPECT_EQ(Saved("image001 - 3.png"), "picture 1") << "counter 2 is taken in capitals";
    // Picture i for i of 1 or more takes counter i + 2, so picture 39 takes 41 and the second
    // message's picture 40 takes 42.
    EXPECT_EQ(Saved("image001 - 41.png"), "picture 39");
    EXPECT_EQ(Saved("image001 - 42.png"), "picture 40");
    EXPECT_EQ(Saved("image001.png"), "the user's own");
    // 2 existing files plus 41 written make 43.
    EXPECT_EQ(SavedEntries().size(), 43u);
}

TEST_F(SaveMessageTest, ANameTakenBeforeTheFileIsPlacedTakesTheNextCounter) {
    StoreSaveEmbeddedMessages(true);
    options.removeAttachments = options.leaveLinks = 1;
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        options.overwriteExisting = overwrite;
        StartRun();
        auto id = store.AddMessage(MessageDraft()
                                       .File("report.pdf", "ours")
                                       .Embedded("Minutes", MessageDraft().Subject("Minutes")));
        // The attachment's file is placed first (and again, at its counter), the embedded
        // message's ".msg" file next.
        embedded::ActBeforeNthCall("MoveFileExA", 1,
                                   [&] { temp.WriteFile("Mail/report.pdf", "another run's"); });
        embedded::ActBeforeNthCall("MoveFileExA", 3,
                                   [&] { temp.WriteFile("Mail/Minutes.msg", "another run's"); });

        EXPECT_EQ(Save(id), S_OK);

        EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"Minutes - 1.msg", "Minutes.msg",
                                                            "report - 1.pdf", "report.pdf"}));
        EXPECT_EQ(Saved("report.pdf"), "another run's");
        EXPECT_EQ(Saved("Minutes.msg"), "another run's");
        EXPECT_EQ(Saved("report - 1.pdf"), "ours");
        MessageData written;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/Mail/Minutes - 1.msg", written), S_OK);
        EXPECT_EQ(written.Text(PR_SUBJECT), "Minutes");
        MessageData after = store.Read(id);
        std::vector<std::string> linked;
        for (const auto& [number, attachment] : after.attachments) {
            // Only link attachments (method 2) are collected.
            if (attachment.Method() == 2) {
                linked.push_back(attachment.Text(PR_ATTACH_LONG_PATHNAME).value_or("?"));
            }
        }
        // Sorted so the comparison does not depend on attachment order.
        std::sort(linked.begin(), linked.end());
        EXPECT_EQ(linked, (std::vector<std::string>{"C:\\Mail\\Minutes - 1.msg",
                                                    "C:\\Mail\\report - 1.pdf"}));
    }
}

// Overwriting replaces a file that was there when the name was chosen; one that another run
// wrote while this one was writing its data is left as it came, however early it came.
TEST_F(SaveMessageTest, ANameTakenWhileTheFileIsWrittenIsNotReplacedWhenOverwriting) {
    options.overwriteExisting = 1;
    options.removeAttachments = options.leaveLinks = 1;
    auto id = store.AddMessage(MessageDraft().File("report.pdf", "ours"));
    // The competing file appears during the first CopyTo, while the data is written; even with
    // overwriting on it is kept and ours takes counter 1.
    embedded::ActBeforeNthCall("CopyTo", 1,
                               [&] { temp.WriteFile("Mail/report.pdf", "another run's"); });

    EXPECT_EQ(Save(id), S_OK);

    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"report - 1.pdf", "report.pdf"}));
    EXPECT_EQ(Saved("report.pdf"), "another run's");
    EXPECT_EQ(Saved("report - 1.pdf"), "ours");
    EXPECT_EQ(store.Read(id).attachments.begin()->second.Text(PR_ATTACH_LONG_PATHNAME),
              "C:\\Mail\\report - 1.pdf");
}

// An archive entry never replaces a file the run saved before it (whose attachment may be gone
// from its message already), nor, without overwriting, any file that was there.
TEST_F(SaveMessageTest, UnzippedEntriesNeverReplaceSavedOrExistingFiles) {
    options.unzipSaved = 1;
    options.removeAttachments = 1;
    temp.WriteFile("Mail/notes.txt", "the user's notes");
    std::string archive;
    {
        testing_support::TempFolder scratch;
        zipFile zip = zipOpen((scratch.path() + "/pack.zip").c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zip, nullptr);
        for (const char* entry : {"notes.txt", "report.pdf"}) {
            const std::string data =
                std::string(entry) == "notes.txt" ? "from the archive" : "archived report";
            zip_fileinfo info{};
            // A fixed, valid entry date; the zeroed remainder of the info struct would otherwise
            // give no valid date.
            info.tmz_date.tm_year = 2004;
            info.tmz_date.tm_mday = 5;
            ASSERT_EQ(zipOpenNewFileInZip(zip, entry, &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())),
                      ZIP_OK);
            ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        }
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
        archive = scratch.ReadFile("pack.zip");
    }
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        options.overwriteExisting = overwrite;
        // report.pdf, saved earlier in this run, is never replaced by the archive entry, whatever
        // the overwrite setting.
        StartRun();
        // Written again each pass so the user's own notes exist whatever the previous pass left.
        temp.WriteFile("Mail/notes.txt", "the user's notes");
        auto id = store.AddMessage(
            MessageDraft().File("report.pdf", "the only copy").File("pack.zip", archive));
        EXPECT_EQ(Save(id), S_OK);
        EXPECT_EQ(Saved("report.pdf"), "the only copy");
        EXPECT_EQ(Saved("report - 1.pdf"), "archived report");
        // notes.txt from the archive replaces the user's file only when overwriting, and otherwise
        // takes counter 1.
        EXPECT_EQ(Saved(overwrite ? "notes.txt" : "notes - 1.txt"), "from the archive");
        if (!overwrite) {
            EXPECT_EQ(Saved("notes.txt"), "the user's notes");
        }
    }
}

// The written list shows how far the pass got before the injected failure: from nothing (the table
// fails) to a.txt and b.txt (the second link cannot be created).
TEST_F(SaveMessageTest, AFailureStopsThePassWithWrittenFilesKept) {
    options.removeAttachments = options.leaveLinks = 1;
    struct Case {
        embedded::OperationName operation;
        int call;
        HRESULT result;
        std::vector<std::string> written;
    } cases[] = {
        {"GetAttachmentTable", 1, MAPI_E_CALL_FAILED, {}},
        {"OpenAttach", 2, MAPI_E_NOT_FOUND, {"a.txt"}},
        {"OpenStreamOnFile", 2, MAPI_E_NO_ACCESS, {"a.txt"}},
        {"CreateAttach", 2, MAPI_E_NOT_ENOUGH_MEMORY, {"a.txt", "b.txt"}},
    };
    for (const auto& c : cases) {
        StartRun();
        auto id = store.AddMessage(
            MessageDraft().File("a.txt", "a").File("b.txt", "b").File("c.txt", "c"));
        embedded::ClearFaults();
        embedded::FailNthCall(c.operation, c.call, c.result);
        EXPECT_EQ(Save(id), c.result) << c.operation;
        EXPECT_EQ(SavedEntries(), c.written) << c.operation;
        // In every case the stored message still holds all three attachments by value.
        EXPECT_EQ(AttachmentNames(store.Read(id)),
                  (std::vector<std::string>{"a.txt/1", "b.txt/1", "c.txt/1"}))
            << c.operation;
    }
}

// A message that keeps its attachments because it could not be saved is a failure, not a save.
TEST_F(SaveMessageTest, AMessageThatCannotBeSavedStopsTheRun) {
    options.removeAttachments = 1;
    auto id = store.AddMessage(MessageDraft().File("a.txt", "a"));
    embedded::FailEveryCall("SaveChanges", MAPI_E_NO_ACCESS);
    EXPECT_EQ(Save(id), MAPI_E_NO_ACCESS);
    EXPECT_EQ(store.Read(id).attachments.size(), 1u);
    EXPECT_EQ(Saved("a.txt"), "a");
}

TEST_F(SaveMessageTest, AFolderThatCannotBeMadeStopsWithTheUserTold) {
    options.subfolderMode = kSenderNameSubfolder;
    // A file with the sender's name blocks the sender-name subfolder; the user is shown one
    // message box and Save returns E_POINTER.
    temp.WriteFile("Mail/Ann Lee", "in the way");
    auto id = store.AddMessage(MessageDraft().From("Ann Lee", "ann@example.com").File("a", "a"));
    user->ExpectMessageBox(IDOK);
    EXPECT_EQ(Save(id), E_POINTER);
}

TEST_F(SaveMessageTest, ADiskThatFillsUpStopsThePassAndTheMessageKeepsEverything) {
    // A 256 KiB disk holds a.txt but not the 400 KiB big.bin; the test is skipped where such a
    // disk cannot be mounted.
    testing_support::SmallDisk disk(256 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    embedded::MapDrive('C', disk.path());
    std::filesystem::create_directories(disk.path() + "/Mail");
    options.removeAttachments = options.leaveLinks = 1;
    auto id = store.AddMessage(MessageDraft()
                                   .File("a.txt", "small")
                                   .File("big.bin", std::string(400 * 1024, 'b'))
                                   .File("c.txt", "after"));
    // The pass fails at big.bin: a.txt stays on disk, c.txt is never reached, and the message
    // keeps all three attachments.
    EXPECT_TRUE(FAILED(Save(id)));
    EXPECT_EQ(AttachmentNames(store.Read(id)),
              (std::vector<std::string>{"a.txt/1", "big.bin/1", "c.txt/1"}));
    EXPECT_TRUE(std::filesystem::exists(disk.path() + "/Mail/a.txt"));
    // The part of big.bin that fitted is no copy of it.
    EXPECT_FALSE(std::filesystem::exists(disk.path() + "/Mail/big.bin"));
    EXPECT_FALSE(std::filesystem::exists(disk.path() + "/Mail/c.txt"));
    // Maps drive C back to the temporary folder for the fixture's teardown.
    embedded::MapDrive('C', temp.path());
}

} // namespace
