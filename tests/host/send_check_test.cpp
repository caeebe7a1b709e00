// The check before a send: a message that still holds links is offered its files back, which
// then go out in the message and stay on disk.
#include "host/mail_extension.h"
#include "options/command_options.h"
#include "options/saved_folders.h"
#include "platform/embedded/trace/call_log.h"
#include "resources/resource_ids.h"
#include "tests/host/host_fixture.h"

#include <map>

namespace {

using embedded::MessageDraft;

class SendCheckTest : public host_testing::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        // The module saved into C:\Mail\ before and left links there: its files are its own.
        RecordSavedFolder("C:\\Mail\\");
    }
    // A compose window on the message, the module loaded in it as the client loads it.
    void ComposeAndLoad(const embedded::EntryId& id) {
        // The opened message is kept in `composed` so that it outlives this call for as long as
        // the compose window uses it.
        composed.Reset(store.OpenMessage(id));
        host->Compose(composed.Get());
        ASSERT_TRUE(host->Load(CreateMailExtension, EECONTEXT_SENDNOTEMESSAGE));
    }
    // Writes the file under temp's Mail folder and returns the Windows path that a link will
    // carry.
    std::string LinkedFile(const std::string& name, const std::string& content) {
        temp.WriteFile("Mail/" + name, content);
        return "C:\\Mail\\" + name;
    }
    // One attachment by value plus three links, each pointing to a real file in the recorded
    // folder.
    embedded::EntryId ThreeLinks() {
        return store.AddMessage(MessageDraft()
                                    .Subject("with links")
                                    .File("kept.txt", "kept")
                                    .Link("LinkTo_a.txt", LinkedFile("a.txt", "A"))
                                    .Link("LinkTo_b.txt", LinkedFile("b.txt", "B"))
                                    .Link("LinkTo_c.txt", LinkedFile("c.txt", "C")));
    }
    // Counts only ATTACH_BY_REFERENCE attachments; other kinds of link are not counted.
    std::size_t Links(const embedded::EntryId& id) const {
        std::size_t links = 0;
        for (const auto& [number, attachment] : store.Read(id).attachments) {
            links += attachment.Method() == ATTACH_BY_REFERENCE ? 1 : 0;
        }
        return links;
    }
    // Maps each by-value attachment's long file name to its content; a missing name becomes the
    // key "", and a duplicate name keeps the last content.
    std::map<std::string, std::string> Files(const embedded::EntryId& id) const {
        std::map<std::string, std::string> files;
        for (const auto& [number, attachment] : store.Read(id).attachments) {
            if (attachment.Method() == ATTACH_BY_VALUE) {
                files[attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("")] = attachment.Content();
            }
        }
        return files;
    }
    MailExtension& Extension() const { return *static_cast<MailExtension*>(host->Extension()); }

    ComPtr<IMessage> composed;
};

TEST_F(SendCheckTest, TheQuestionNamesTheLinksAndYesSendsTheFilesAndKeepsThemOnDisk) {
    const auto id = ThreeLinks();
    ComposeAndLoad(id);
    user->ExpectMessageBox(IDYES);

    const auto outcome = host->Send();

    EXPECT_TRUE(outcome.sent);
    // The send goes through, and OnWriteComplete reports S_FALSE after the reattach.
    EXPECT_EQ(outcome.writeComplete, S_FALSE);
    // A reattach before a send ends without the command's summary.
    EXPECT_TRUE(user->Dialogs().empty());
    ASSERT_EQ(user->MessageBoxes().size(), 1u);
    const auto& box = user->MessageBoxes()[0];
    // The question gives the number of links and then each path on its own line, in the message's
    // attachment order.
    EXPECT_EQ(box.text, "The message you are about to send contains 3 detached link(s) to files "
                        "Filvex saved:\n\nC:\\Mail\\a.txt\nC:\\Mail\\b.txt\nC:\\Mail\\c.txt\n\n"
                        "Would you like to reattach these files before sending? Other links are "
                        "sent as they are.");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST));
    EXPECT_EQ(box.owner, host->Window());
    // All three links became attachments by value holding the files' contents, beside the one that
    // was already there.
    EXPECT_EQ(Links(id), 0u);
    EXPECT_EQ(Files(id),
              (std::map<std::string, std::string>{
                  {"kept.txt", "kept"}, {"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}));
    for (const char* name : {"Mail/a.txt", "Mail/b.txt", "Mail/c.txt"}) {
        EXPECT_TRUE(temp.Exists(name)) << name;
    }
    // After the send, the stored option reads 1 again, while the reattached files remain on disk.
    EXPECT_EQ(CurrentCommandOptions()->deleteReattachedFiles, 1);
    // The submit counter is back at zero once the send has finished.
    EXPECT_EQ(Extension().submitting, 0);
}

TEST_F(SendCheckTest, AnAdministratorsFileThatCannotBeReadIsSaidAndTheSendGoesOnUnchecked) {
    const auto id = ThreeLinks();
    ComposeAndLoad(id);
    // "dword:no" is not a number, so the machine options cannot be read: the user is told, the
    // links stay, and the send proceeds without the check.
    temp.WriteFile(testing_support::kMachineRegistryFile,
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
                   "\"RA\"=dword:no\r\n");
    user->ExpectMessageBox(IDOK);
    const auto outcome = host->Send();
    EXPECT_TRUE(outcome.sent);
    ASSERT_EQ(user->MessageBoxes().size(), 1u);
    EXPECT_NE(user->MessageBoxes()[0].text.find("cannot read the options your administrator set"),
              std::string::npos)
        << user->MessageBoxes()[0].text;
    EXPECT_EQ(Links(id), 3u);
}

TEST_F(SendCheckTest, AControlCharacterInAPathIsWrittenOutInTheQuestion) {
    const auto id =
        store.AddMessage(MessageDraft().Subject("odd").Link("LinkTo_ab.txt", "C:\\Mail\\a\nb.txt"));
    ComposeAndLoad(id);
    user->ExpectMessageBox(IDNO);
    EXPECT_TRUE(host->Send().sent);
    ASSERT_EQ(user->MessageBoxes().size(), 1u);
    // The newline in the path is shown as \x0A, so the path stays on one line of the question.
    EXPECT_NE(user->MessageBoxes()[0].text.find("\n\nC:\\Mail\\a\\x0Ab.txt\n\n"), std::string::npos)
        << user->MessageBoxes()[0].text;
    EXPECT_EQ(Links(id), 1u);
}

TEST_F(SendCheckTest, NoSendsTheLinksAsTheyAre) {
    const auto id = ThreeLinks();
    ComposeAndLoad(id);
    user->ExpectMessageBox(IDNO);
    const auto outcome = host->Send();
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.writeComplete, S_FALSE);
    EXPECT_EQ(Links(id), 3u);
    EXPECT_EQ(CurrentCommandOptions()->deleteReattachedFiles, 1);
    // No means the links go out as they are, and no file is deleted.
    EXPECT_TRUE(embedded::CallsOf("DeleteFileA").empty());
}

TEST_F(SendCheckTest, NothingIsAskedWithoutLinksOrWithoutASend) {
    struct Case {
        const char* name;
        bool links;
        bool send;
    } cases[] = {
        {"a send without links", false, true},
        {"a draft save with links", true, false},
    };
    // No question is asked in either case, and the message's links stay as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = c.links
                            ? ThreeLinks()
                            : store.AddMessage(MessageDraft().Subject("plain").File("a.txt", "A"));
        ComposeAndLoad(id);
        if (c.send) {
            EXPECT_TRUE(host->Send().sent);
        } else {
            EXPECT_EQ(host->SaveDraft(), S_OK);
        }
        EXPECT_TRUE(user->MessageBoxes().empty());
        EXPECT_EQ(Links(id), c.links ? 3u : 0u);
    }
}

TEST_F(SendCheckTest, AWriteThatDidNotCompleteNormallyIsNotChecked) {
    const auto id = ThreeLinks();
    ComposeAndLoad(id);
    ComPtr<IExchExtMessageEvents> events;
    host->Extension()->QueryInterface(IID_IExchExtMessageEvents,
                                      reinterpret_cast<void**>(events.Out()));
    // OnSubmit and OnSubmitComplete bracket the write as a real send would; both failure flags
    // make OnWriteComplete answer S_FALSE without asking anything.
    events->OnSubmit(host.get());
    EXPECT_EQ(events->OnWriteComplete(host.get(), EEME_FAILED), S_FALSE);
    EXPECT_EQ(events->OnWriteComplete(host.get(), EEME_COMPLETE_FAILED), S_FALSE);
    events->OnSubmitComplete(host.get(), 0);
    EXPECT_TRUE(user->MessageBoxes().empty());
    EXPECT_EQ(Links(id), 3u);
}

TEST_F(SendCheckTest, AFailingReattachHoldsTheSendBackAndStillSetsTheSwitchBack) {
    const auto id = store.AddMessage(MessageDraft()
                                         .Subject("one missing")
                                         .Link("LinkTo_a.txt", LinkedFile("a.txt", "A"))
                                         .Link("LinkTo_gone.txt", "C:\\Mail\\gone.txt"));
    ComposeAndLoad(id);
    // Yes starts the reattach; the missing file then brings a second box, and Cancel there stops
    // the whole send with MAPI_E_USER_CANCEL.
    user->ExpectMessageBox(IDYES);
    // The reattach asks its own questions during a send too; Cancel stops it.
    user->ExpectMessageBox(IDCANCEL);

    const auto outcome = host->Send();

    EXPECT_EQ(outcome.writeComplete, MAPI_E_USER_CANCEL);
    EXPECT_FALSE(outcome.sent);
    ASSERT_EQ(user->MessageBoxes().size(), 2u);
    EXPECT_NE(user->MessageBoxes()[1].text.find("C:\\Mail\\gone.txt"), std::string::npos);
    // Both links remain, so the reattach left the message unchanged, yet the stored option and the
    // submit counter are reset as after a normal send.
    EXPECT_EQ(Links(id), 2u);
    EXPECT_TRUE(temp.Exists("Mail/a.txt"));
    EXPECT_EQ(CurrentCommandOptions()->deleteReattachedFiles, 1);
    EXPECT_EQ(Extension().submitting, 0);
}

TEST_F(SendCheckTest, ANoAnswerToAMissingFileSendsTheRestBackAndKeepsEveryFile) {
    const auto id = store.AddMessage(MessageDraft()
                                         .Subject("one missing")
                                         .Link("LinkTo_gone.txt", "C:\\Mail\\gone.txt")
                                         .Link("LinkTo_a.txt", LinkedFile("a.txt", "A")));
    ComposeAndLoad(id);
    user->ExpectMessageBox(IDYES);
    // No to the missing file keeps its link and reattaches the other; the send proceeds, and the
    // existing file stays on disk.
    user->ExpectMessageBox(IDNO);
    EXPECT_TRUE(host->Send().sent);
    EXPECT_EQ(Links(id), 1u);
    EXPECT_EQ(Files(id), (std::map<std::string, std::string>{{"a.txt", "A"}}));
    EXPECT_TRUE(temp.Exists("Mail/a.txt"));
}

TEST_F(SendCheckTest, WithoutASessionOrAMessageTheSendGoesOnUnasked) {
    const auto id = ThreeLinks();
    ComposeAndLoad(id);
    // Without a session the check is skipped and the send goes out unasked.
    host->Refuse("GetSession");
    EXPECT_TRUE(host->Send().sent);
    EXPECT_TRUE(user->MessageBoxes().empty());

    // A viewer has no message being written.
    host->Select({});
    ASSERT_TRUE(host->Load(CreateMailExtension, EECONTEXT_VIEWER));
    ComPtr<IExchExtMessageEvents> events;
    host->Extension()->QueryInterface(IID_IExchExtMessageEvents,
                                      reinterpret_cast<void**>(events.Out()));
    events->OnSubmit(host.get());
    // A viewer has no message being written, so OnWriteComplete answers S_FALSE and shows nothing.
    EXPECT_EQ(events->OnWriteComplete(host.get(), 0), S_FALSE);
    events->OnSubmitComplete(host.get(), 0);
    EXPECT_TRUE(user->MessageBoxes().empty());
}

TEST_F(SendCheckTest, AFileThatIsNotTheModulesOwnIsNeverPulledIntoTheMessage) {
    temp.WriteFile("Other/secret.txt", "secret");
    // The link uses ATTACH_BY_REF_RESOLVE, has no display name and points outside the recorded
    // folder, so it is not treated as the module's own.
    const auto foreign = embedded::AttachmentDraft::Link("", "C:\\Other\\secret.txt")
                             .Method(ATTACH_BY_REF_RESOLVE)
                             .Without(PR_DISPLAY_NAME);
    struct Case {
        const char* name;
        bool withOwn;
        std::size_t boxes;
    } cases[] = {
        {"only a link of other software: nothing is asked", false, 0},
        {"beside a link of the module's own: only that one is named and taken", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageDraft draft = MessageDraft().Subject(c.name).Attach(foreign);
        if (c.withOwn) {
            draft.Link("LinkTo_a.txt", LinkedFile("a.txt", "A"));
        }
        const auto id = store.AddMessage(draft);
        ComposeAndLoad(id);
        // Message boxes pile up across cases, so the count is taken relative to its value before
        // this case's send.
        const std::size_t boxesBefore = user->MessageBoxes().size();
        if (c.withOwn) {
            user->ExpectMessageBox(IDYES);
        }
        EXPECT_TRUE(host->Send().sent);
        ASSERT_EQ(user->MessageBoxes().size(), boxesBefore + c.boxes);
        if (c.withOwn) {
            const std::string& text = user->MessageBoxes().back().text;
            EXPECT_NE(text.find("contains 1 detached link(s)"), std::string::npos) << text;
            EXPECT_NE(text.find("C:\\Mail\\a.txt"), std::string::npos) << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            EXPECT_EQ(Files(id), (std::map<std::string, std::string>{{"a.txt", "A"}}));
        } else {
            EXPECT_TRUE(Files(id).empty());
        }
        std::size_t links = 0;
        for (const auto& [number, attachment] : store.Read(id).attachments) {
            links += attachment.Method() == ATTACH_BY_REF_RESOLVE ? 1 : 0;
        }
        // The foreign link stays a link in both cases, and its file on disk is unchanged.
        EXPECT_EQ(links, 1u);
        EXPECT_EQ(temp.ReadFile("Other/secret.txt"), "secret");
    }
}

} // namespace
