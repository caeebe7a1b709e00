// The rewrite of a MIME message's file as the engine's steps drive it: a part gives way to a
// stub that reads back as the link made for it, and comes back from its saved file.
#include "platform/embedded/mime_files/mime_message.h"
#include "tests/platform/embedded/mime_files/mime_detach_steps.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>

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

// A message written as m.eml and its only attachment detached to out/saved, the link carrying
// kCarried, as the engine's steps do it.
struct DetachedMessage {
    testing_support::TempFolder folder;
    embedded::MimeMessageFile file;
    std::string saved;
    mime_testing::Outcome detach;
};

std::unique_ptr<DetachedMessage> DetachTheOnlyAttachment(const std::string& message) {
    auto detached = std::make_unique<DetachedMessage>();
    detached->folder.WriteFile("m.eml", message);
    detached->folder.WriteFile("out/.keep", "");
    detached->file = mime_testing::FileAt(detached->folder.Native("m.eml"));
    detached->saved = detached->folder.Native("out/saved");
    MessageData before;
    if (embedded::ReadMimeMessage(detached->folder.Native("m.eml"), nullptr, before) != S_OK ||
        before.attachments.size() != 1) {
        detached->detach.reason = "the message does not read with one attachment";
        return detached;
    }
    detached->detach = mime_testing::Detach(detached->file, before.attachments.begin()->first,
                                            detached->saved, kCarried);
    return detached;
}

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
        const auto detached = DetachTheOnlyAttachment(test.message);
        ASSERT_EQ(detached->detach.result, S_OK) << detached->detach.reason;
        testing_support::TempFolder& folder = detached->folder;
        embedded::MimeMessageFile& file = detached->file;
        const std::string& saved = detached->saved;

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

// An mbox message's Content-Length follows its body; a count written otherwise than as plain
// digits (leading zeros) would not come back as it was, so its parts stay.
TEST(MimeRewriteTest, AnMboxCountThatWouldNotComeBackAsWrittenKeepsItsMessage) {
    struct Case {
        const char* count;
        HRESULT result;
    };
    const std::vector<Case> cases = {{"064", MAPI_E_NO_SUPPORT}, {"64", S_OK}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.count);
        const std::string message =
            "From: b@x\nSubject: counted\nContent-Length: " + std::string(test.count) +
            "\nContent-Type: multipart/mixed; boundary=z\n\n--z\n"
            "Content-Type: text/plain; name=\"note.txt\"\n\n>From the top\n>>From below\n"
            "--z\nContent-Type: text/plain; name=\"b.txt\"\n\nbbb\n--z--\n";
        const std::string box = "From a Tue Mar  5 14:07:09 2024\nFrom: a@x\n\nfirst\n\n"
                                "From b Tue Mar  5 14:08:09 2024\n" +
                                message + "\n";
        testing_support::TempFolder folder;
        folder.WriteFile("box", box);
        folder.WriteFile("out/.keep", "");
        embedded::MimeMessageFile file = mime_testing::MboxFileAt(folder.Native("box"), 1);
        MessageData before;
        ASSERT_EQ(
            embedded::ReadMimeMessage(folder.Native("box"), mime_testing::RangeOf(file), before),
            S_OK);
        ASSERT_EQ(before.attachments.size(), 2u);
        const std::string saved = folder.Native("out/saved");
        const mime_testing::Outcome detach =
            mime_testing::Detach(file, before.attachments.rbegin()->first, saved);
        ASSERT_EQ(detach.result, test.result) << detach.reason;
        if (FAILED(test.result)) {
            EXPECT_EQ(detach.reason, "its Content-Length cannot be kept right");
            EXPECT_EQ(folder.ReadFile("box"), box);
            continue;
        }
        EXPECT_NE(folder.ReadFile("box"), box);
        const mime_testing::Outcome reattach = mime_testing::Reattach(file, saved);
        ASSERT_EQ(reattach.result, S_OK) << reattach.reason;
        EXPECT_EQ(folder.ReadFile("box"), box);
    }
}

// The lines of `text` that start with the field `name`.
std::size_t FieldCount(const std::string& text, const std::string& name) {
    std::size_t count = 0;
    for (std::size_t at = 0; at != std::string::npos; at = text.find('\n', at)) {
        at += at == 0 && text.compare(0, name.size(), name) == 0 ? 0 : 1;
        if (text.compare(at, name.size(), name) == 0) {
            ++count;
        }
    }
    return count;
}

// A message that is one file becomes the stub, its own fields kept: each field of a stub once,
// whatever order the message's fields came in and whatever stub fields it held.
TEST(MimeRewriteTest, AMessageThatIsOneFileBecomesAStubWithEachFieldOnce) {
    struct Case {
        const char* name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"its content fields first",
         "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
         "From: a@x\nSubject: one\n\n%PDF\n"},
        {"a line that is no field among its fields, the first of them after the stub's",
         "Content-Type: application/pdf; name=\"a.pdf\"\nno field: here\nno field here\n"
         "From: a@x\n\n%PDF\n"},
        {"a record this reader does not know among its fields",
         "From: a@x\nX-Filvex-Detached: v=2; other\nX-Mozilla-Altered: AttachmentDetached\n"
         "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n\n"
         "%PDF\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto detached = DetachTheOnlyAttachment(test.message);
        ASSERT_EQ(detached->detach.result, S_OK) << detached->detach.reason;
        testing_support::TempFolder& folder = detached->folder;
        embedded::MimeMessageFile& file = detached->file;
        const std::string& saved = detached->saved;

        const std::string stub = folder.ReadFile("m.eml");
        for (const char* field : {"Content-Type:", "Content-Disposition:", "X-Filvex-Detached:",
                                  "X-Mozilla-Altered:", "X-Mozilla-External-Attachment-URL:"}) {
            EXPECT_EQ(FieldCount(stub, field), 1u) << field << " in\n" << stub;
        }
        MessageData linked;
        ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("m.eml"), nullptr, linked), S_OK);
        ASSERT_EQ(linked.attachments.size(), 1u);
        const embedded::AttachmentData& link = linked.attachments.begin()->second;
        EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), saved);
        EXPECT_EQ(link.Binary(kCarried[0].first), kCarried[0].second);

        const mime_testing::Outcome reattach = mime_testing::Reattach(file, saved);
        ASSERT_EQ(reattach.result, S_OK) << reattach.reason;
        EXPECT_EQ(folder.ReadFile("m.eml"), test.message);
    }
}

// The engine's reattach rebuilds an attachment from its link's record, and the store gives it
// the number it had once the link has gone: the part still comes back in place of its stub.
TEST(MimeRewriteTest, APartRebuiltUnderItsStubsNumberComesBack) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        const std::string message = Message(lineEnd);
        const auto detached = DetachTheOnlyAttachment(message);
        ASSERT_EQ(detached->detach.result, S_OK) << detached->detach.reason;
        testing_support::TempFolder& folder = detached->folder;
        embedded::MimeMessageFile& file = detached->file;
        const std::string& saved = detached->saved;
        ASSERT_NE(folder.ReadFile("m.eml"), message);
        const mime_testing::Outcome reattach = mime_testing::Reattach(file, saved, true);
        ASSERT_EQ(reattach.result, S_OK) << reattach.reason;
        EXPECT_EQ(folder.ReadFile("m.eml"), message);
        EXPECT_FALSE(folder.Exists("out/.saved.mime-part"));
    }
}

} // namespace
