// An embedded message removed with links on leaves a link to its ".msg" file marked as standing
// for an embedded message, and the reattach embeds the file's message again, with the links
// inside it reattached at every depth: the message comes back as it was.
#include "engine/save_message.h"
#include "links/link_record.h"
#include "links/reattach_links_action.h"
#include "options/command_options.h"
#include "options/saved_folders.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/property_values.h"
#include "resources/resource_ids.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/same_message.h"

#include <map>
#include <string>
#include <vector>

namespace {

using embedded::AttachmentData;
using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using testing_support::ExpectSameMessage;

constexpr ULONG kBody = 0x1000001E;

// Detaches and reattaches through the real engine, with attachments removed, links left and
// reattached files deleted.
class ReattachEmbeddedTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.removeAttachments = 1;
        options.leaveLinks = 1;
        options.deleteReattachedFiles = 1;
        // The stored options decide whether embedded messages become ".msg" files.
        temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                   "\"SE\"=dword:00000001\n");
    }
    void TearDown() override {
        ReleaseCommandOptions();
        EngineTest::TearDown();
    }
    HRESULT Detach(const embedded::EntryId& id) {
        // SaveMessage reports its count here, but these tests do not read it.
        std::uint32_t count = 0;
        ComPtr<IMessage> message(store.OpenMessage(id));
        return SaveMessage(&count, session.Get(), message.Get(), owner, &options);
    }
    HRESULT Reattach(const embedded::EntryId& id, LONG* processed = nullptr) {
        ComPtr<IMessage> message(store.OpenMessage(id));
        // Run handles every link in the message; processedCount is read after it returns.
        ReattachLinksAction action(session.Get(), message.Get(), owner, options);
        const HRESULT hr = action.Run();
        if (processed != nullptr) {
            *processed = action.processedCount;
        }
        return hr;
    }
    static LinkRecord RecordOf(const AttachmentData& link) {
        // A link with no record yields an empty string, which fails to decode and fails the test
        // through the EXPECT.
        const std::string bytes = link.Binary(PR_LINK_RECORD).value_or("");
        LinkRecord record;
        EXPECT_TRUE(
            DecodeLinkRecord(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), record));
        return record;
    }
    // A link that says it stands for an embedded message, pointing at `path`.
    static AttachmentDraft EmbeddedMessageLink(const std::string& path) {
        LinkRecord record;
        // Only the flag and a display name are set, leaving size and digest as a default-made
        // record has them.
        record.flags = kLinkRecordEmbeddedMessage;
        record.properties.push_back({PR_DISPLAY_NAME, std::nullopt, {'M'}});
        const std::vector<BYTE> bytes = EncodeLinkRecord(record);
        // A by-reference link named LinkTo_M that points at path, with the encoded record beside
        // it.
        return AttachmentDraft::Link("LinkTo_M", path)
            .Binary(PR_LINK_RECORD, std::string(bytes.begin(), bytes.end()));
    }
};

// Three messages nest, each with one recipient and one file, and the outer and middle ones each
// embed the next. A detach therefore saves three plain files and two .msg files.
MessageDraft ThreeDeep() {
    const MessageDraft innermost = MessageDraft()
                                       .Subject("Innermost")
                                       .Text(PR_MESSAGE_CLASS, "IPM.Note")
                                       .Text(kBody, "the deepest text")
                                       .Recipient("Cy", "cy@example.net")
                                       .File("deep.txt", "deep bytes");
    const MessageDraft middle = MessageDraft()
                                    .Subject("Middle")
                                    .Text(PR_MESSAGE_CLASS, "IPM.Note")
                                    .Text(kBody, "the middle text")
                                    .Recipient("Bob", "bob@example.org", MAPI_CC)
                                    .File("mid.pdf", "%PDF-1.4 middle")
                                    .Embedded("Innermost", innermost);
    return MessageDraft()
        .Subject("Outer")
        .Text(PR_MESSAGE_CLASS, "IPM.Note")
        .Text(kBody, "the outer text")
        .Recipient("Ann", "ann@example.com")
        .File("top.txt", "top bytes")
        .Attach(AttachmentDraft::Message("Middle (forwarded)", middle)
                    .Text(PR_ATTACH_MIME_TAG, "message/rfc822")
                    .Long(PR_RENDERING_POSITION, -1));
}

TEST_F(ReattachEmbeddedTest, TheLinkForAnEmbeddedMessageIsMarkedAndPointsAtItsWholeFile) {
    const auto id = store.AddMessage(ThreeDeep());
    ASSERT_EQ(Detach(id), S_OK);

    const MessageData detached = store.Read(id);
    // Both outer attachments, the file and the embedded message, are links now.
    ASSERT_EQ(detached.attachments.size(), 2u);
    const AttachmentData* link = nullptr;
    for (const auto& [number, attachment] : detached.attachments) {
        EXPECT_EQ(attachment.Method(), ATTACH_BY_REFERENCE);
        if (attachment.Text(PR_DISPLAY_NAME) == "LinkTo_Middle (forwarded)") {
            link = &attachment;
        }
    }
    ASSERT_NE(link, nullptr);
    // The .msg file takes its name from the embedded message's subject, not from the attachment's
    // display name.
    EXPECT_EQ(link->Text(PR_ATTACH_LONG_PATHNAME), "C:\\Mail\\Middle.msg");
    const LinkRecord record = RecordOf(*link);
    // A message in a store holds no store support mask of its own; its file's message does.
    EXPECT_EQ(record.flags, kLinkRecordEmbeddedMessage | kLinkRecordNoStoreSupportMask);
    const std::string file = temp.ReadFile("Mail/Middle.msg");
    // Size and digest cover the whole .msg file as written.
    EXPECT_EQ(record.size, file.size());
    EXPECT_EQ(record.sha256, Sha256Of(file.data(), file.size()));
    std::vector<ULONG> tags;
    for (const RecordedProperty& property : record.properties) {
        tags.push_back(property.tag);
    }
    // The attachment's own MIME tag and rendering position are held in the record.
    EXPECT_NE(std::find(tags.begin(), tags.end(), PR_ATTACH_MIME_TAG), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), PR_RENDERING_POSITION), tags.end());

    // The file holds the middle message with the links its own removals left.
    MessageData written;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/Mail/Middle.msg", written), S_OK);
    EXPECT_EQ(written.Text(PR_SUBJECT), "Middle");
    EXPECT_EQ(written.Text(kBody), "the middle text");
    // Inside the file, the middle message's own two attachments, the PDF and the innermost
    // message, are links too.
    ASSERT_EQ(written.attachments.size(), 2u);
    for (const auto& [number, attachment] : written.attachments) {
        EXPECT_EQ(attachment.Method(), ATTACH_BY_REFERENCE);
    }
}

TEST_F(ReattachEmbeddedTest, ThreeDeepEveryMessageComesBackAsItWas) {
    const auto id = store.AddMessage(ThreeDeep());
    const MessageData before = store.Read(id);
    ASSERT_EQ(Detach(id), S_OK);
    // Five files in all, three plain and two .msg, listed by name.
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"Innermost.msg", "Middle.msg", "deep.txt",
                                                        "mid.pdf", "top.txt"}));

    LONG processed = 0;
    ASSERT_EQ(Reattach(id, &processed), S_OK);

    // Each of the five saved files counts once as processed, at whatever depth its link sits.
    EXPECT_EQ(processed, 5);
    const MessageData after = store.Read(id);
    ExpectSameMessage(before, after, "Outer");
    // In number order, the second attachment is the embedded middle message.
    const AttachmentData& middle = std::next(after.attachments.begin())->second;
    ASSERT_NE(middle.embedded, nullptr);
    EXPECT_EQ(middle.Method(), ATTACH_EMBEDDED_MSG);
    EXPECT_EQ(middle.embedded->Text(PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_EQ(middle.embedded->Text(PR_SUBJECT), "Middle");
    EXPECT_EQ(middle.embedded->Text(kBody), "the middle text");
    ASSERT_EQ(middle.embedded->recipients.size(), 1u);
    // Every saved file is deleted after its reattach, and the user was asked nothing.
    EXPECT_TRUE(SavedEntries().empty());
    EXPECT_TRUE(user->MessageBoxes().empty());
}

TEST_F(ReattachEmbeddedTest, AFileThatIsNoMessageOrADamagedOneIsRefusedAndTheLinkStays) {
    const auto source = store.AddMessage(ThreeDeep());
    ASSERT_EQ(Detach(source), S_OK);
    // The genuine Middle.msg from a real detach supplies the cut and damaged cases.
    const std::string genuine = temp.ReadFile("Mail/Middle.msg");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"a text file", "plain text, no compound file"},
        {"an empty file", ""},
        {"a message cut short", genuine.substr(0, genuine.size() / 2)},
        {"a message with its header damaged",
         "\xD0\xCF\x11\xE0" + std::string(60, '\xFF') + genuine.substr(64)},
    };
    RecordSavedFolder("C:\\Mail\\");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp.WriteFile("Mail/other.msg", c.bytes);
        // Each case gets a fresh message with one link that is marked as an embedded message and
        // points at other.msg.
        const auto id = store.AddMessage(
            MessageDraft().Subject("hostile").Attach(EmbeddedMessageLink("C:\\Mail\\other.msg")));
        // The error box for the refused file is answered Yes; shown is the box count before this
        // case.
        user->ExpectMessageBox(IDYES);
        const std::size_t shown = user->MessageBoxes().size();

        ASSERT_EQ(Reattach(id), S_OK);

        const MessageData after = store.Read(id);
        ASSERT_EQ(after.attachments.size(), 1u);
        // The link stays by reference, and the file is neither changed nor deleted although
        // deleteReattachedFiles is on.
        EXPECT_EQ(after.attachments.begin()->second.Method(), ATTACH_BY_REFERENCE);
        EXPECT_EQ(temp.ReadFile("Mail/other.msg"), c.bytes);
        ASSERT_EQ(user->MessageBoxes().size(), shown + 1);
        // Exactly one new box appears per case, an error box asking yes or no.
        EXPECT_EQ(user->MessageBoxes().back().type, static_cast<UINT>(MB_YESNO | MB_ICONERROR));
    }
}

} // namespace
