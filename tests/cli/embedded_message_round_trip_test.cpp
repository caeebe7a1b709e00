// Detach with links and reattach with the filvex binary give back a message that holds an
// embedded message with an attachment of its own, value by value, at every depth.
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/same_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using cli_testing::RunResult;
using embedded::AttachmentData;
using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using embedded::UtcFileTime;

// This is the tag of the plain-text body, set on both the outer message and the forwarded one.
constexpr ULONG kBody = 0x1000001E;

class EmbeddedMessageRoundTripTest : public cli_testing::CliTest {
  protected:
    // The copy at fw.msg lies below the store folder but outside Inbox. The save and the reattach
    // run over Inbox only, so they never rewrite that copy.
    MessageData ReadMessage(const std::string& relative) {
        MessageData data;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/store/" + relative, data), S_OK);
        return data;
    }
};

TEST_F(EmbeddedMessageRoundTripTest, AForwardedMessageWithItsAttachmentComesBackAsItWas) {
    // The forwarded message carries its own sender, received time, class, body, recipient and a
    // PDF with a modified time, so the comparison reaches values one level down.
    const MessageDraft forwarded = MessageDraft()
                                       .Subject("Minutes")
                                       .From("Bob", "bob@example.org")
                                       .Received(UtcFileTime(2024, 2, 1, 10, 0))
                                       .Text(PR_MESSAGE_CLASS, "IPM.Note")
                                       .Text(kBody, "the minutes, attached")
                                       .Recipient("Ann Lee", "ann@example.com")
                                       .Attach(AttachmentDraft::File("minutes.pdf", "%PDF-1.4 m")
                                                   .Text(PR_ATTACH_MIME_TAG, "application/pdf")
                                                   .Modified(UtcFileTime(2024, 2, 1, 9, 0)));
    // The outer message holds the forwarded one as an embedded-message attachment with rendering
    // position -1, beside its own body and recipient.
    WriteMessage(
        "Inbox/fw.msg",
        MessageDraft()
            .Subject("FW: Minutes")
            .From("Ann Lee", "ann@example.com")
            .Received(UtcFileTime(2024, 3, 5, 14, 30))
            .Text(kBody, "see below")
            .Recipient("Cy", "cy@example.net")
            .Attach(
                AttachmentDraft::Message("Minutes", forwarded).Long(PR_RENDERING_POSITION, -1)));
    // Big values are read from the file when asked for: the message as it was is read from a
    // copy that the run does not touch.
    std::filesystem::copy_file(temp.path() + "/store/Inbox/fw.msg", temp.path() + "/store/fw.msg");
    const MessageData before = ReadMessage("fw.msg");
    ASSERT_EQ(before.attachments.size(), 1u);

    const RunResult save = Filvex("save --folder '" + temp.path() +
                                  "/out' --remove --links --no-overwrite --yes Inbox");
    ASSERT_EQ(save.status, 0) << save.err;
    const MessageData detached = ReadMessage("Inbox/fw.msg");
    // The embedded message is detached as a single link, not opened up into its inner attachment.
    ASSERT_EQ(detached.attachments.size(), 1u);
    EXPECT_EQ(detached.attachments.begin()->second.Method(), ATTACH_BY_REFERENCE);
    const RunResult reattach = Filvex("reattach --yes Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    EXPECT_EQ(reattach.err.find("has changed"), std::string::npos) << reattach.err;

    const MessageData after = ReadMessage("Inbox/fw.msg");
    testing_support::ExpectSameMessage(before, after, "FW: Minutes");
    // The reattach takes the saved file back, so the save's target folder ends up empty.
    EXPECT_TRUE(temp.Tree("out").empty());
}

} // namespace
