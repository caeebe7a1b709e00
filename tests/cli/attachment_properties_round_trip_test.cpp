// Detach with links and reattach with the filvex binary give every attachment back with every
// property it had: an inline image keeps its Content-ID and stays hidden, so the HTML body's
// cid: reference still finds it.
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/attachment_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using cli_testing::RunResult;
using embedded::AttachmentData;
using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using embedded::UtcFileTime;

// These are the tags for the attachment's Content-ID, its attachment flags and its hidden flag,
// and for the message's HTML body, used by the draft and the checks below.
constexpr ULONG kContentId = 0x3712001E;
constexpr ULONG kAttachFlags = 0x37140003;
constexpr ULONG kHidden = 0x7FFE000B;
constexpr ULONG kHtmlBody = 0x10130102;

// The by-value attachments by long file name.
std::map<std::string, AttachmentData> ByName(const MessageData& message) {
    // A later attachment overwrites an earlier one of the same long file name, so two same-named
    // by-value attachments leave one entry. An attachment with no long file name is filed under
    // "?".
    std::map<std::string, AttachmentData> named;
    for (const auto& [number, attachment] : message.attachments) {
        if (attachment.Method() == ATTACH_BY_VALUE) {
            named[attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("?")] = attachment;
        }
    }
    return named;
}

class AttachmentPropertiesRoundTripTest : public cli_testing::CliTest {
  protected:
    // EXPECT rather than ASSERT: a failed read is recorded, and the test goes on with whatever the
    // data holds.
    MessageData ReadMessage(const std::string& relative) {
        MessageData data;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/store/" + relative, data), S_OK);
        return data;
    }
};

TEST_F(AttachmentPropertiesRoundTripTest, AnInlineImageComesBackHiddenWithItsContentId) {
    // There are three attachments. The first is an inline image with a Content-ID, the hidden
    // flag, rendering position -1 and flags value 4. The second is an image with the same long
    // file name but other bytes. The third is a PDF with its own display name and created and
    // modified times.
    WriteMessage(
        "Inbox/inline.msg",
        MessageDraft()
            .Subject("logo inline")
            .From("Ann Lee", "ann@example.com")
            .Received(UtcFileTime(2024, 3, 5, 14, 30))
            .Binary(kHtmlBody, "<html><body><img src=\"cid:logo@01DA6F1C\"></body></html>")
            .Attach(AttachmentDraft::File("image001.png", "\x89PNG\r\n\x1A\n logo pixels")
                        .Text(PR_ATTACH_FILENAME, "IMAGE001.PNG")
                        .Text(PR_ATTACH_EXTENSION, ".png")
                        .Text(PR_ATTACH_MIME_TAG, "image/png")
                        .Text(kContentId, "logo@01DA6F1C")
                        .Boolean(kHidden, true)
                        .Long(PR_RENDERING_POSITION, -1)
                        .Long(kAttachFlags, 4))
            .Attach(AttachmentDraft::File("image001.png", "a second image of the same name")
                        .Text(PR_ATTACH_MIME_TAG, "image/png")
                        .Modified(UtcFileTime(2024, 3, 4, 8, 0)))
            .Attach(AttachmentDraft::File("report.pdf", "%PDF-1.4 figures")
                        .Text(PR_DISPLAY_NAME, "Quarterly report")
                        .Text(PR_ATTACH_MIME_TAG, "application/pdf")
                        .Created(UtcFileTime(2024, 3, 1, 9, 0))
                        .Modified(UtcFileTime(2024, 3, 2, 9, 0))));
    const MessageData before = ReadMessage("Inbox/inline.msg");
    ASSERT_EQ(before.attachments.size(), 3u);
    // Big values are read from the file when asked for: they are taken before it is rewritten.
    const std::optional<std::string> html = before.Binary(kHtmlBody);
    // Two attachments share a name: they are told apart by their bytes.
    std::multimap<std::string, AttachmentData> original;
    // Every content here is distinct, so each reattached attachment is matched to its original by
    // its bytes, whatever its name.
    for (const auto& [number, attachment] : before.attachments) {
        original.emplace(attachment.Content(), attachment);
    }

    // This detaches every attachment of Inbox into out and leaves links. Both images of one name
    // must be saved and come back, or the match by bytes below fails.
    const RunResult save = Filvex("save --folder '" + temp.path() +
                                  "/out' --remove --links --no-overwrite --yes Inbox");
    ASSERT_EQ(save.status, 0) << save.err;
    const MessageData detached = ReadMessage("Inbox/inline.msg");
    for (const auto& [number, attachment] : detached.attachments) {
        EXPECT_EQ(attachment.Method(), ATTACH_BY_REFERENCE);
    }
    const RunResult reattach = Filvex("reattach --yes Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    // No warning that a saved file has changed may appear, because nothing touched the files
    // between the save and the reattach.
    EXPECT_EQ(reattach.err.find("has changed"), std::string::npos) << reattach.err;

    const MessageData after = ReadMessage("Inbox/inline.msg");
    ASSERT_EQ(after.attachments.size(), before.attachments.size());
    // Each match is erased from the multimap. Together with the equal counts, this pairs
    // reattached attachments with originals one to one, so no original can answer twice.
    for (const auto& [number, attachment] : after.attachments) {
        SCOPED_TRACE(attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("?"));
        EXPECT_EQ(attachment.Method(), ATTACH_BY_VALUE);
        const auto found = original.find(attachment.Content());
        ASSERT_NE(found, original.end());
        testing_support::ExpectSameAttachmentValues(found->second, attachment);
        original.erase(found);
    }
    const auto images = ByName(after);
    // The map keeps one entry per name. This holds when at least one of the two same-named images
    // came back by value under that name.
    ASSERT_EQ(images.count("image001.png"), 1u);
    // The HTML body must still hold the same cid: reference, which only the kept Content-ID of the
    // inline image can answer.
    EXPECT_EQ(after.Binary(kHtmlBody), html);
}

} // namespace
