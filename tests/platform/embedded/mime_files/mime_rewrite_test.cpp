// The rewrite of a MIME message's file as the engine's steps drive it: a part gives way to a
// stub that reads back as the link made for it, and comes back from its saved file.
#include "platform/embedded/mime_files/mime_message.h"
#include "tests/platform/embedded/mime_files/mime_detach_steps.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

using embedded::MessageData;

std::string Message(const std::string& lineEnd) {
    std::string text = "From: Ann <ann@example.com>\nSubject: files\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
                       "Content-Type: text/plain\n\nbody\n--b1\n"
                       "Content-Type: application/octet-stream; name=\"a.bin\"\n"
                       "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n--b1--\n";
    std::string out;
    for (char c : text) {
        out += c == '\n' ? lineEnd : std::string(1, c);
    }
    return out;
}

// What the module's link holds beside its path: its record and a value of its own, a NUL byte
// among them.
const mime_testing::Carried kCarried = {{0x7FFA0102, std::string("rec\0ord", 7)},
                                        {0x80050102, "second"}};

TEST(MimeRewriteTest, AStubHoldsTheValuesItsLinkCarried) {
    struct Case {
        const char* name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a part of a multipart", Message("\r\n")},
        {"a message that is one file",
         "From: a@x\nSubject: one\nContent-Type: application/pdf\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"\n\n%PDF\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testing_support::TempFolder folder;
        folder.WriteFile("m.eml", test.message);
        folder.WriteFile("out/.keep", "");
        MessageData before;
        ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("m.eml"), nullptr, before), S_OK);
        ASSERT_EQ(before.attachments.size(), 1u);
        embedded::MimeMessageFile file = mime_testing::FileAt(folder.Native("m.eml"));
        const std::string saved = folder.Native("out/saved");
        const mime_testing::Outcome detach =
            mime_testing::Detach(file, before.attachments.begin()->first, saved, kCarried);
        ASSERT_EQ(detach.result, S_OK) << detach.reason;

        MessageData linked;
        ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("m.eml"), nullptr, linked), S_OK);
        ASSERT_EQ(linked.attachments.size(), 1u);
        const embedded::AttachmentData& link = linked.attachments.begin()->second;
        EXPECT_EQ(link.Method(), ATTACH_BY_REFERENCE);
        EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), saved);
        for (const auto& [tag, bytes] : kCarried) {
            EXPECT_EQ(link.Binary(tag), bytes) << std::hex << tag;
        }

        const mime_testing::Outcome reattach = mime_testing::Reattach(file, saved);
        ASSERT_EQ(reattach.result, S_OK) << reattach.reason;
        EXPECT_EQ(folder.ReadFile("m.eml"), test.message);
    }
}

} // namespace
