#include "engine/save_message.h"
#include "module/module_instance.h"
#include "module/user_messages.h"
#include "options/command_options.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/run_watch.h"
#include "resources/resource_ids.h"
#include "tests/engine/engine_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;

constexpr char kExceptionClass[] = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// What the module says through its debug output during a run.
class HeardDebugOutput : public embedded::RunWatcher {
  public:
    HeardDebugOutput() { embedded::SetRunWatcher(this); }
    ~HeardDebugOutput() override { embedded::SetRunWatcher(nullptr); }
    void DebugOutput(const std::string& text) override { heard.push_back(text); }
    std::vector<std::string> heard;
};

class KeptAttachmentsTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                   "\"SE\"=dword:00000001\n");
        options.removeAttachments = options.leaveLinks = 1;
    }
    void TearDown() override {
        ReleaseCommandOptions();
        EngineTest::TearDown();
    }
    HRESULT Save(const embedded::EntryId& id) {
        std::uint32_t count = 0;
        ComPtr<IMessage> message(store.OpenMessage(id));
        return SaveMessage(&count, session.Get(), message.Get(), owner, &options);
    }
    static AttachmentDraft Tagged(const std::string& name, const std::string& mimeTag) {
        AttachmentDraft file = AttachmentDraft::File(name, "content of " + name);
        if (!mimeTag.empty()) {
            file.Text(PR_ATTACH_MIME_TAG, mimeTag);
        }
        return file;
    }
    static AttachmentDraft Occurrence(const std::string& messageClass, bool hidden) {
        return AttachmentDraft::Message(
                   "Weekly review",
                   MessageDraft().Subject("Weekly review").Text(PR_MESSAGE_CLASS, messageClass))
            .Boolean(PR_ATTACHMENT_HIDDEN, hidden);
    }
    // The sentence the module says for a kept attachment.
    static std::string KeptSentence(const std::string& name, UINT reasonId) {
        const std::string reason = ResourceText(reasonId, 1024);
        char text[1024];
        FormatResourceString(ModuleInstance(), resource_ids::kAttachmentKept, text, sizeof(text),
                             name.c_str(), reason.c_str());
        return text;
    }
};

struct KeepCase {
    const char* name;
    const char* messageClass;
    AttachmentDraft attachment;
    // The file the attachment is saved as.
    const char* saved;
    // 0: removed; else the reason said for keeping it.
    UINT reason;
};

TEST_F(KeptAttachmentsTest, WhatWouldBreakItsMessageIsSavedAndStaysAndTheRunSaysWhy) {
    const UINT kSigned = resource_ids::kKeptSignedOrEncrypted;
    const UINT kException = resource_ids::kKeptAppointmentException;
    const KeepCase cases[] = {
        {"signed or encrypted message", "IPM.Note.SMIME", Tagged("smime.p7m", ""), "smime.p7m",
         kSigned},
        {"clear-signed message", "IPM.Note.SMIME.MultipartSigned", Tagged("smime.p7m", ""),
         "smime.p7m", kSigned},
        {"class in lower case", "ipm.note.smime", Tagged("smime.p7m", ""), "smime.p7m", kSigned},
        {"variant in upper case", "IPM.NOTE.SMIME.MULTIPARTSIGNED", Tagged("smime.p7m", ""),
         "smime.p7m", kSigned},
        {"any attachment of a signed message", "IPM.Note.SMIME",
         Tagged("report.pdf", "application/pdf"), "report.pdf", kSigned},
        {"pkcs7-mime tag", "IPM.Note", Tagged("smime.p7m", "application/pkcs7-mime"), "smime.p7m",
         kSigned},
        {"x-pkcs7-mime tag", "IPM.Note", Tagged("smime.p7m", "application/x-pkcs7-mime"),
         "smime.p7m", kSigned},
        {"multipart/signed tag", "IPM.Note", Tagged("smime.p7m", "multipart/signed"), "smime.p7m",
         kSigned},
        {"tag in mixed case", "IPM.Note", Tagged("smime.p7m", "Application/PKCS7-Mime"),
         "smime.p7m", kSigned},
        {"tag with parameters", "IPM.Note",
         Tagged("smime.p7m", "application/pkcs7-mime; smime-type=enveloped-data"), "smime.p7m",
         kSigned},
        {"appointment exception", "IPM.Appointment", Occurrence(kExceptionClass, true),
         "Weekly review.msg", kException},
        {"exception class in lower case", "IPM.Appointment",
         Occurrence("ipm.ole.class.{00061055-0000-0000-c000-000000000046}", true),
         "Weekly review.msg", kException},
        {"plain attachment", "IPM.Note", Tagged("report.pdf", "application/pdf"), "report.pdf", 0},
        {"detached signature file", "IPM.Note",
         Tagged("signature.p7s", "application/pkcs7-signature"), "signature.p7s", 0},
        {"class that only begins like a signed one", "IPM.Note.SMIM", Tagged("smime.p7m", ""),
         "smime.p7m", 0},
        {"exception shown to the user", "IPM.Appointment", Occurrence(kExceptionClass, false),
         "Weekly review.msg", 0},
        {"hidden embedded message of another class", "IPM.Appointment",
         Occurrence("IPM.Note", true), "Weekly review.msg", 0},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartRun();
        auto id = store.AddMessage(MessageDraft()
                                       .Subject("Case")
                                       .Text(PR_MESSAGE_CLASS, c.messageClass)
                                       .Attach(c.attachment));
        embedded::ClearCallLog();
        HeardDebugOutput watcher;
        EXPECT_EQ(Save(id), S_OK);
        EXPECT_TRUE(temp.Exists(std::string("Mail/") + c.saved));
        const MessageData after = store.Read(id);
        const LONG method = c.attachment.Data().Method();
        if (c.reason != 0) {
            // Still there as it was: not removed, and no link in its place.
            ASSERT_EQ(after.attachments.size(), 1u);
            const auto& attachment = after.attachments.begin()->second;
            EXPECT_EQ(attachment.Method(), method);
            EXPECT_EQ(attachment.Text(PR_DISPLAY_NAME), c.attachment.Data().Text(PR_DISPLAY_NAME));
            EXPECT_EQ(attachment.Text(PR_ATTACH_MIME_TAG),
                      c.attachment.Data().Text(PR_ATTACH_MIME_TAG));
            const std::string name = method == ATTACH_EMBEDDED_MSG ? "Weekly review" : c.saved;
            EXPECT_EQ(watcher.heard, (std::vector<std::string>{KeptSentence(name, c.reason)}));
            // Nothing changed, so the message is not saved (the ".msg" file of an embedded
            // message is saved through a message of its own).
            if (method == ATTACH_BY_VALUE) {
                EXPECT_TRUE(embedded::CallsOf("SaveChanges").empty());
            }
        } else if (method == ATTACH_BY_VALUE) {
            // Removed, and a link left in its place.
            ASSERT_EQ(after.attachments.size(), 1u);
            EXPECT_EQ(after.attachments.begin()->second.Method(),
                      static_cast<LONG>(ATTACH_BY_REFERENCE));
        } else {
            // Removed, and a link to its ".msg" file left in its place.
            ASSERT_EQ(after.attachments.size(), 1u);
            const auto& link = after.attachments.begin()->second;
            EXPECT_EQ(link.Method(), static_cast<LONG>(ATTACH_BY_REFERENCE));
            EXPECT_EQ(link.Text(PR_ATTACH_LONG_PATHNAME), "C:\\Mail\\" + std::string(c.saved));
        }
        if (c.reason == 0) {
            EXPECT_TRUE(watcher.heard.empty());
        }
    }
}

TEST_F(KeptAttachmentsTest, ARunThatRemovesNothingSaysNothing) {
    options.removeAttachments = options.leaveLinks = 0;
    auto id = store.AddMessage(MessageDraft()
                                   .Text(PR_MESSAGE_CLASS, "IPM.Note.SMIME")
                                   .Attach(Tagged("smime.p7m", "application/pkcs7-mime")));
    HeardDebugOutput watcher;
    EXPECT_EQ(Save(id), S_OK);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"smime.p7m"}));
    EXPECT_TRUE(watcher.heard.empty());
    EXPECT_EQ(store.Read(id).attachments.size(), 1u);
}

TEST_F(KeptAttachmentsTest, AKeptAttachmentStaysBesideOnesThatGo) {
    auto id = store.AddMessage(MessageDraft()
                                   .File("report.pdf", "%PDF")
                                   .Attach(Tagged("smime.p7m", "application/pkcs7-mime"))
                                   .File("notes.txt", "n"));
    std::uint32_t count = 0;
    ComPtr<IMessage> message(store.OpenMessage(id));
    EXPECT_EQ(SaveMessage(&count, session.Get(), message.Get(), owner, &options), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(SavedEntries(), (std::vector<std::string>{"notes.txt", "report.pdf", "smime.p7m"}));
    std::vector<std::string> left;
    for (const auto& [number, attachment] : store.Read(id).attachments) {
        left.push_back(attachment.Text(PR_DISPLAY_NAME).value_or("?") + "/" +
                       std::to_string(attachment.Method()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"LinkTo_notes.txt/2", "LinkTo_report.pdf/2",
                                              "smime.p7m/1"}));
}

} // namespace
