/*
 * Drives an in-memory embedded message store through the session and the MAPI COM interfaces, then
 * checks what store.Read reports as saved. Each test adds messages built with MessageDraft and
 * opens them through the session's OpenEntry. It changes them through IMessage, IAttach, IStream
 * and IMAPITable. The tests pin down that a change stays in its object until SaveChanges, then
 * moves one level up, and reaches the store only with the top message's save. They also check that
 * tables and objects work from snapshots, that attachment numbers are kept, and how text width,
 * missing properties, unknown identifiers and injected faults are reported.
 */
#include "platform/com_ptr.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/row_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using embedded::EntryId;
using embedded::MessageDraft;
using embedded::ScratchBytes;
using embedded::ScratchMaker;
using embedded::SetScratchMaker;

// Fixture with one store per test and a session opened on it; the helpers use EXPECT rather than
// ASSERT, so a failure yields an empty pointer or partial result and the calling test goes on to
// its own checks.
class MessageStoreTest : public ::testing::Test {
  protected:
    // The trace state is cleared before OpenSession runs, so the session is opened with nothing
    // armed or logged.
    void SetUp() override {
        embedded::ResetPlatformTrace();
        session.Reset(store.OpenSession());
    }
    // Cleared again so that a fault armed here but never hit, or calls logged here, do not reach
    // the next test.
    void TearDown() override { embedded::ResetPlatformTrace(); }

    // Opens a message by entry identifier through the session; the default flags ask for the best
    // access, and passing 0 gives the read-only object that
    // SaveKeepsTheMessageOpenOnlyWithKeepOpenReadWrite relies on.
    ComPtr<IMessage> Open(const EntryId& id,
                          ULONG flags = MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS) {
        ComPtr<IMessage> message;
        ULONG type = 0;
        EXPECT_EQ(
            session->OpenEntry(id.Size(), id.Get(), nullptr, flags, &type, message.OutUnknown()),
            S_OK);
        EXPECT_EQ(type, MAPI_MESSAGE);
        return message;
    }

    // A message "Outer" whose one attachment is the message "Inner", holding one file.
    EntryId AddOuterWithInner() {
        return store.AddMessage(MessageDraft().Subject("Outer").Embedded(
            "Inner", MessageDraft().Subject("Inner").File("inner.txt", "deep")));
    }
    // Opens attachment number 0 with write access; on failure the pointer stays empty, which is
    // why callers follow with ASSERT_TRUE.
    static ComPtr<IAttach> FirstAttachment(IMessage* message) {
        ComPtr<IAttach> attachment;
        EXPECT_EQ(message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS,
                                      attachment.Out()),
                  S_OK);
        return attachment;
    }

    // Sets one 8-bit string property and returns SetProps' result, so a test can check refusals
    // such as MAPI_E_NO_ACCESS; no problem array is asked for, and the const_cast only matches the
    // union member's non-const pointer type.
    static HRESULT SetText(IMAPIProp* object, ULONG tag, const char* text) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.lpszA = const_cast<LPSTR>(text);
        return object->SetProps(1, &value, nullptr);
    }

    // Reads to the end in 3-byte steps, stopping at a failed or empty read; for the 19 bytes of
    // "The quick brown fox" that is six full reads, one of 1 byte and a last one of 0.
    static std::string ReadAll(IStream* stream) {
        std::string bytes;
        char chunk[3]; // small, so that reads continue where the last one stopped
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &got)) && got > 0) {
            bytes.append(chunk, got);
        }
        return bytes;
    }

    // Collects attachment numbers in row order; column 0 of every row is expected to be
    // PR_ATTACH_NUM.
    static std::vector<LONG> Numbers(const RowSet& rows) {
        std::vector<LONG> numbers;
        for (ULONG i = 0; i < rows.Count(); ++i) {
            EXPECT_EQ(rows[i].lpProps[0].ulPropTag, PR_ATTACH_NUM);
            numbers.push_back(rows[i].lpProps[0].Value.l);
        }
        return numbers;
    }

    // Declared before the session, so members are destroyed in reverse order and the session is
    // released while the store still exists.
    embedded::MessageStore store;
    ComPtr<IMAPISession> session;
};

TEST_F(MessageStoreTest, MissingPropertyComesBackAsErrorValue) {
    const EntryId id = store.AddMessage(MessageDraft().Subject("Quarterly"));
    ComPtr<IMessage> message = Open(id);

    // SizedSPropTagArray declares a fixed-size struct laid out like SPropTagArray, so it is cast
    // to LPSPropTagArray to be passed.
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT, PR_SENDER_NAME}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    // Asking for one present and one absent tag succeeds with the warning MAPI_W_ERRORS_RETURNED:
    // count still covers both tags, and the absent one fills its slot with type PT_ERROR, the same
    // identifier and MAPI_E_NOT_FOUND as its value.
    EXPECT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.Out()),
              MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0].ulPropTag, PR_SUBJECT);
    EXPECT_STREQ(values[0].Value.lpszA, "Quarterly");
    EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SENDER_NAME)));
    EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);

    MapiBuffer<SPropValue> one;
    // For a single tag, HrGetOneProp turns the error value into its result and hands back no
    // buffer.
    EXPECT_EQ(HrGetOneProp(message.Get(), PR_SENDER_NAME, one.Out()), MAPI_E_NOT_FOUND);
    EXPECT_FALSE(one);
}

TEST_F(MessageStoreTest, TextIsGivenInTheWidthAskedFor) {
    // Non-ASCII letters make the two widths differ in bytes, so a conversion that merely copied
    // would fail the checks.
    const std::string text = "Grüße aus Köln";
    const ULONG subjectW = CHANGE_PROP_TYPE(PR_SUBJECT, PT_UNICODE);
    struct Case {
        const char* name;
        ULONG storedTag;
        ULONG askedTag;
    };
    // Each case stores the subject under one tag and reads it under another: width is converted
    // both ways, while PT_UNSPECIFIED, like an exact match, returns the stored type, 8-bit here.
    const Case cases[] = {
        {"8-bit view of a Unicode value", subjectW, PR_SUBJECT},
        {"Unicode view of an 8-bit value", PR_SUBJECT, subjectW},
        {"8-bit as stored", PR_SUBJECT, PR_SUBJECT},
        {"stored type for PT_UNSPECIFIED", PR_SUBJECT,
         CHANGE_PROP_TYPE(PR_SUBJECT, PT_UNSPECIFIED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryId id = store.AddMessage(MessageDraft().Text(c.storedTag, text));
        ComPtr<IMessage> message = Open(id);
        MapiBuffer<SPropValue> value;
        ASSERT_EQ(HrGetOneProp(message.Get(), c.askedTag, value.Out()), S_OK);
        // The returned type picks which form to compare; either way the tag keeps PR_SUBJECT's
        // identifier.
        if (PROP_TYPE(value->ulPropTag) == PT_UNICODE) {
            EXPECT_EQ(value->ulPropTag, subjectW);
            EXPECT_EQ(std::u16string(value->Value.lpszW), u"Grüße aus Köln");
        } else {
            EXPECT_EQ(value->ulPropTag, PR_SUBJECT);
            EXPECT_EQ(std::string(value->Value.lpszA), text);
        }
    }
}

TEST_F(MessageStoreTest, NoTagArrayAsksForEveryProperty) {
    const EntryId id = store.AddMessage(
        MessageDraft().Text(CHANGE_PROP_TYPE(PR_SUBJECT, PT_UNICODE), "Hello").Long(PR_ACCESS, 3));
    ComPtr<IMessage> message = Open(id);
    struct Case {
        const char* name;
        ULONG flags;
        ULONG subjectTag;
    };
    const Case cases[] = {
        {"8-bit strings by default", 0, PR_SUBJECT},
        {"Unicode strings with MAPI_UNICODE", MAPI_UNICODE,
         CHANGE_PROP_TYPE(PR_SUBJECT, PT_UNICODE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULONG count = 0;
        MapiBuffer<SPropValue> values;
        // A null tag array asks for every property; the flags alone decide whether strings come
        // back 8-bit or Unicode.
        ASSERT_EQ(message->GetProps(nullptr, c.flags, &count, values.Out()), S_OK);
        std::vector<ULONG> tags;
        for (ULONG i = 0; i < count; ++i) {
            tags.push_back(values[i].ulPropTag);
        }
        // Only presence is checked, not the full list: the subject in the asked width, the stored
        // long, and PR_ENTRYID and PR_PARENT_ENTRYID, which the draft never set and the store
        // supplies; << prints the tag that is missing.
        for (ULONG expected : {c.subjectTag, PR_ACCESS, PR_ENTRYID, PR_PARENT_ENTRYID}) {
            EXPECT_NE(std::find(tags.begin(), tags.end(), expected), tags.end()) << expected;
        }
    }
}

TEST_F(MessageStoreTest, FailedRowReadLeavesNoRows) {
    const EntryId id = store.AddMessage(MessageDraft().File("a.txt", "a").File("b.txt", "b"));
    ComPtr<IMessage> message = Open(id);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, table.Out()), S_OK);
    // Arms MAPI_E_CALL_FAILED for the second QueryRows call, which the first HrQueryAllRows below
    // must reach for the expected failure.
    embedded::FailNthCall("QueryRows", 2, MAPI_E_CALL_FAILED);
    RowSet rows;
    EXPECT_EQ(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, rows.Out()),
              MAPI_E_CALL_FAILED);
    // A failed read hands back no partial row set.
    EXPECT_EQ(rows.Get(), nullptr);
    // A limit of 1 with two rows gives MAPI_E_TABLE_TOO_BIG; 0 means no limit, and the last call
    // shows the fault fired once and both rows are still there.
    EXPECT_EQ(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 1, rows.Out()),
              MAPI_E_TABLE_TOO_BIG);
    ASSERT_EQ(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, rows.Out()), S_OK);
    EXPECT_EQ(Numbers(rows), (std::vector<LONG>{0, 1}));
}

TEST_F(MessageStoreTest, ChangesReleasedUnsavedAreDiscarded) {
    const EntryId id = store.AddMessage(MessageDraft().Subject("Before").File("a.txt", "alpha"));
    {
        // The block releases the attachment and then the message, in reverse order of declaration,
        // without ever calling the message's SaveChanges.
        ComPtr<IMessage> message = Open(id);
        ASSERT_EQ(SetText(message.Get(), PR_SUBJECT, "After"), S_OK);
        ULONG number = 0;
        ComPtr<IAttach> attachment;
        ASSERT_EQ(message->CreateAttach(&IID_IAttachment, MAPI_DEFERRED_ERRORS, &number,
                                        attachment.Out()),
                  S_OK);
        ASSERT_EQ(SetText(attachment.Get(), PR_DISPLAY_NAME, "new"), S_OK);
        ASSERT_EQ(attachment->SaveChanges(0), S_OK); // pending in the message only
        // The delete, like the new attachment and the new subject, lives only in the open message.
        ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    }
    // The store still holds the subject and the single attachment the message was created with.
    const embedded::MessageData saved = store.Read(id);
    EXPECT_EQ(saved.Text(PR_SUBJECT), "Before");
    ASSERT_EQ(saved.attachments.size(), 1u);
    EXPECT_EQ(saved.attachments.at(0).Content(), "alpha");
}

TEST_F(MessageStoreTest, SaveKeepsTheMessageOpenOnlyWithKeepOpenReadWrite) {
    const EntryId id = store.AddMessage(MessageDraft().Subject("One"));
    ComPtr<IMessage> message = Open(id);
    ASSERT_EQ(SetText(message.Get(), PR_SUBJECT, "Two"), S_OK);
    // KEEP_OPEN_READWRITE writes the change to the store and leaves the object writable for the
    // next SetProps.
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(store.Read(id).Text(PR_SUBJECT), "Two");

    ASSERT_EQ(SetText(message.Get(), PR_SUBJECT, "Three"), S_OK);
    // Flags 0 also write to the store, but afterwards the object refuses changes.
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    EXPECT_EQ(store.Read(id).Text(PR_SUBJECT), "Three");

    // Saved without keeping it open: readable, but it takes no more changes.
    EXPECT_EQ(SetText(message.Get(), PR_SUBJECT, "Four"), MAPI_E_NO_ACCESS);
    MapiBuffer<SPropValue> subject;
    ASSERT_EQ(HrGetOneProp(message.Get(), PR_SUBJECT, subject.Out()), S_OK);
    EXPECT_STREQ(subject->Value.lpszA, "Three");

    // Opened with flags 0, without MAPI_BEST_ACCESS, the message is read-only from the start.
    ComPtr<IMessage> readOnly = Open(id, 0);
    EXPECT_EQ(SetText(readOnly.Get(), PR_SUBJECT, "Five"), MAPI_E_NO_ACCESS);
}

TEST_F(MessageStoreTest, AttachmentNumbersAreNeverReused) {
    const EntryId id =
        store.AddMessage(MessageDraft().File("a.txt", "alpha").File("b.txt", "beta"));
    ComPtr<IMessage> message = Open(id);
    // With attachments 0 and 1, deleting 1 makes the next new attachment get 2 rather than the
    // freed 1.
    ASSERT_EQ(message->DeleteAttach(1, 0, nullptr, 0), S_OK);
    ULONG number = 0;
    ComPtr<IAttach> attachment;
    ASSERT_EQ(
        message->CreateAttach(&IID_IAttachment, MAPI_DEFERRED_ERRORS, &number, attachment.Out()),
        S_OK);
    EXPECT_EQ(number, 2u);
    // The attachment is saved into the message first; only the message's save then reaches the
    // store.
    ASSERT_EQ(attachment->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);

    const embedded::MessageData saved = store.Read(id);
    std::vector<ULONG> numbers;
    for (const auto& entry : saved.attachments) {
        numbers.push_back(entry.first);
    }
    // Numbers survive the save as they were, leaving a gap at 1, and the deleted number stays
    // unopenable on the still-open message.
    EXPECT_EQ(numbers, (std::vector<ULONG>{0, 2}));
    ComPtr<IAttach> gone;
    EXPECT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, gone.Out()), MAPI_E_NOT_FOUND);
}

TEST_F(MessageStoreTest, AttachmentTableIsASnapshotWithTheColumnsAsked) {
    const EntryId id = store.AddMessage(
        MessageDraft().File("a.txt", "alpha").Link("LinkTo_b.txt", "C:\\Saved\\b.txt"));
    ComPtr<IMessage> message = Open(id);
    ComPtr<IMAPITable> table;
    // The table is taken before any change, and the rows read later still show the attachments as
    // they were at this point.
    ASSERT_EQ(message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, table.Out()), S_OK);

    ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    ULONG number = 0;
    ComPtr<IAttach> added;
    // Attachment 2 is created and saved into the message after the table was taken.
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, 0, &number, added.Out()), S_OK);
    ASSERT_EQ(added->SaveChanges(0), S_OK);
    // A value changed in an attachment the table lists does not show in it either.
    ComPtr<IAttach> link;
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, link.Out()), S_OK);
    SPropValue moved{};
    moved.ulPropTag = PR_ATTACH_LONG_PATHNAME;
    moved.Value.lpszA = const_cast<LPSTR>("D:\\Moved\\b.txt");
    ASSERT_EQ(link->SetProps(1, &moved, nullptr), S_OK);
    ASSERT_EQ(link->SaveChanges(0), S_OK);

    // Columns come back in the order asked, so lpProps[1] is the method and lpProps[2] the path in
    // every row.
    SizedSPropTagArray(3, columns) = {3,
                                      {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_PATHNAME}};
    RowSet rows;
    ASSERT_EQ(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                             nullptr, 0, rows.Out()),
              S_OK);
    EXPECT_EQ(Numbers(rows), (std::vector<LONG>{0, 1}));
    ASSERT_EQ(rows[0].cValues, 3u);
    EXPECT_EQ(rows[0].lpProps[1].Value.l, static_cast<LONG>(ATTACH_BY_VALUE));
    // The file attachment has no long pathname, so that column holds a PT_ERROR value rather than
    // being dropped from the row.
    EXPECT_EQ(PROP_TYPE(rows[0].lpProps[2].ulPropTag), PT_ERROR);
    EXPECT_EQ(rows[1].lpProps[1].Value.l, static_cast<LONG>(ATTACH_BY_REFERENCE));
    // The link still shows the path it had when the table was taken, not the moved one saved into
    // the message above.
    EXPECT_STREQ(rows[1].lpProps[2].Value.lpszA, "C:\\Saved\\b.txt");

    // A table taken now shows the message as it is now.
    ComPtr<IMAPITable> later;
    ASSERT_EQ(message->GetAttachmentTable(0, later.Out()), S_OK);
    RowSet laterRows;
    ASSERT_EQ(HrQueryAllRows(later.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                             nullptr, 0, laterRows.Out()),
              S_OK);
    // A new table sees 0 deleted, 2 added and the moved path, since each change was saved into the
    // message.
    EXPECT_EQ(Numbers(laterRows), (std::vector<LONG>{1, 2}));
    EXPECT_STREQ(laterRows[0].lpProps[2].Value.lpszA, "D:\\Moved\\b.txt");
}

TEST_F(MessageStoreTest, AttachmentContentRoundTripsThroughStreams) {
    const EntryId id = store.AddMessage(MessageDraft().File("fox.txt", "The quick brown fox"));
    ComPtr<IMessage> message = Open(id);

    ComPtr<IAttach> source;
    ASSERT_EQ(
        message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, source.Out()),
        S_OK);
    ComPtr<IStream> reading;
    ASSERT_EQ(source->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reading.OutUnknown()),
              S_OK);
    EXPECT_EQ(ReadAll(reading.Get()), "The quick brown fox");
    EXPECT_NE(reading->Write("x", 1, nullptr), S_OK); // opened for reading

    ULONG number = 0;
    ComPtr<IAttach> copy;
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, MAPI_DEFERRED_ERRORS, &number, copy.Out()),
              S_OK);
    ComPtr<IStream> writing;
    // A new attachment has no content yet; MAPI_CREATE with MAPI_MODIFY opens the property for
    // writing.
    ASSERT_EQ(copy->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0,
                                 MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS,
                                 writing.OutUnknown()),
              S_OK);
    LARGE_INTEGER start{};
    // ReadAll left the reading stream at its end, so it is moved back to the start before copying.
    ASSERT_EQ(reading->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER all{};
    // A count larger than any stream means copy everything; both reported counts are then the
    // source's 19 bytes.
    all.QuadPart = 0x7FFFFFFFFFFFFFFFull;
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    ASSERT_EQ(reading->CopyTo(writing.Get(), all, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 19u);
    EXPECT_EQ(written.QuadPart, 19u);
    // The write continues where CopyTo left the stream, so the content grows to 19 + 9 = 28 bytes.
    ASSERT_EQ(writing->Write(" and more", 9, nullptr), S_OK);
    writing.Reset();
    // Both saves keep their objects open, so the same message can create another attachment below.
    ASSERT_EQ(copy->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

    // number still holds the copy's attachment number from CreateAttach.
    EXPECT_EQ(store.Read(id).attachments.at(number).Content(), "The quick brown fox and more");

    ComPtr<IStream> none;
    ComPtr<IAttach> link;
    // A null interface id is accepted and number is overwritten; the new attachment has no
    // content, and without MAPI_CREATE opening it fails with MAPI_E_NOT_FOUND.
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, link.Out()), S_OK);
    EXPECT_EQ(link->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, none.OutUnknown()),
              MAPI_E_NOT_FOUND);
}

// Objects opened on one attachment start from the same values and each keeps its own changes:
// one written and saved into the message is seen by what is opened after it, not by an object
// already open, and nothing reaches the store without the message's own save.
TEST_F(MessageStoreTest, ObjectsOpenedOnOneAttachmentKeepTheirChangesApart) {
    const EntryId id = store.AddMessage(MessageDraft().File("a.txt", "alpha"));
    ComPtr<IMessage> message = Open(id);
    // Each call gives a separate attachment object, with write access, on attachment 0.
    auto openAttachment = [&]() {
        ComPtr<IAttach> attachment;
        EXPECT_EQ(message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS,
                                      attachment.Out()),
                  S_OK);
        return attachment;
    };
    auto contentOf = [&](IAttach* attachment) {
        ComPtr<IStream> reading;
        EXPECT_EQ(
            attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reading.OutUnknown()),
            S_OK);
        // A failed open gives an empty string, so the mismatch is reported instead of a null
        // stream being read.
        return reading ? ReadAll(reading.Get()) : std::string();
    };
    ComPtr<IAttach> writer = openAttachment();
    ComPtr<IAttach> reader = openAttachment();
    {
        // The stream is released at the end of the block, before the content is read back through
        // new streams.
        ComPtr<IStream> writing;
        ASSERT_EQ(writer->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_MODIFY,
                                       writing.OutUnknown()),
                  S_OK);
        ASSERT_EQ(writing->Write("omega", 5, nullptr), S_OK);
    }
    ASSERT_EQ(SetText(writer.Get(), PR_ATTACH_LONG_FILENAME, "b.txt"), S_OK);
    // Each object reads its own copy: the writer sees its change, while the reader, opened before
    // the write, still has the original.
    EXPECT_EQ(contentOf(writer.Get()), "omega");
    EXPECT_EQ(contentOf(reader.Get()), "alpha");

    // Saving the writer puts its content and file name into the message; the reader keeps what it
    // started with, while an object opened afterwards starts from the saved values.
    ASSERT_EQ(writer->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(contentOf(reader.Get()), "alpha");
    ComPtr<IAttach> after = openAttachment();
    EXPECT_EQ(contentOf(after.Get()), "omega");
    MapiBuffer<SPropValue> name;
    ASSERT_EQ(HrGetOneProp(after.Get(), PR_ATTACH_LONG_FILENAME, name.Out()), S_OK);
    EXPECT_STREQ(name->Value.lpszA, "b.txt");

    // Written again after its save: the message keeps what was saved.
    {
        ComPtr<IStream> writing;
        // MAPI_MODIFY without MAPI_CREATE keeps the existing content and writes over it from the
        // start, so "OM" over "omega" reads "OMega".
        ASSERT_EQ(writer->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_MODIFY,
                                       writing.OutUnknown()),
                  S_OK);
        ASSERT_EQ(writing->Write("OM", 2, nullptr), S_OK);
    }
    EXPECT_EQ(contentOf(writer.Get()), "OMega");
    // That change was not saved, so a fresh object still gets "omega" from the message, and the
    // store has seen no message save at all.
    EXPECT_EQ(contentOf(openAttachment().Get()), "omega");
    EXPECT_EQ(store.Read(id).attachments.at(0).Content(), "alpha");

    // Everything is released without the message's save, so the store keeps "alpha".
    writer.Reset();
    reader.Reset();
    after.Reset();
    message.Reset();
    EXPECT_EQ(store.Read(id).attachments.at(0).Content(), "alpha");
}

// An embedded message opened twice: what one object changes and saves into the attachment is
// not seen by the other, and is gone with the attachment when that is not saved.
TEST_F(MessageStoreTest, EmbeddedMessagesOpenedTwiceKeepTheirChangesApart) {
    const EntryId id = AddOuterWithInner();
    ComPtr<IMessage> message = Open(id);
    ComPtr<IAttach> attachment = FirstAttachment(message.Get());
    ASSERT_TRUE(attachment);
    // Opens attachment 0's embedded message with write access; each call gives a separate object.
    auto openInner = [&]() {
        ComPtr<IMessage> inner;
        EXPECT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0,
                                           MAPI_MODIFY | MAPI_DEFERRED_ERRORS, inner.OutUnknown()),
                  S_OK);
        return inner;
    };
    auto subjectOf = [](IMessage* inner) {
        MapiBuffer<SPropValue> subject;
        EXPECT_EQ(HrGetOneProp(inner, PR_SUBJECT, subject.Out()), S_OK);
        return subject ? std::string(subject->Value.lpszA) : std::string();
    };
    ComPtr<IMessage> changed = openInner();
    ComPtr<IMessage> untouched = openInner();
    // The subject change and the deleted attachment stay in changed until its save.
    ASSERT_EQ(SetText(changed.Get(), PR_SUBJECT, "Changed"), S_OK);
    ASSERT_EQ(changed->DeleteAttach(0, 0, nullptr, 0), S_OK);
    EXPECT_EQ(subjectOf(untouched.Get()), "Inner");
    // The save goes into the attachment: untouched, already open, keeps the old subject and its
    // attachment 0, and only a fresh open sees "Changed".
    ASSERT_EQ(changed->SaveChanges(0), S_OK);
    EXPECT_EQ(subjectOf(untouched.Get()), "Inner");
    ComPtr<IAttach> kept;
    EXPECT_EQ(untouched->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, kept.Out()), S_OK);
    EXPECT_EQ(subjectOf(openInner().Get()), "Changed");

    // Every object below the message is released and the attachment is never saved, so the
    // message's save writes the embedded message as it was: subject "Inner" and one attachment.
    changed.Reset();
    untouched.Reset();
    kept.Reset();
    attachment.Reset();
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const embedded::MessageData saved = store.Read(id);
    EXPECT_EQ(saved.attachments.at(0).embedded->Text(PR_SUBJECT), "Inner");
    EXPECT_EQ(saved.attachments.at(0).embedded->attachments.size(), 1u);
}

// Scratch bytes in memory that count how many were made.
class CountedScratch final : public ScratchBytes {
  public:
    // Shared by all instances; the test sets it to 0 before installing the maker.
    static inline int made = 0;
    // Factory handed to SetScratchMaker; each call makes a new empty buffer and counts it.
    static std::shared_ptr<ScratchBytes> Make() {
        ++made;
        return std::make_shared<CountedScratch>();
    }
    std::uint64_t Size() const override { return bytes.size(); }
    bool ReadAt(std::uint64_t offset, void* data, std::size_t count) const override {
        // Once offset is known to be in range, comparing count with the bytes left avoids
        // computing offset + count; a read reaching past the end fails rather than returning fewer
        // bytes.
        if (offset > bytes.size() || count > bytes.size() - offset) {
            return false;
        }
        std::memcpy(data, bytes.data() + offset, count);
        return true;
    }

  protected:
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override {
        // A write past the end grows the buffer, and resize fills any gap between the old end and
        // offset with zero bytes.
        if (bytes.size() < offset + count) {
            bytes.resize(offset + count);
        }
        std::memcpy(bytes.data() + offset, data, count);
        return true;
    }
    bool ResizeTo(std::uint64_t size) override {
        // Shrinks, or zero-extends, to exactly size.
        bytes.resize(size);
        return true;
    }

  private:
    std::string bytes;
};

// Content written past what is held in memory goes to scratch bytes; a saved attachment keeps
// the content it was saved with while its stream writes on.
TEST_F(MessageStoreTest, BigWrittenContentGoesToScratchAndASavedCopyKeepsItsBytes) {
    const EntryId id = store.AddMessage(MessageDraft().Subject("Big"));
    ComPtr<IMessage> message = Open(id);
    CountedScratch::made = 0;
    // Installs the counting maker and keeps the previous one, which is put back at the end.
    const ScratchMaker before = SetScratchMaker(&CountedScratch::Make);

    ULONG number = 0;
    ComPtr<IAttach> attachment;
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, 0, &number, attachment.Out()), S_OK);
    ComPtr<IStream> writing;
    ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0,
                                       MAPI_CREATE | MAPI_MODIFY, writing.OutUnknown()),
              S_OK);
    // One 64 KiB block stays in memory: no scratch buffer is made yet.
    const std::string block(64 * 1024, 'a');
    ASSERT_EQ(writing->Write(block.data(), static_cast<ULONG>(block.size()), nullptr), S_OK);
    EXPECT_EQ(CountedScratch::made, 0);
    // 48 blocks in all, 48 × 65,536 = 3,145,728 bytes, pass the in-memory limit, and the content
    // moves to a single scratch buffer.
    for (int i = 1; i < 48; ++i) {
        ASSERT_EQ(writing->Write(block.data(), static_cast<ULONG>(block.size()), nullptr), S_OK);
    }
    EXPECT_EQ(CountedScratch::made, 1);
    // Saving the attachment hands the message this content.
    ASSERT_EQ(attachment->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

    LARGE_INTEGER start{};
    ASSERT_EQ(writing->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    // Writing over saved content makes a second scratch buffer, so the saved copy keeps its bytes:
    // the message's save still stores 3,145,728 bytes starting with 'a'.
    ASSERT_EQ(writing->Write("changed", 7, nullptr), S_OK);
    EXPECT_EQ(CountedScratch::made, 2);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    const std::string saved = store.Read(id).attachments.at(number).Content();
    EXPECT_EQ(saved.size(), 48 * block.size());
    EXPECT_EQ(saved.substr(0, 7), "aaaaaaa");

    // Once the attachment is saved again, the message and then the store get "changed" over the
    // first 7 bytes, followed by the old 'a's.
    ASSERT_EQ(attachment->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(store.Read(id).attachments.at(number).Content().substr(0, 8), "changeda");
    SetScratchMaker(before);
}

// A new attachment takes back a number its message's file once had, as a ".msg" file keeps
// each attachment's number: at once when it is free and was not deleted in this opening, and
// otherwise at the message's save if it is free by then; and it keeps the attachment object type
// when given it. A number never handed out, and another object's type, stay refused.
TEST_F(MessageStoreTest, ANewAttachmentTakesBackAFreeNumberOfItsMessage) {
    const EntryId id = store.AddMessage(
        MessageDraft().File("a.txt", "a").File("b.txt", "b").File("c.txt", "c").File("d.txt", "d"));
    {
        // The first opening deletes attachment 0 and saves, leaving 1, 2 and 3, so 0 is free but
        // was handed out before.
        ComPtr<IMessage> message = Open(id);
        ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
        ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    ComPtr<IMessage> message = Open(id);
    // The second opening deletes 1, so 1 can only be taken back at the save.
    ASSERT_EQ(message->DeleteAttach(1, 0, nullptr, 0), S_OK);
    // SetProps returns S_OK even when it refuses a value and reports the refusal through the
    // problem array, so the lambda returns whether no problem array came back.
    const auto set = [](IAttach* attachment, ULONG tag, LONG value) {
        SPropValue property{};
        property.ulPropTag = tag;
        property.Value.l = value;
        LPSPropProblemArray problems = nullptr;
        EXPECT_EQ(attachment->SetProps(1, &property, &problems), S_OK);
        const bool taken = problems == nullptr;
        MAPIFreeBuffer(problems);
        return taken;
    };
    ULONG number = 0;
    ComPtr<IAttach> first; // takes 0 at once
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, 0, &number, first.Out()), S_OK);
    EXPECT_FALSE(set(first.Get(), PR_ATTACH_NUM, 9));             // never handed out
    EXPECT_FALSE(set(first.Get(), PR_OBJECT_TYPE, MAPI_MESSAGE)); // not an attachment's
    EXPECT_TRUE(set(first.Get(), PR_OBJECT_TYPE, MAPI_ATTACH));   // kept, as Outlook's files do
    EXPECT_TRUE(set(first.Get(), PR_ATTACH_NUM, 1));              // deleted now: at the save
    EXPECT_TRUE(set(first.Get(), PR_ATTACH_NUM, 0));              // free: at once, wins
    ComPtr<IAttach> second; // asks for 2, which the end of the opening frees
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, 0, &number, second.Out()), S_OK);
    EXPECT_TRUE(set(second.Get(), PR_ATTACH_NUM, 2));
    ComPtr<IAttach> third; // asks for 3, still held at the save
    ASSERT_EQ(message->CreateAttach(&IID_IAttachment, 0, &number, third.Out()), S_OK);
    const ULONG thirdNumber = number;
    EXPECT_TRUE(set(third.Get(), PR_ATTACH_NUM, 3));
    ASSERT_EQ(first->SaveChanges(0), S_OK);
    ASSERT_EQ(second->SaveChanges(0), S_OK);
    ASSERT_EQ(third->SaveChanges(0), S_OK);
    // Deleting 2 before the save frees the number second asked for, so second takes it then; 3 is
    // still held, so third keeps the number CreateAttach gave it.
    ASSERT_EQ(message->DeleteAttach(2, 0, nullptr, 0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);

    std::vector<ULONG> numbers;
    for (const auto& [at, attachment] : store.Read(id).attachments) {
        numbers.push_back(at);
    }
    // first ends at 0, second at 2, the original 3 stays, and third keeps thirdNumber; only first
    // was given PR_OBJECT_TYPE.
    EXPECT_EQ(numbers, (std::vector<ULONG>{0, 2, 3, thirdNumber}));
    EXPECT_EQ(store.Read(id).attachments.at(0).Long(PR_OBJECT_TYPE), MAPI_ATTACH);
    EXPECT_FALSE(store.Read(id).attachments.at(2).Has(PR_OBJECT_TYPE));
}

TEST_F(MessageStoreTest, EmbeddedMessageOpensAsAMessageAndSavesUpwards) {
    const EntryId id = AddOuterWithInner();
    ComPtr<IMessage> message = Open(id);
    ComPtr<IAttach> attachment = FirstAttachment(message.Get());
    ASSERT_TRUE(attachment);
    // The embedded message is opened as an IMessage through PR_ATTACH_DATA_OBJ.
    ComPtr<IMessage> inner;
    ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0,
                                       MAPI_MODIFY | MAPI_DEFERRED_ERRORS, inner.OutUnknown()),
              S_OK);
    MapiBuffer<SPropValue> subject;
    ASSERT_EQ(HrGetOneProp(inner.Get(), PR_SUBJECT, subject.Out()), S_OK);
    EXPECT_STREQ(subject->Value.lpszA, "Inner");

    // Each save moves the change one level up: the inner message into the attachment, the
    // attachment into the outer message, and only the outer message's save into the store, as the
    // three attachment counts show.
    ASSERT_EQ(inner->DeleteAttach(0, 0, nullptr, 0), S_OK);
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    EXPECT_EQ(store.Read(id).attachments.at(0).embedded->attachments.size(), 1u);
    ASSERT_EQ(attachment->SaveChanges(0), S_OK);
    EXPECT_EQ(store.Read(id).attachments.at(0).embedded->attachments.size(), 1u);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    EXPECT_TRUE(store.Read(id).attachments.at(0).embedded->attachments.empty());

    ComPtr<IAttach> file;
    ComPtr<IMessage> notAMessage;
    // A file attachment holds no embedded message, so opening PR_ATTACH_DATA_OBJ as a message
    // fails with MAPI_E_NOT_FOUND.
    const EntryId plain = store.AddMessage(MessageDraft().File("a.txt", "a"));
    ComPtr<IMessage> other = Open(plain);
    ASSERT_EQ(other->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, file.Out()), S_OK);
    EXPECT_EQ(file->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                 notAMessage.OutUnknown()),
              MAPI_E_NOT_FOUND);
}

TEST_F(MessageStoreTest, OpenEntryTellsMessagesFoldersAndUnknownIds) {
    const EntryId message = store.AddMessage(MessageDraft().Subject("Here"));
    const EntryId removed = store.AddMessage(MessageDraft().Subject("Gone"));
    store.RemoveMessage(removed);
    embedded::MessageStore otherStore;
    const EntryId foreign = otherStore.AddMessage(MessageDraft());
    // Three arbitrary bytes that form no entry identifier of this store.
    const EntryId garbage{{1, 2, 3}};
    struct Case {
        const char* name;
        EntryId id;
        ULONG flags;
        HRESULT result;
        ULONG type;
    };
    // A removed message's identifier is reported as not found, while another store's identifier or
    // bytes that are no identifier at all are unknown.
    const Case cases[] = {
        {"message", message, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, S_OK, MAPI_MESSAGE},
        {"folder", store.Inbox(), MAPI_DEFERRED_ERRORS, S_OK, MAPI_FOLDER},
        {"removed message", removed, MAPI_BEST_ACCESS, MAPI_E_NOT_FOUND, 0},
        {"other store's message", foreign, MAPI_BEST_ACCESS, MAPI_E_UNKNOWN_ENTRYID, 0},
        {"not an entry identifier", garbage, MAPI_BEST_ACCESS, MAPI_E_UNKNOWN_ENTRYID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so exactly one OpenEntry call is counted with the
        // flags as passed, whether or not it succeeded.
        embedded::ClearCallLog();
        ULONG type = 0;
        ComPtr<IUnknown> object;
        EXPECT_EQ(
            session->OpenEntry(c.id.Size(), c.id.Get(), nullptr, c.flags, &type, object.Out()),
            c.result);
        // An object comes back only on success.
        EXPECT_EQ(object.Get() != nullptr, c.result == S_OK);
        if (c.result == S_OK) {
            EXPECT_EQ(type, c.type);
        }
        ASSERT_EQ(embedded::CallsOf("OpenEntry").size(), 1u);
        EXPECT_EQ(embedded::CallsOf("OpenEntry")[0].flags, c.flags);
    }
}

TEST_F(MessageStoreTest, FolderClimbEndsAtTheRootWhichIsItsOwnParent) {
    const EntryId projects = store.AddFolder(store.Inbox(), "Projects");
    const EntryId id = store.AddMessage(projects, MessageDraft().Subject("Plan"));
    ComPtr<IMessage> message = Open(id);
    MapiBuffer<SPropValue> parent;
    ASSERT_EQ(HrGetOneProp(message.Get(), PR_PARENT_ENTRYID, parent.Out()), S_OK);

    std::vector<std::string> names;
    std::vector<BYTE> current(parent->Value.bin.lpb, parent->Value.bin.lpb + parent->Value.bin.cb);
    // Climbs one folder at a time through PR_PARENT_ENTRYID until a folder names itself as its
    // parent; the guard of 10 ends the loop if that never happens.
    for (int guard = 0; guard < 10; ++guard) {
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        ASSERT_EQ(session->OpenEntry(static_cast<ULONG>(current.size()),
                                     reinterpret_cast<LPENTRYID>(current.data()), nullptr,
                                     MAPI_DEFERRED_ERRORS, &type, folder.OutUnknown()),
                  S_OK);
        ASSERT_EQ(type, MAPI_FOLDER);
        SizedSPropTagArray(2, tags) = {2, {PR_PARENT_ENTRYID, PR_DISPLAY_NAME}};
        ULONG count = 0;
        MapiBuffer<SPropValue> values;
        ASSERT_EQ(
            folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.Out()),
            S_OK);
        names.push_back(values[1].Value.lpszA);
        std::vector<BYTE> up(values[0].Value.bin.lpb,
                             values[0].Value.bin.lpb + values[0].Value.bin.cb);
        if (up == current) {
            break;
        }
        current = up;
    }
    // Projects, its parent Inbox, the top folder, then the root, whose display name is empty and
    // where the climb stops.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Projects", "Inbox", "Top of Information Store", ""}));
    EXPECT_EQ(current, store.Root().bytes);
}

TEST_F(MessageStoreTest, InjectedFaultIsWhatOpenAttachReturns) {
    const EntryId id = store.AddMessage(MessageDraft().File("a.txt", "alpha"));
    ComPtr<IMessage> message = Open(id);
    // The first OpenAttach call from here on gets MAPI_E_NO_ACCESS instead of its normal result.
    embedded::FailNthCall("OpenAttach", 1, MAPI_E_NO_ACCESS);
    ComPtr<IAttach> attachment;
    EXPECT_EQ(
        message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, attachment.Out()),
        MAPI_E_NO_ACCESS);
    // The failed open leaves the out pointer empty; the next call is no longer armed and succeeds.
    EXPECT_FALSE(attachment);
    EXPECT_EQ(
        message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, attachment.Out()),
        S_OK);
    // Both calls are logged, the failed one included, with the flags the caller passed.
    const auto calls = embedded::CallsOf("OpenAttach");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS);
}

TEST_F(MessageStoreTest, CopyToCarriesAllButTheExcludedProperties) {
    const EntryId sourceId = store.AddMessage(
        MessageDraft()
            .Subject("Minutes")
            .From("Ann Lee", "ann@example.com")
            .Text(PR_BODY, "plain body")
            .Long(PR_ACCESS, 3)
            .Long(PR_RTF_SYNC_BODY_CRC, 77)
            .Binary(PR_RTF_COMPRESSED, std::string("\x01\x02", 2))
            .Recipient("Bo Chen", "bo@example.com")
            .File("minutes.txt", "we met")
            .Embedded("Fwd", MessageDraft().Subject("Fwd").File("deep.txt", "deeper")));
    const EntryId targetId = store.AddMessage(MessageDraft());
    ComPtr<IMessage> source = Open(sourceId);
    ComPtr<IMessage> target = Open(targetId);

    // The excluded list names properties the source has and some it never set; PR_RTF_COMPRESSED
    // is not listed, so it is copied along with the subject, sender, recipient and both
    // attachments.
    SizedSPropTagArray(7, excluded) = {7,
                                       {PR_ACCESS, PR_BODY, PR_RTF_SYNC_BODY_COUNT,
                                        PR_RTF_SYNC_BODY_CRC, PR_RTF_SYNC_BODY_TAG,
                                        PR_RTF_SYNC_PREFIX_COUNT, PR_RTF_SYNC_TRAILING_COUNT}};
    ASSERT_EQ(source->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&excluded), 0, nullptr,
                             &IID_IMessage, target.Get(), 0, nullptr),
              S_OK);
    EXPECT_TRUE(store.Read(targetId).attachments.empty()); // not before the target's save
    ASSERT_EQ(target->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

    const embedded::MessageData copy = store.Read(targetId);
    EXPECT_EQ(copy.Text(PR_SUBJECT), "Minutes");
    EXPECT_EQ(copy.Text(PR_SENDER_EMAIL_ADDRESS), "ann@example.com");
    EXPECT_EQ(copy.Binary(PR_RTF_COMPRESSED), std::string("\x01\x02", 2));
    EXPECT_FALSE(copy.Has(PR_BODY));
    EXPECT_FALSE(copy.Has(PR_ACCESS));
    EXPECT_FALSE(copy.Has(PR_RTF_SYNC_BODY_CRC));
    ASSERT_EQ(copy.recipients.size(), 1u);
    EXPECT_EQ(copy.recipients[0].Text(PR_EMAIL_ADDRESS), "bo@example.com");
    // Attachments keep their numbers, 0 for the file and 1 for the embedded message, which comes
    // with its own attachment.
    ASSERT_EQ(copy.attachments.size(), 2u);
    EXPECT_EQ(copy.attachments.at(0).Content(), "we met");
    EXPECT_EQ(copy.attachments.at(0).Text(PR_ATTACH_LONG_FILENAME), "minutes.txt");
    const embedded::AttachmentData& embeddedCopy = copy.attachments.at(1);
    EXPECT_EQ(embeddedCopy.Method(), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
    ASSERT_TRUE(embeddedCopy.embedded);
    EXPECT_EQ(embeddedCopy.embedded->Text(PR_SUBJECT), "Fwd");
    ASSERT_EQ(embeddedCopy.embedded->attachments.size(), 1u);
    EXPECT_EQ(embeddedCopy.embedded->attachments.at(0).Content(), "deeper");
}

TEST_F(MessageStoreTest, InterfacesAnswerTheirOwnIdsOnly) {
    const EntryId id = store.AddMessage(MessageDraft().File("a.txt", "a"));
    ComPtr<IMessage> message = Open(id);
    struct Case {
        const char* name;
        const IID* iid;
        HRESULT result;
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"IMAPIProp", &IID_IMAPIProp, S_OK},
        {"IMessage", &IID_IMessage, S_OK},
        {"IAttachment", &IID_IAttachment, E_NOINTERFACE},
        {"IMAPIFolder", &IID_IMAPIFolder, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-null, so a failure can be seen to set the out pointer to nullptr.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(message->QueryInterface(*c.iid, &out), c.result);
        if (c.result == S_OK) {
            // Each accepted interface returns the same object, and the reference QueryInterface
            // adds is released right away.
            EXPECT_EQ(out, static_cast<void*>(message.Get()));
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // An attachment keeps its message alive after the caller lets the message go.
    embedded::ClearCallLog();
    message.Reset(store.OpenMessage(id)); // as a host hands it over: no platform call
    EXPECT_TRUE(embedded::CallLog().empty());
    ComPtr<IAttach> attachment;
    ASSERT_EQ(message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, attachment.Out()), S_OK);
    // After the caller's reference is gone the attachment still reads its properties, so the
    // attachment holds a reference to its message.
    message.Reset();
    MapiBuffer<SPropValue> name;
    EXPECT_EQ(HrGetOneProp(attachment.Get(), PR_ATTACH_LONG_FILENAME, name.Out()), S_OK);
}

} // namespace
