// A detach with links and a reattach give the message back as it was: every property of each
// attachment, its original name after a clash, and a file the user edited with its new bytes.
#include "engine/save_message.h"
#include "links/link_record.h"
#include "links/reattach_links_action.h"
#include "options/command_options.h"
#include "options/saved_folders.h"
#include "platform/embedded/store/property_values.h"
#include "resources/resource_ids.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/attachment_properties.h"

#include <map>
#include <string>
#include <vector>

namespace {

using embedded::AttachmentData;
using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using embedded::UtcFileTime;

constexpr ULONG kContentId = 0x3712001E;
constexpr ULONG kAttachFlags = 0x37140003;
constexpr ULONG kHidden = 0x7FFE000B;
constexpr ULONG kShortExtensionless = 0x3716001E; // content disposition, an 8-bit text

// Compares every attachment value through the shared helper, then the attachment's data.
void ExpectSameProperties(const AttachmentData& before, const AttachmentData& after) {
    testing_support::ExpectSameAttachmentValues(before, after);
    EXPECT_EQ(after.Content(), before.Content());
}

// Detaches with attachments removed and links left, then reattaches the same message through
// ReattachLinksAction.
class ReattachRecordTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.removeAttachments = 1;
        options.leaveLinks = 1;
    }
    void TearDown() override {
        ReleaseCommandOptions();
        EngineTest::TearDown();
    }
    HRESULT Detach(const embedded::EntryId& id) {
        // The count SaveMessage reports is not read here.
        std::uint32_t count = 0;
        ComPtr<IMessage> message(store.OpenMessage(id));
        return SaveMessage(&count, session.Get(), message.Get(), owner, &options);
    }
    HRESULT Reattach(const embedded::EntryId& id) {
        // The message is opened anew, so the reattach sees what the detach saved.
        ComPtr<IMessage> message(store.OpenMessage(id));
        ReattachLinksAction action(session.Get(), message.Get(), owner, options);
        return action.Run();
    }
    // The by-value attachments by long file name.
    static std::map<std::string, AttachmentData> ByName(const MessageData& message) {
        std::map<std::string, AttachmentData> named;
        for (const auto& [number, attachment] : message.attachments) {
            named[attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("?")] = attachment;
        }
        return named;
    }
    // Counts by-reference attachments: after a detach with links each removed attachment is one,
    // and after a full reattach none is.
    static std::size_t Links(const MessageData& message) {
        std::size_t links = 0;
        for (const auto& [number, attachment] : message.attachments) {
            links += attachment.Method() == ATTACH_BY_REFERENCE ? 1 : 0;
        }
        return links;
    }
};

TEST_F(ReattachRecordTest, EveryPropertyOfEveryAttachmentComesBack) {
    struct Case {
        const char* name;
        AttachmentDraft attachment;
    };
    // The four cases differ in names, MIME tag, times, flags, hidden state, Content-ID, 8-bit text
    // and binary values, down to one with only a name and data.
    const Case cases[] = {
        {"long and short name, extension, display name, MIME tag, times",
         AttachmentDraft::File("Quarterly report 2024.pdf", "%PDF-1.4 figures")
             .Text(PR_ATTACH_FILENAME, "QUARTE~1.PDF")
             .Text(PR_ATTACH_EXTENSION, ".pdf")
             .Text(PR_DISPLAY_NAME, "Quarterly report (final)")
             .Text(PR_ATTACH_MIME_TAG, "application/pdf")
             .Long(PR_RENDERING_POSITION, -1)
             .Long(kAttachFlags, 0)
             .Created(UtcFileTime(2024, 3, 5, 9, 0))
             .Modified(UtcFileTime(2024, 3, 5, 10, 30))},
        {"an inline image: Content-ID, hidden, rendering position, flags, no creation time",
         AttachmentDraft::File("image001.png", "\x89PNG\r\n\x1A\n pixels")
             .Text(PR_ATTACH_MIME_TAG, "image/png")
             .Text(kContentId, "image001.png@01DA6F1C.2E5B1A40")
             .Boolean(kHidden, true)
             .Long(PR_RENDERING_POSITION, 1200)
             .Long(kAttachFlags, 4)
             .Modified(UtcFileTime(2024, 3, 5, 11, 0))},
        {"an 8-bit text that is not the system's and a binary property",
         AttachmentDraft::File("notes.txt", "plain notes")
             .Text(kShortExtensionless, "inline; filename=\"r\xC3\xA9sum\xC3\xA9.txt\"")
             .Binary(0x37020102, std::string("\x01\x02\x00\x03", 4))},
        {"a bare attachment: name and data only",
         AttachmentDraft::File("bare.bin", std::string("\x00\xFF", 2))
             .Without(PR_ATTACH_FILENAME)
             .Without(PR_DISPLAY_NAME)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds its own message, so cases share no attachments.
        const auto id = store.AddMessage(MessageDraft().Subject("rich").Attach(c.attachment));
        // The state before the detach is what the reattached attachment is compared with.
        const MessageData before = store.Read(id);
        ASSERT_EQ(Detach(id), S_OK);
        const MessageData detached = store.Read(id);
        ASSERT_EQ(Links(detached), 1u);

        ASSERT_EQ(Reattach(id), S_OK);

        const MessageData after = store.Read(id);
        ASSERT_EQ(after.attachments.size(), 1u);
        EXPECT_EQ(Links(after), 0u);
        // There is one attachment before and after, so the first of each map is the same
        // attachment.
        ExpectSameProperties(before.attachments.begin()->second, after.attachments.begin()->second);
        // No case shows the user any box.
        EXPECT_TRUE(user->MessageBoxes().empty());
    }
}

TEST_F(ReattachRecordTest, TheLinkKeepsItsThreeValuesAndCarriesTheRecordBesideThem) {
    const auto id = store.AddMessage(MessageDraft().Subject("one").File("a.txt", "abc"));
    ASSERT_EQ(Detach(id), S_OK);

    const MessageData detached = store.Read(id);
    ASSERT_EQ(detached.attachments.size(), 1u);
    const AttachmentData& link = detached.attachments.begin()->second;
    EXPECT_EQ(link.Method(), ATTACH_BY_REFERENCE);
    EXPECT_EQ(link.Text(PR_DISPLAY_NAME), "LinkTo_a.txt");
    EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), "C:\\Mail\\a.txt");
    // A missing record reads as an empty string, which fails the decode below.
    const std::string bytes = link.Binary(PR_LINK_RECORD).value_or("");
    LinkRecord record;
    ASSERT_TRUE(
        DecodeLinkRecord(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), record));
    // Flags are 0 because the attachment was a plain file, not an embedded message; size and
    // digest are those of the three bytes "abc".
    EXPECT_EQ(record.flags, 0);
    EXPECT_EQ(record.size, 3u);
    EXPECT_EQ(record.sha256, Sha256Of("abc", 3));
    std::vector<ULONG> tags;
    for (const RecordedProperty& property : record.properties) {
        tags.push_back(property.tag);
    }
    // The record keeps the attachment's values in this order and leaves out the data, which the
    // file carries.
    EXPECT_EQ(tags, (std::vector<ULONG>{PR_ATTACH_NUM, PR_DISPLAY_NAME, PR_ATTACH_FILENAME,
                                        PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME}));
    // The link holds four values: method, display name, path and the record.
    EXPECT_EQ(link.Values().size(), 4u);
}

TEST_F(ReattachRecordTest, AfterANameClashBothComeBackUnderTheirOwnName) {
    const auto id = store.AddMessage(MessageDraft()
                                         .Subject("clash")
                                         .File("AttachedImage.png", "first")
                                         .File("AttachedImage.png", "second"));
    ASSERT_EQ(Detach(id), S_OK);
    // The second file saved under the clashing name gets " - 1" before its extension.
    EXPECT_EQ(SavedEntries(),
              (std::vector<std::string>{"AttachedImage - 1.png", "AttachedImage.png"}));

    ASSERT_EQ(Reattach(id), S_OK);

    const MessageData after = store.Read(id);
    ASSERT_EQ(after.attachments.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& [number, attachment] : after.attachments) {
        // Each attachment comes back under the original name from its record, not under the name
        // it was saved as.
        EXPECT_EQ(attachment.Text(PR_ATTACH_LONG_FILENAME), "AttachedImage.png");
        EXPECT_EQ(attachment.Text(PR_DISPLAY_NAME), "AttachedImage.png");
        contents.push_back(attachment.Content());
    }
    // Sorted so the check does not depend on which attachment the reattach numbered first.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
    // Both saved files are gone after the reattach.
    EXPECT_TRUE(SavedEntries().empty());
}

TEST_F(ReattachRecordTest, AnEditedFileComesBackWithItsNewBytesAndTheRunSaysSo) {
    const auto id = store.AddMessage(MessageDraft().Subject("edit").Attach(
        AttachmentDraft::File("plan.txt", "first draft").Text(PR_ATTACH_MIME_TAG, "text/plain")));
    ASSERT_EQ(Detach(id), S_OK);
    // The saved file changes after the detach, so its size and digest no longer match the record.
    temp.WriteFile("Mail/plan.txt", "second draft, edited");
    // The user confirms the information box with OK.
    user->ExpectMessageBox(IDOK);

    ASSERT_EQ(Reattach(id), S_OK);

    const MessageData after = store.Read(id);
    ASSERT_EQ(after.attachments.size(), 1u);
    const AttachmentData& back = after.attachments.begin()->second;
    EXPECT_EQ(back.Content(), "second draft, edited");
    // The content is the file's, while the name and MIME tag come from the record.
    EXPECT_EQ(back.Text(PR_ATTACH_LONG_FILENAME), "plan.txt");
    EXPECT_EQ(back.Text(PR_ATTACH_MIME_TAG), "text/plain");
    ASSERT_EQ(user->MessageBoxes().size(), 1u);
    const auto& box = user->MessageBoxes()[0];
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(box.text, "The file C:\\Mail\\plan.txt has changed since Filvex saved it. It is "
                        "reattached as it is now, with the attachment's name and properties as "
                        "they were.");
}

TEST_F(ReattachRecordTest, ALinkWithoutARecordOrWithADamagedOneComesBackFromItsPathAlone) {
    // good is a valid record for "abc" whose recorded file name and display name differ from the
    // link's, so any use of it would show.
    std::string good;
    {
        LinkRecord record;
        record.size = 3;
        record.sha256 = Sha256Of("abc", 3);
        record.properties.push_back({PR_ATTACH_LONG_FILENAME, std::nullopt, {'x', '.', 't'}});
        record.properties.push_back({PR_DISPLAY_NAME, std::nullopt, {'X'}});
        const std::vector<BYTE> bytes = EncodeLinkRecord(record);
        good.assign(bytes.begin(), bytes.end());
    }
    std::string hugeCount = good;
    // Offset 48 is the property count; setting its three low bytes to 0xFF turns 2 into
    // 0x00FFFFFF.
    hugeCount[48] = hugeCount[49] = hugeCount[50] = '\xFF';
    struct Case {
        const char* name;
        std::optional<std::string> record;
    };
    const Case cases[] = {
        {"three values only", std::nullopt},  {"a cut record", good.substr(0, good.size() - 1)},
        {"a huge property count", hugeCount}, {"another mark", "FVXM" + good.substr(4)},
        {"an empty record", std::string()},
    };
    RecordSavedFolder("C:\\Mail\\");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written again for each case because each reattach deletes it.
        temp.WriteFile("Mail/a.txt", "abc");
        AttachmentDraft link = AttachmentDraft::Link("LinkTo_a.txt", "C:\\Mail\\a.txt");
        if (c.record) {
            link.Binary(PR_LINK_RECORD, *c.record);
        }
        const auto id = store.AddMessage(MessageDraft().Subject("old").Attach(link));

        ASSERT_EQ(Reattach(id), S_OK);

        const MessageData after = store.Read(id);
        ASSERT_EQ(after.attachments.size(), 1u);
        const AttachmentData& back = after.attachments.begin()->second;
        // Whatever the record, the attachment comes back by value from the path alone, with the
        // file's bytes.
        EXPECT_EQ(back.Method(), ATTACH_BY_VALUE);
        EXPECT_EQ(back.Content(), "abc");
        // The name is a.txt from the path, not x.t from the good record, and the record's display
        // name does not come back.
        EXPECT_EQ(back.Text(PR_ATTACH_LONG_FILENAME), "a.txt");
        EXPECT_FALSE(back.Has(PR_DISPLAY_NAME));
        // A modification time is set even though no record supplied one.
        EXPECT_TRUE(back.Has(PR_LAST_MODIFICATION_TIME));
        // The file is deleted and no box is shown.
        EXPECT_FALSE(temp.Exists("Mail/a.txt"));
        EXPECT_TRUE(user->MessageBoxes().empty());
    }
}

} // namespace
