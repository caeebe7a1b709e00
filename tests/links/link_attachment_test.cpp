/*
 * Checks CreateLinkAttachment against a message from the embedded store that is wrapped so that
 * each attachment it creates is wrapped too. WatchedMessage passes every call to the store's
 * message and, in CreateAttach only, swaps the new attachment for a WatchedAttachment. That
 * wrapper records each SetProps call into the shared Seen and marks Seen when it is destroyed. The
 * tests read Seen, the platform call log and the store's saved state to learn which values were
 * set and in how many calls, which saves ran with which flags, and whether the attachment object
 * was let go. They do this on success, on injected failures and on missing arguments.
 */
#include "links/link_attachment.h"
#include "links/link_record.h"
#include "platform/com_ptr.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_tags.h"
#include "tests/links/forwarding_prop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using embedded::MessageDraft;

// What a SetProps call was given, value by value, in the order given.
struct GivenValue {
    // The property tag as given; its type half decides which of the two value fields below was
    // filled.
    ULONG tag;
    // Holds the long value for any non-text tag and 0 for a PT_STRING8 value, so the expected
    // lists can leave it at 0 for text.
    LONG number;
    std::string text;
    bool operator==(const GivenValue&) const = default;
};

// Shared by the two wrappers and read by the tests; the fixture holds one, and the failure test
// resets it for each case.
struct Seen {
    // One entry per SetProps call, so a test can tell three values given at once from the same
    // values given across several calls.
    std::vector<std::vector<GivenValue>> setProps;
    bool attachmentReleased = false;
};

class WatchedAttachment final : public links_testing::Forwarding<IAttach> {
  public:
    WatchedAttachment(IAttach* inner, Seen& seen) : Forwarding(inner), seen(seen) {}
    // Only destruction sets attachmentReleased, so the flag shows that the object CreateAttach
    // handed out was let go.
    ~WatchedAttachment() override { seen.attachmentReleased = true; }

    HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values,
                                       LPSPropProblemArray* problems) override {
        std::vector<GivenValue> given;
        for (ULONG i = 0; i < count; ++i) {
            // Only 8-bit text is copied as a string; every other type is read through Value.l,
            // which is enough for the long PR_ATTACH_METHOD the tests check.
            const bool text = PROP_TYPE(values[i].ulPropTag) == PT_STRING8;
            given.push_back({values[i].ulPropTag, text ? 0 : values[i].Value.l,
                             text ? std::string(values[i].Value.lpszA) : std::string()});
        }
        // The call is recorded before it is forwarded, so a SetProps that the store refuses is
        // still counted, as the "values refused" case expects.
        seen.setProps.push_back(given);
        return inner->SetProps(count, values, problems);
    }

  private:
    Seen& seen;
};

class WatchedMessage final : public links_testing::Forwarding<IMessage> {
  public:
    WatchedMessage(IMessage* inner, Seen& seen) : Forwarding(inner), seen(seen) {}

    HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* table) override {
        return inner->GetAttachmentTable(ulFlags, table);
    }
    HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, LPCIID iid, ULONG ulFlags,
                                         LPATTACH* attachment) override {
        return inner->OpenAttach(number, iid, ulFlags, attachment);
    }
    HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID iid, ULONG ulFlags, ULONG* number,
                                           LPATTACH* attachment) override {
        HRESULT hr = inner->CreateAttach(iid, ulFlags, number, attachment);
        if (SUCCEEDED(hr)) {
            *attachment = new WatchedAttachment(*attachment, seen);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG number, ULONG_PTR window, LPMAPIPROGRESS progress,
                                           ULONG ulFlags) override {
        return inner->DeleteAttach(number, window, progress, ulFlags);
    }
    HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* table) override {
        return inner->GetRecipientTable(ulFlags, table);
    }
    HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST mods) override {
        return inner->ModifyRecipients(ulFlags, mods);
    }
    HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG ulFlags) override {
        return inner->SubmitMessage(ulFlags);
    }
    HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) override {
        return inner->SetReadFlag(ulFlags);
    }

  private:
    Seen& seen;
};

class LinkAttachmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        embedded::ResetPlatformTrace();
        // The message starts with one attachment by value, which the store numbers 0 and Added()
        // skips.
        id = store.AddMessage(MessageDraft().Subject("Q3").File("report.doc", "DOC"));
        // Wrapping the opened message routes the code under test's CreateAttach calls through
        // WatchedMessage.
        message.Reset(new WatchedMessage(store.OpenMessage(id), seen));
    }
    // Resetting the trace at both ends keeps call logs and injected faults of one test out of the
    // next.
    void TearDown() override { embedded::ResetPlatformTrace(); }

    // The attachments that the store holds that are not the message's original one.
    std::vector<embedded::AttachmentData> Added() const {
        std::vector<embedded::AttachmentData> added;
        // Read shows only what was saved into the store, so an attachment saved into the message
        // before the message itself is saved is not listed.
        for (const auto& [number, attachment] : store.Read(id).attachments) {
            if (number != 0) {
                added.push_back(attachment);
            }
        }
        return added;
    }

    embedded::MessageStore store;
    embedded::EntryId id;
    Seen seen;
    ComPtr<IMessage> message;
};

TEST_F(LinkAttachmentTest, LinkHoldsTheMethodTheDisplayNameAndThePathAndNothingElse) {
    EXPECT_EQ(CreateLinkAttachment(message.Get(), "report.doc", "C:\\Mail\\report - Smith.doc"),
              S_OK);

    // The display name is the given name behind "LinkTo_", and the path is kept as given, spaces
    // included.
    const std::vector<GivenValue> expected = {
        {PR_ATTACH_METHOD, ATTACH_BY_REFERENCE, ""},
        {PR_DISPLAY_NAME, 0, "LinkTo_report.doc"},
        {PR_ATTACH_LONG_PATHNAME, 0, "C:\\Mail\\report - Smith.doc"}};
    // All three values arrive in a single SetProps call, in this order, with nothing else set.
    ASSERT_EQ(seen.setProps.size(), 1u);
    EXPECT_EQ(seen.setProps[0], expected);
    EXPECT_TRUE(seen.attachmentReleased);

    // CreateAttach runs once and asks for deferred errors.
    const auto created = embedded::CallsOf("CreateAttach");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].flags, static_cast<std::uint64_t>(MAPI_DEFERRED_ERRORS));
    // The attachment is saved into the message; the message itself is the engine's to save.
    const auto saves = embedded::CallsOf("SaveChanges");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].flags, 0u);
    // Before the message is saved the store shows no new attachment, so the one SaveChanges seen
    // was the attachment's.
    EXPECT_TRUE(Added().empty());

    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto added = Added();
    ASSERT_EQ(added.size(), 1u);
    const embedded::AttachmentData& link = added[0];
    EXPECT_EQ(link.Method(), ATTACH_BY_REFERENCE);
    EXPECT_EQ(link.Text(PR_DISPLAY_NAME), "LinkTo_report.doc");
    EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), "C:\\Mail\\report - Smith.doc");
    EXPECT_FALSE(link.Has(PR_ATTACH_LONG_FILENAME));
    EXPECT_FALSE(link.Has(PR_ATTACH_FILENAME));
    EXPECT_FALSE(link.Has(PR_ATTACH_DATA_BIN));
    // Three values in all: no file names and no data, only method, display name and path.
    EXPECT_EQ(link.Values().size(), 3u);
}

TEST_F(LinkAttachmentTest, ARecordFollowsTheThreeValuesInASecondCall) {
    const std::vector<BYTE> record = {'F', 'V', 'X', 'L', 1, 0};
    EXPECT_EQ(CreateLinkAttachment(message.Get(), "report.doc", "C:\\Mail\\report.doc", &record),
              S_OK);

    const std::vector<GivenValue> published = {
        {PR_ATTACH_METHOD, ATTACH_BY_REFERENCE, ""},
        {PR_DISPLAY_NAME, 0, "LinkTo_report.doc"},
        {PR_ATTACH_LONG_PATHNAME, 0, "C:\\Mail\\report.doc"}};
    // The record never joins the first call: the three values go first, then a second call holds
    // PR_LINK_RECORD alone.
    ASSERT_EQ(seen.setProps.size(), 2u);
    EXPECT_EQ(seen.setProps[0], published);
    ASSERT_EQ(seen.setProps[1].size(), 1u);
    EXPECT_EQ(seen.setProps[1][0].tag, PR_LINK_RECORD);

    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto added = Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].Values().size(), 4u);
    // The stored binary is the caller's six bytes unchanged, the zero byte included.
    EXPECT_EQ(added[0].Binary(PR_LINK_RECORD), std::string("FVXL\x01\x00", 6));
}

TEST_F(LinkAttachmentTest, LongNameIsCutSoThatTheDisplayNameFitsItsBuffer) {
    const std::string name(400, 'a');
    EXPECT_EQ(CreateLinkAttachment(message.Get(), name.c_str(), "D:\\Files\\a.txt"), S_OK);
    ASSERT_EQ(seen.setProps.size(), 1u);
    ASSERT_EQ(seen.setProps[0].size(), 3u);
    // The name keeps its first 316 characters behind the seven-character prefix, 7 + 316 = 323
    // characters out of a 400-character name.
    EXPECT_EQ(seen.setProps[0][1].text, "LinkTo_" + name.substr(0, 316));
}

TEST_F(LinkAttachmentTest, FailuresAreReturnedAndTheAttachmentIsReleased) {
    struct Case {
        const char* name;
        embedded::OperationName operation;
        std::size_t setProps;
        std::size_t saves;
    };
    const Case cases[] = {
        {"attachment cannot be created", "CreateAttach", 0, 0},
        {"values refused", "SetProps", 1, 0},
        {"attachment cannot be saved", "SaveChanges", 1, 1},
    };
    // Each case makes the first call of one operation fail with MAPI_E_NO_ACCESS, and
    // CreateLinkAttachment must return that code as is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seen and the call log restart for each case so counts from earlier cases do not add up.
        seen = Seen();
        embedded::ClearCallLog();
        embedded::FailNthCall(c.operation, 1, MAPI_E_NO_ACCESS);

        EXPECT_EQ(CreateLinkAttachment(message.Get(), "a.txt", "D:\\Files\\a.txt"),
                  MAPI_E_NO_ACCESS);

        // Faults are cleared before the checks so the message save below cannot be the call that
        // fails.
        embedded::ClearFaults();
        // setProps and saves show how far the steps got: a failed CreateAttach stops before
        // SetProps, and a refused SetProps stops before any save.
        EXPECT_EQ(seen.setProps.size(), c.setProps);
        EXPECT_EQ(embedded::CallsOf("SaveChanges").size(), c.saves);
        // Created or not, no attachment object is left behind.
        EXPECT_EQ(seen.attachmentReleased, c.setProps > 0);
        // Saving the message commits whatever the failed call left behind, and no case leaves an
        // added attachment.
        ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        EXPECT_TRUE(Added().empty());
    }
}

TEST_F(LinkAttachmentTest, MissingArgumentsAreRefused) {
    // Each null argument is refused with E_INVALIDARG before any call reaches the platform, as the
    // empty call log shows.
    EXPECT_EQ(CreateLinkAttachment(nullptr, "a.txt", "D:\\a.txt"), E_INVALIDARG);
    EXPECT_EQ(CreateLinkAttachment(message.Get(), nullptr, "D:\\a.txt"), E_INVALIDARG);
    EXPECT_EQ(CreateLinkAttachment(message.Get(), "a.txt", nullptr), E_INVALIDARG);
    EXPECT_TRUE(embedded::CallLog().empty());
}

} // namespace
