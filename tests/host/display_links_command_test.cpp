// Display Link Info as the client gives it: one dialog per message with its subject and its
// links, Next Message and Stop.
#include "host/mail_extension.h"
#include "links/link_info_dialog.h"
#include "platform/embedded/trace/call_log.h"
#include "resources/control_ids.h"
#include "resources/resource_ids.h"
#include "tests/host/host_fixture.h"

namespace li = control_ids::link_info;

namespace {

using embedded::AttachmentDraft;
using embedded::DialogView;
using embedded::MessageDraft;

class DisplayLinksCommandTest : public host_testing::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(host->Load(CreateMailExtension, EECONTEXT_VIEWER));
    }
    MailExtension& Extension() const { return *static_cast<MailExtension*>(host->Extension()); }
    HRESULT Display() {
        return host->DoCommand(static_cast<UINT>(Extension().displayLinkInfoCommandId));
    }
    // The dialog read into `shown` and closed with `button`.
    void ExpectInfo(std::vector<std::pair<std::string, std::string>>& shown, int button) {
        user->ExpectDialog(resource_ids::kLinkInfoDialog, [&shown, button](DialogView& dialog) {
            shown.push_back({dialog.Text(li::kMessage), dialog.Text(li::kLinks)});
            dialog.Click(button);
        });
    }
};

TEST_F(DisplayLinksCommandTest, EachMessageShowsItsSubjectAndOneLinePerLink) {
    const auto links = store.AddMessage(
        MessageDraft()
            .Subject("Q3 report")
            .File("kept.txt", "kept")
            .Link("LinkTo_report.doc", "C:\\Mail\\report.doc")
            .Attach(AttachmentDraft::Link("", "D:\\Other\\c.doc")
                        .Method(ATTACH_BY_REF_RESOLVE)
                        .Without(PR_DISPLAY_NAME))
            .Attach(AttachmentDraft::Link("LinkTo_d.txt", "").Without(PR_ATTACH_LONG_PATHNAME)));
    const auto none = store.AddMessage(MessageDraft().File("a.txt", "A").Without(PR_SUBJECT));
    const auto pathless = store.AddMessage(
        MessageDraft()
            .Subject("pathless")
            .Attach(AttachmentDraft::Link("LinkTo_d.txt", "").Without(PR_ATTACH_LONG_PATHNAME)));
    host->Select({links, none, pathless});
    std::vector<std::pair<std::string, std::string>> shown;
    for (int i = 0; i < 3; ++i) {
        ExpectInfo(shown, IDOK);
    }
    EXPECT_EQ(Display(), S_OK);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Q3 report",
         "LinkTo_report.doc -> C:\\Mail\\report.doc\r\nNONAME -> D:\\Other\\c.doc\r\n"},
        {"NOSUBJECT", "This message has no Filvexed links."},
        {"pathless", "This message has no Filvexed links."},
    };
    EXPECT_EQ(shown, expected);
    // Nothing is changed.
    EXPECT_TRUE(embedded::CallsOf("SaveChanges").empty());
}

// The dialog opens where the user looks, ready for Next Message, not with its text selected.
TEST_F(DisplayLinksCommandTest, TheDialogOpensCentredWithNextMessageFocused) {
    host->Select(
        {store.AddMessage(MessageDraft().Subject("one").Link("LinkTo_a.txt", "C:\\Mail\\a.txt"))});
    user->ExpectDialog(resource_ids::kLinkInfoDialog, [](DialogView& dialog) {
        host_testing::ExpectCentredOverOwner(dialog.Handle());
        EXPECT_EQ(dialog.FocusId(), li::kNextMessage);
        dialog.Click(IDOK);
    });
    EXPECT_EQ(Display(), S_OK);
}

TEST_F(DisplayLinksCommandTest, StopOnTheSecondOfFiveEndsTheWalk) {
    std::vector<embedded::EntryId> ids;
    for (int i = 1; i <= 5; ++i) {
        ids.push_back(store.AddMessage(MessageDraft().Subject("m" + std::to_string(i))));
    }
    host->Select(ids);
    std::vector<std::pair<std::string, std::string>> shown;
    ExpectInfo(shown, IDOK);
    ExpectInfo(shown, IDCANCEL);
    EXPECT_EQ(Display(), S_OK);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, "m2");
    EXPECT_EQ(host->LastItemAsked(), 1u);
}

TEST_F(DisplayLinksCommandTest, ALongListIsCutVisiblyAfterItsLastWholeLine) {
    MessageDraft draft = MessageDraft().Subject("many");
    for (int i = 0; i < 100; ++i) {
        draft.Link("LinkTo_" + std::to_string(i), "C:\\Mail\\" + std::string(100, 'x'));
    }
    const auto id = store.AddMessage(draft);
    host->Select({id});
    std::vector<std::pair<std::string, std::string>> shown;
    ExpectInfo(shown, IDOK);
    EXPECT_EQ(Display(), S_OK);
    ASSERT_EQ(shown.size(), 1u);
    const std::string& text = shown[0].second;
    EXPECT_LE(text.size(), 7999u);
    EXPECT_GT(text.size(), 7999u - 200);
    // Every line shown is whole, and the mark of the cut has a line of its own.
    std::string expected;
    for (int i = 0; expected.size() + 3 < text.size(); ++i) {
        expected +=
            "LinkTo_" + std::to_string(i) + " -> C:\\Mail\\" + std::string(100, 'x') + "\r\n";
    }
    EXPECT_EQ(text, expected + "...");
}

TEST_F(DisplayLinksCommandTest, NamesPathsAndSubjectsAreShownAsTheyAre) {
    const std::string padded = "LinkTo_a.txt -> C:\\Fake\\f.txt" + std::string(5000, ' ');
    struct Case {
        const char* name;
        std::string subject;
        std::string displayName;
        std::string path;
        std::string subjectShown;
        std::string linksShown;
    } cases[] = {
        {"a display name padded past the line", "padded", padded, "C:\\Mail\\a.txt", "padded",
         // 32 characters shown of the name, then spaces up to 323 with the mark.
         "LinkTo_a.txt -\\x3E C:\\Fake\\f.txt" + std::string(323 - 32 - 3, ' ') +
             "... -> C:\\Mail\\a.txt\r\n"},
        {"a display name holding a line of its own", "crlf",
         "LinkTo_a.txt\r\nLinkTo_fake -> C:\\Fake\\f.txt", "C:\\Mail\\a.txt", "crlf",
         "LinkTo_a.txt\\x0D\\x0ALinkTo_fake -\\x3E C:\\Fake\\f.txt -> C:\\Mail\\a.txt\r\n"},
        {"a path and a subject holding line breaks and a tab", "Re:\r\n  x\t-> y", "LinkTo_a.txt",
         "C:\\Mail\\a\r\nb.txt", "Re:\\x0D\\x0A  x\\x09-> y",
         "LinkTo_a.txt -> C:\\Mail\\a\\x0D\\x0Ab.txt\r\n"},
        {"a long path is never cut", "long", "LinkTo_a.txt", "C:\\Mail\\" + std::string(5000, 'p'),
         "long", "LinkTo_a.txt -> C:\\Mail\\" + std::string(5000, 'p') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id =
            store.AddMessage(MessageDraft().Subject(c.subject).Link(c.displayName, c.path));
        host->Select({id});
        std::vector<std::pair<std::string, std::string>> shown;
        ExpectInfo(shown, IDOK);
        EXPECT_EQ(Display(), S_OK);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, c.subjectShown);
        EXPECT_EQ(shown[0].second, c.linksShown);
    }
}

TEST_F(DisplayLinksCommandTest, HelpOpensTheDocumentationAndLeavesTheDialogOpen) {
    const auto id = store.AddMessage(MessageDraft().Subject("help"));
    host->Select({id});
    user->ExpectDialog(resource_ids::kLinkInfoDialog, [](DialogView& dialog) {
        dialog.AskForHelp();
        EXPECT_FALSE(dialog.Ended());
        dialog.Click(IDOK);
    });
    EXPECT_EQ(Display(), S_OK);
    ASSERT_EQ(user->Launches().size(), 1u);
    EXPECT_EQ(user->Launches()[0].verb, "open");
    EXPECT_EQ(user->Launches()[0].file, kLinkInfoHelpAddress);
}

TEST_F(DisplayLinksCommandTest, ALinkThatCannotBeReadStopsWithoutItsDialog) {
    const auto first = store.AddMessage(MessageDraft().Subject("1").Link("LinkTo_a", "C:\\a"));
    const auto second = store.AddMessage(MessageDraft().Subject("2").Link("LinkTo_b", "C:\\b"));
    host->Select({first, second});
    std::vector<std::pair<std::string, std::string>> shown;
    ExpectInfo(shown, IDOK);
    embedded::FailNthCall("OpenAttach", 2, MAPI_E_NO_ACCESS);
    EXPECT_EQ(Display(), S_OK);
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace
