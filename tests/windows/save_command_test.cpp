// The Save command end to end in the stand-in client: the selected .msg files opened through
// OpenIMsgOnIStg over ole32, their attachments written through Win32 with their names and
// times and the message's sender and subject in their summary properties, and the messages
// rewritten with links in place of the attachments. scripts/test-windows prepares the mailbox
// in FILVEX_SAVE_RUN and reads the rewritten messages back on Linux afterwards.
#include "platform/mapi_tags.h"
#include "resources/control_ids.h"
#include "tests/windows/client/mailbox_files.h"
#include "tests/windows/client/stand_in_user.h"
#include "tests/windows/client/stand_in_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace stand_in;
namespace sa = control_ids::save_attachments;

TEST(SaveCommandTest, SavesTheSelectionsAttachmentsAndLeavesLinksInTheRewrittenMessages) {
    const char* run = std::getenv("FILVEX_SAVE_RUN");
    const char* ownMapi32 = std::getenv("FILVEX_TEST_MAPI32");
    if (ownMapi32 == nullptr || std::string(ownMapi32) != "1" || run == nullptr) {
        GTEST_SKIP() << "needs the test MAPI32.DLL (Wine's own aborts in OpenIMsgSession and "
                        "OpenIMsgOnIStg) and a mailbox in FILVEX_SAVE_RUN";
    }
    const std::string inbox = std::string(run) + "\\mailbox\\Inbox";
    const std::string target = std::string(run) + "\\saved";
    const std::vector<std::string> selection = MessagesIn(inbox);
    ASSERT_FALSE(selection.empty()) << inbox;

    Client client;
    ASSERT_NE(client.Module(), nullptr);
    client.Select(selection);
    std::vector<Message> before(selection.size());
    for (ULONG i = 0; i < selection.size(); ++i) {
        ASSERT_TRUE(ReadMessage(client, i, before[i])) << selection[i];
    }

    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    StandInUser user;
    user.Expect("Filvex - Save Attachments", [&](HWND dialog) {
        SetControlText(dialog, sa::kTargetFolder, target);
        Toggle(dialog, sa::kSenderNameButton);
        if (!IsChecked(dialog, sa::kRemoveAttachments)) {
            Toggle(dialog, sa::kRemoveAttachments);
        }
        if (!IsChecked(dialog, sa::kLeaveLinks)) {
            Toggle(dialog, sa::kLeaveLinks);
        }
        Press(dialog, sa::kSaveNow);
    });
    user.Start();
    EXPECT_EQ(installed.commands->DoCommand(&client.Callbacks(), kFirstExtensionCommand), S_OK);
    user.Stop();
    installed.commands->Release();
    EXPECT_TRUE(user.Missed().empty());
    for (const std::string& window : user.Unexpected()) {
        ADD_FAILURE() << "came unexpected: " << window;
    }
    // Every message the command opened was let go, and the client heard of it.
    EXPECT_EQ(OpenMessageStorages(), 0);

    size_t timed = 0;
    for (ULONG i = 0; i < selection.size(); ++i) {
        SCOPED_TRACE(selection[i]);
        Message after;
        ASSERT_TRUE(ReadMessage(client, i, after));
        size_t links = 0;
        for (const Attachment& attachment : before[i].attachments) {
            if (attachment.method != ATTACH_BY_VALUE) {
                continue;
            }
            // One subfolder per sender; the file keeps the attachment's name and time.
            const std::string saved = target + "\\" + before[i].sender + "\\" + attachment.name;
            SCOPED_TRACE(saved);
            ASSERT_NE(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);
            if (attachment.modified.dwHighDateTime != 0 || attachment.modified.dwLowDateTime != 0) {
                const FILETIME written = LastWriteTime(saved);
                EXPECT_EQ(CompareFileTime(&written, &attachment.modified), 0);
                ++timed;
            }
            std::wstring author;
            std::wstring subject;
            if (ReadSummary(saved, author, subject)) {
                EXPECT_EQ(author, Wide(before[i].sender));
                EXPECT_EQ(subject, Wide(before[i].subject));
            } else {
                // Property sets of a file that is not a compound file are the file system's:
                // Wine keeps none, and the module's writing of them fails silently there.
                std::printf("note: %s has no summary properties on this platform\n", saved.c_str());
            }
            // The attachment left the message; a link to the saved file took its place.
            bool linked = false;
            for (const Attachment& now : after.attachments) {
                EXPECT_FALSE(now.method == ATTACH_BY_VALUE && now.name == attachment.name);
                if ((now.method == ATTACH_BY_REFERENCE || now.method == ATTACH_BY_REF_RESOLVE) &&
                    now.path == saved) {
                    linked = true;
                }
            }
            EXPECT_TRUE(linked);
            ++links;
        }
        EXPECT_GT(links, 0u);
    }
    // The mailbox has attachments with times of their own, so the times were checked.
    EXPECT_GT(timed, 0u);
    EXPECT_EQ(OpenMessageStorages(), 0);
}

} // namespace
