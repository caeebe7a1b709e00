/*
 * Tests the rule action that a mail client loads as a custom rule action. It covers the object's
 * COM identity and reference count, and Configure, which opens the save dialog on a rule's option
 * string and writes the edited string back into the client's two buffers. It also covers Execute,
 * which saves a message's attachments by a rule's string without asking the user anything. Every
 * test runs on HostTest's session, store, scripted user and temp folder. SetUp writes the user's
 * registry options and loads a fresh RuleClient over CreateRuleAction. Many tests snapshot
 * user.reg and the session's reference count before acting, to show that a path wrote no user
 * options and kept no session reference.
 */
#include "host/rule_action.h"

#include "host/mail_extension.h"
#include "platform/embedded/client/rule_client.h"
#include "platform/embedded/ui/client_windows.h"
#include "resources/resource_ids.h"
#include "tests/host/host_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

using embedded::DialogView;
using embedded::MessageDraft;
using embedded::UtcFileTime;

// The scripted user must be told to expect this dialog before any Configure that reaches it;
// otherwise the dialog has no scripted answer.
constexpr UINT kSaveDialog = resource_ids::kSaveAttachmentsDialog;
// The user's options: C:\Other\, the sender's name before each file, the options section
// folded, and the question whether to name each file.
constexpr char kUserOptions[] = "\"SD\"=\"C:\\\\Other\\\\\"\n\"AN\"=dword:00000001\n"
                                "\"SFN\"=dword:00000002\n\"SO\"=dword:00000000\n"
                                "\"SP\"=dword:00000001";
// Those options as a rule's string.
constexpr char kUserOptionsText[] = "v: 1|c: saveatt|b: n|p: C:\\Other\\|f: 2|r: |e: |";

// Shares the fixture's session, store, user and temp with every test; `client` is rebuilt by tests
// that must measure references without it.
class RuleActionTest : public host_testing::HostTest {
  protected:
    // The last viewer window is cleared so FindOwnerWindow cannot pick up a window recorded by an
    // earlier test, and the options are written before the client loads the action.
    void SetUp() override {
        HostTest::SetUp();
        SetLastViewerWindow(nullptr);
        WriteUserOptions(kUserOptions);
        client = std::make_unique<embedded::RuleClient>(session.Get(), nullptr);
        ASSERT_TRUE(client->Load(CreateRuleAction));
    }
    // The client goes first so that its use of the session ends before the base fixture tears the
    // session down.
    void TearDown() override {
        client.reset();
        SetLastViewerWindow(nullptr);
        HostTest::TearDown();
    }
    // Valid only while `client` is set and loaded; tests that reset the client must not call this
    // until they rebuild it.
    ICustomAction& Action() const { return *client->Action(); }

    // Reads a string resource from the module under test; an id with no string gives "", and
    // longer strings are cut to 1023 characters.
    std::string String(UINT id) const {
        char text[1024];
        return LoadStringA(module.instance(), id, text, sizeof text) > 0 ? text : "";
    }
    // The id of the control that shows `text`, or 0.
    static int ControlShowing(DialogView& dialog, const std::string& text) {
        // The first control whose text matches wins; 0 serves as "none" because the tests look
        // only for labelled buttons.
        for (int id : dialog.ControlIds()) {
            if (dialog.Text(id) == text) {
                return id;
            }
        }
        return 0;
    }
    // The references the session holds now.
    ULONG SessionReferences() const {
        // AddRef followed by Release returns the count as it stood before, so reading it leaves
        // the session unchanged.
        session->AddRef();
        return session->Release();
    }

    // The client's two buffers: a text, then bytes the action has no business touching.
    struct Buffers {
        // Sized to the client's real capacity, so a smaller capacity passed to Configure leaves
        // sentinel bytes past the claimed end that show any overrun.
        std::array<char, embedded::kRuleOptionCapacity> options;
        std::array<char, embedded::kRuleNameCapacity> name;
    };
    // Fills both arrays with '#' and '*' so that any byte the action writes beyond a terminator
    // shows up in Same or in an index check; `text` must be shorter than kRuleOptionCapacity.
    static Buffers Filled(const std::string& text) {
        Buffers buffers;
        buffers.options.fill('#');
        buffers.name.fill('*');
        std::memcpy(buffers.options.data(), text.c_str(), text.size() + 1);
        buffers.name[0] = '\0';
        return buffers;
    }
    // optionCapacity may understate the array's size, which lets a test claim a small buffer while
    // the real one still holds '#' sentinels.
    HRESULT Configure(Buffers& buffers, ULONG optionCapacity = embedded::kRuleOptionCapacity) {
        return Action().Configure(&client->Callback(), buffers.options.data(), optionCapacity,
                                  buffers.name.data(), embedded::kRuleNameCapacity);
    }
    // Compares every byte, sentinels included, so "unchanged" means nothing at all was written.
    static bool Same(const Buffers& a, const Buffers& b) {
        return a.options == b.options && a.name == b.name;
    }

    std::unique_ptr<embedded::RuleClient> client;
};

// --- The object ---

TEST_F(RuleActionTest, TheObjectAnswersItsTwoInterfacesAndLivesByItsCount) {
    // A new action starts with one reference: AddRef answers 2, and Release brings it back to 1.
    ICustomAction* action = CreateRuleAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->AddRef(), 2u);
    EXPECT_EQ(action->Release(), 1u);

    struct Case {
        const char* name;
        const IID* id;
        HRESULT result;
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"the custom action", &IID_ICustomAction, S_OK},
        {"the extension's interface", &IID_IExchExt, E_NOINTERFACE},
        {"the callback's interface", &IID_IExchExtCallback, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer starts non-null so that the failing cases prove QueryInterface clears it
        // rather than leaving it as it was.
        void* answered = reinterpret_cast<void*>(1);
        EXPECT_EQ(action->QueryInterface(*c.id, &answered), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(answered, action);
            // Release answering 1 shows that the successful query had added a reference, which
            // this line gives back.
            EXPECT_EQ(action->Release(), 1u) << "the answer came with a reference";
        } else {
            EXPECT_EQ(answered, nullptr);
        }
    }
    // A null out-pointer is refused with E_POINTER, not with E_NOINTERFACE.
    EXPECT_EQ(action->QueryInterface(IID_ICustomAction, nullptr), E_POINTER);

    // Both reserved methods accept any arguments and succeed.
    EXPECT_EQ(action->Reserved1(7, 9), S_OK);
    EXPECT_EQ(action->Reserved2(), S_OK);
    char name[64];
    EXPECT_EQ(action->GetDisplayName(0, 0, name, sizeof name), S_OK);
    EXPECT_STREQ(name, kRuleActionDisplayName);
    EXPECT_STREQ(kRuleActionDisplayName, "Filvex: Save Attachment");
    // A size of 7 holds six characters and the terminator, so the display name is truncated to its
    // first six characters and still succeeds.
    EXPECT_EQ(action->GetDisplayName(0, 0, name, 7), S_OK);
    EXPECT_STREQ(name, "Filvex");
    // A null buffer with size zero writes nothing and still reports success.
    EXPECT_EQ(action->GetDisplayName(0, 0, nullptr, 0), S_OK);
    // This Release drops the last reference and frees the object.
    EXPECT_EQ(action->Release(), 0u);
}

// --- Configure ---

TEST_F(RuleActionTest, AnEmptyRuleOpensTheDialogOnTheUsersOptionsExpandedUnlessLocked) {
    struct Case {
        const char* name;
        std::string values;
        bool expanded;
        const char* text;
    };
    // The registry keeps the options section folded, yet an empty rule opens it expanded; the
    // second case adds one more value, and with it the section stays folded and its toggle cannot
    // be pressed.
    const Case cases[] = {
        {"folded in the registry, open for the rule", kUserOptions, true, kUserOptionsText},
        {"locked by the administrator", std::string(kUserOptions) + "\n\"EA\"=dword:00000000",
         false, kUserOptionsText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteUserOptions(c.values);
        // The snapshot lets the case prove that pressing OK writes the rule's string only, never
        // user.reg.
        const std::string registry = temp.ReadFile("user.reg");
        // An empty rule string makes the dialog start from the user's registry options.
        Buffers buffers = Filled("");
        user->ExpectDialog(kSaveDialog, [&](DialogView& dialog) {
            EXPECT_EQ(dialog.Text(IDOK), "OK");
            // Exactly one of the two toggle labels is on show: the collapse label means the
            // section is open, and the expand label means it is folded.
            const int open = ControlShowing(dialog, String(resource_ids::kOptionsCollapse));
            const int closed = ControlShowing(dialog, String(resource_ids::kOptionsExpand));
            EXPECT_EQ(open != 0, c.expanded);
            EXPECT_EQ(closed != 0, !c.expanded);
            if (!c.expanded) {
                EXPECT_FALSE(dialog.Enabled(closed));
            }
            dialog.Click(IDOK);
        });
        EXPECT_EQ(Configure(buffers), S_OK);
        // After OK, the options buffer holds the user's options as a rule string, and the name
        // buffer holds the display name.
        EXPECT_STREQ(buffers.options.data(), c.text);
        EXPECT_STREQ(buffers.name.data(), kRuleActionDisplayName);
        EXPECT_EQ(temp.ReadFile("user.reg"), registry) << "the rule's options never reach it";
    }
}

TEST_F(RuleActionTest, TheRulesTextIsWhatTheDialogOpensOnAndWhatItWritesBack) {
    const std::string registry = temp.ReadFile("user.reg");
    Buffers buffers = Filled("v: 1|c: saveatt|b: zu|p: C:\\Att|f: 5|r: .pdf|e: |");
    user->ExpectDialog(kSaveDialog, [](DialogView& dialog) { dialog.Click(IDOK); });
    EXPECT_EQ(Configure(buffers), S_OK);
    EXPECT_STREQ(buffers.options.data(), "v: 1|c: saveatt|b: zu|p: C:\\Att\\|f: 5|r: .pdf|e: |");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/Att")) << "Save Now made it";
    EXPECT_EQ(temp.ReadFile("user.reg"), registry);
}

TEST_F(RuleActionTest, CancelLeavesTheRuleAsItWas) {
    const std::string registry = temp.ReadFile("user.reg");
    // Cancel is tried on an empty rule and on a filled one; both return S_FALSE and leave every
    // byte, sentinels included, as it was.
    for (const char* text : {"", "v: 1|c: saveatt|b: d|p: C:\\Mail\\|f: 0|r: |e: |"}) {
        SCOPED_TRACE(text);
        Buffers buffers = Filled(text);
        const Buffers before = buffers;
        user->ExpectDialog(kSaveDialog, [](DialogView& dialog) { dialog.Click(IDCANCEL); });
        EXPECT_EQ(Configure(buffers), S_FALSE);
        EXPECT_TRUE(Same(buffers, before));
    }
    EXPECT_EQ(temp.ReadFile("user.reg"), registry);
}

// The capacity counts the terminator. A text of L characters needs L+1 bytes: a capacity of L+1
// succeeds, and a capacity of L gives TYPE_E_BUFFERTOOSMALL without touching either buffer.
TEST_F(RuleActionTest, TheTextMustFitTheClientsBufferWithItsTerminator) {
    const std::string text = kUserOptionsText;
    struct Case {
        const char* name;
        ULONG capacity;
        HRESULT result;
    };
    const Case cases[] = {
        {"capacity minus one characters fit", static_cast<ULONG>(text.size() + 1), S_OK},
        {"as many characters as the capacity do not", static_cast<ULONG>(text.size()),
         TYPE_E_BUFFERTOOSMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers buffers = Filled("");
        const Buffers before = buffers;
        user->ExpectDialog(kSaveDialog, [](DialogView& dialog) { dialog.Click(IDOK); });
        EXPECT_EQ(Configure(buffers, c.capacity), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(std::string(buffers.options.data()), text);
            // Index L+1 lies past the terminator and past the claimed capacity; it must still hold
            // '#'.
            EXPECT_EQ(buffers.options[text.size() + 1], '#') << "nothing past the text";
        } else {
            EXPECT_TRUE(Same(buffers, before));
        }
    }
}

TEST_F(RuleActionTest, WhatStopsConfigureLeavesTheRuleAsItWas) {
    const std::string registry = temp.ReadFile("user.reg");
    // The fixture's client is dropped first so that the baseline count holds no client reference.
    client.reset();
    const ULONG references = SessionReferences();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        HRESULT result;
    };
    const Case cases[] = {
        {"no session from the client", [&] { client->Callback().Refuse("QuerySession"); },
         MAPI_E_CALL_FAILED},
        {"the dialog cannot be shown",
         [] { embedded::FailEveryCall("DialogBoxParamA", E_OUTOFMEMORY); }, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh client because `arrange` changes that client's callback or the
        // global fault list.
        client = std::make_unique<embedded::RuleClient>(session.Get(), nullptr);
        ASSERT_TRUE(client->Load(CreateRuleAction));
        c.arrange();
        Buffers buffers = Filled("v: 1|c: saveatt|b: d|p: C:\\Mail\\|f: 0|r: |e: |");
        const Buffers before = buffers;
        EXPECT_EQ(Configure(buffers), c.result);
        EXPECT_TRUE(Same(buffers, before));
        // Faults are cleared after each case so that the next case and the checks below run
        // without them.
        embedded::ClearFaults();
    }
    // Neither case ever showed a dialog: the first stops before it, and in the second the call
    // that would show it fails.
    EXPECT_TRUE(user->Dialogs().empty());
    client.reset();
    // The count matching the baseline shows that both failing paths released every session
    // reference they took.
    EXPECT_EQ(SessionReferences(), references);
    EXPECT_EQ(temp.ReadFile("user.reg"), registry);
    ICustomAction* action = CreateRuleAction();
    // Null callback and buffers are refused with E_INVALIDARG on a bare action that no client has
    // loaded.
    EXPECT_EQ(action->Configure(nullptr, nullptr, 0, nullptr, 0), E_INVALIDARG);
    action->Release();
}

TEST_F(RuleActionTest, AValueTheStringCannotCarryIsRefusedInTheDialog) {
    // The extra user option contains '|', the character that separates a rule string's fields, so
    // the dialog cannot turn it into a rule string.
    WriteUserOptions("\"SD\"=\"C:\\\\Mail\\\\\"\n\"EX\"=\"cmd /c type | more\"");
    Buffers buffers = Filled("");
    const Buffers before = buffers;
    user->ExpectDialog(kSaveDialog, [&](DialogView& dialog) {
        user->ExpectMessageBox(IDOK);
        // OK is answered with a message box and the dialog stays open; only the Cancel after it
        // ends the dialog, so Configure returns S_FALSE.
        dialog.Click(IDOK);
        EXPECT_FALSE(dialog.Ended());
        dialog.Click(IDCANCEL);
    });
    EXPECT_EQ(Configure(buffers), S_FALSE);
    ASSERT_EQ(user->MessageBoxes().size(), 1u);
    EXPECT_EQ(user->MessageBoxes()[0].text, String(resource_ids::kRuleValueRefused));
    EXPECT_TRUE(Same(buffers, before));
}

TEST_F(RuleActionTest, TheOwnerIsTheCallbacksWindowThenTheEditorThenTheViewerThenAnyMainWindow) {
    // Loading the extension in a viewer records the host window as the last viewer, the third link
    // of the owner chain.
    ASSERT_TRUE(host->Load(CreateMailExtension, EECONTEXT_VIEWER)); // records its viewer window
    HWND viewer = host->Window();
    HWND other =
        embedded::CreateClientWindow("Calendar", RECT{0, 0, 900, 700}, kClientMainWindowClass);
    // The editor is found by its title, kSelectCustomActionTitle; `other` is found only through
    // kClientMainWindowClass.
    HWND editor = embedded::CreateClientWindow(kSelectCustomActionTitle, RECT{0, 0, 400, 300});
    HWND given = embedded::CreateClientWindow("Rules and Alerts", RECT{0, 0, 600, 400});
    embedded::ActionCallback& callback = client->Callback();

    callback.SetOwner(given);
    EXPECT_EQ(FindOwnerWindow(&callback), given);
    callback.SetOwner(nullptr);
    EXPECT_EQ(FindOwnerWindow(&callback), editor);
    // A callback that refuses QueryOwnerWindow is passed over as though it had no owner, even
    // though it was built with `given`.
    embedded::ActionCallback refusing(session.Get(), given);
    refusing.Refuse("QueryOwnerWindow");
    EXPECT_EQ(FindOwnerWindow(&refusing), editor);
    DestroyWindow(editor);
    EXPECT_EQ(FindOwnerWindow(&callback), viewer);
    DestroyWindow(viewer);
    // Once the recorded viewer window is destroyed, its stale handle is skipped and the search
    // moves on to the main window class.
    EXPECT_EQ(FindOwnerWindow(&callback), other) << "a closed viewer owns nothing";
    DestroyWindow(other);
    // When no link of the chain finds a window, the result is nullptr.
    EXPECT_EQ(FindOwnerWindow(&callback), nullptr);

    // The dialog has the owner the chain found.
    HWND second = embedded::CreateClientWindow(kSelectCustomActionTitle, RECT{0, 0, 400, 300});
    Buffers buffers = Filled("");
    user->ExpectDialog(kSaveDialog, [&](DialogView& dialog) {
        EXPECT_EQ(GetParent(dialog.Handle()), second);
        dialog.Click(IDCANCEL);
    });
    EXPECT_EQ(Configure(buffers), S_FALSE);
}

// --- Execute ---

TEST_F(RuleActionTest, ExecuteSavesTheMessageByTheRulesOptionsWithoutAWord) {
    struct Case {
        const char* name;
        std::string text;
        const char* folder;
        std::vector<std::string> files;
        std::size_t attachmentsLeft;
    };
    // The first case saves into a sender folder with dated names; the second filters to .pdf and
    // removes what it saved, so one attachment remains; the third has no string and falls back to
    // the user's options from SetUp, which give dated folders and sender-prefixed names under
    // Other.
    const Case cases[] = {
        {"the string's options",
         "v: 1|c: saveatt|b: d|p: C:\\Mail\\|f: 1|r: |e: |",
         "Mail",
         {"Ann Lee/", "Ann Lee/2024-03-05 - a.txt", "Ann Lee/2024-03-05 - b.pdf"},
         2},
        {"filtered and removed",
         "v: 1|c: saveatt|b: r|p: C:\\Mail\\|f: 0|r: .pdf|e: |",
         "Mail",
         {"b.pdf"},
         1},
        {"no string: the user's options",
         "",
         "Other",
         {"2024-03-05/", "2024-03-05/Ann Lee - a.txt", "2024-03-05/Ann Lee - b.pdf"},
         2},
    };
    const std::string registry = temp.ReadFile("user.reg");
    const ULONG references = SessionReferences();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Configure made the folder; the rule itself makes none.
        std::filesystem::remove_all(temp.path() + "/" + c.folder);
        std::filesystem::create_directory(temp.path() + "/" + c.folder);
        const embedded::EntryId message =
            store.AddMessage(MessageDraft()
                                 .From("Ann Lee", "ann@example.com")
                                 .Subject("Figures")
                                 .Received(UtcFileTime(2024, 3, 5, 14, 7, 9))
                                 .File("a.txt", "alpha")
                                 .File("b.pdf", "%PDF"));
        // An empty string makes Execute read the user's registry options instead.
        EXPECT_EQ(client->Execute(c.text, message), S_OK);
        EXPECT_EQ(temp.Tree(c.folder), c.files);
        EXPECT_EQ(store.Read(message).attachments.size(), c.attachmentsLeft);
    }
    // No dialog, no question, no box: the scripted user was asked nothing.
    EXPECT_TRUE(user->Dialogs().empty());
    EXPECT_TRUE(user->MessageBoxes().empty());
    EXPECT_TRUE(user->FileDialogs().empty());
    EXPECT_EQ(temp.ReadFile("user.reg"), registry);
    // The references after three runs match the baseline, so Execute releases what it takes from
    // the session.
    EXPECT_EQ(SessionReferences(), references);
}

TEST_F(RuleActionTest, ARuleThatNamesNoFolderSavesNothing) {
    struct Case {
        const char* name;
        const char* text;
    };
    // In the third case the p: field has no closing '|', and the rule is treated as naming no
    // folder.
    const Case cases[] = {
        {"no p: field", "v: 1|c: saveatt|b: rl|f: 0|r: |e: |"},
        {"an empty p: field", "v: 1|c: saveatt|b: rl|p: |f: 0|r: |e: |"},
        {"a p: field after the last bar", "v: 1|c: saveatt|b: r|f: 0|p: C:\\Mail"},
    };
    // The process's current folder is where a rule without a folder would put its files.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current folder is moved into temp so that a relative save would appear in the tree that
    // is compared below.
    std::filesystem::current_path(temp.path());
    const auto before = temp.Tree("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const embedded::EntryId message =
            store.AddMessage(MessageDraft().Subject("Kept").File("a.txt", "alpha"));
        // kRuleNamesNoFolder is returned, and both the message and the disk are left as they were.
        EXPECT_EQ(client->Execute(c.text, message), kRuleNamesNoFolder);
        EXPECT_EQ(store.Read(message).attachments.size(), 1u);
        EXPECT_EQ(temp.Tree(""), before);
    }
    // The process's current folder is restored for the tests that follow.
    std::filesystem::current_path(previous);
}

TEST_F(RuleActionTest, ExecuteOnAnEntryThatIsNoMessageDoesNothing) {
    const embedded::EntryId message = store.AddMessage(MessageDraft().File("a.txt", "alpha"));
    // The Inbox folder's identifier opens as a folder, not a message, so Execute returns S_OK
    // without saving or creating the target folder.
    EXPECT_EQ(client->Execute("v: 1|c: saveatt|b: |p: C:\\Mail\\|f: 0|r: |e: |", store.Inbox()),
              S_OK);
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "/Mail"));
    EXPECT_EQ(store.Read(message).attachments.size(), 1u);
}

TEST_F(RuleActionTest, ExecuteReturnsTheFailuresOfTheSessionAndOpenEntryUnchanged) {
    const embedded::EntryId message = store.AddMessage(MessageDraft().File("a.txt", "alpha"));
    const std::string text = "v: 1|c: saveatt|b: |p: C:\\Mail\\|f: 0|r: |e: |";
    client.reset();
    const ULONG references = SessionReferences();
    embedded::EntryId unknown = message;
    // Flipping the last byte gives an identifier the store does not know; the session's own result
    // for it becomes the result Execute must return.
    unknown.bytes.back() ^= 0x5A;
    ULONG type = 0;
    ComPtr<IUnknown> none;
    const HRESULT unknownResult = session->OpenEntry(unknown.Size(), unknown.Get(), nullptr,
                                                     MAPI_BEST_ACCESS, &type, none.Out());
    ASSERT_TRUE(FAILED(unknownResult));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        embedded::EntryId entry;
        HRESULT result;
    };
    const Case cases[] = {
        {"no session", [&] { client->Callback().Refuse("QuerySession"); }, message,
         MAPI_E_CALL_FAILED},
        {"the message cannot be opened",
         [] { embedded::FailNthCall("OpenEntry", 1, MAPI_E_NO_ACCESS); }, message,
         MAPI_E_NO_ACCESS},
        {"an identifier the store does not know", [] {}, unknown, unknownResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_unique<embedded::RuleClient>(session.Get(), nullptr);
        ASSERT_TRUE(client->Load(CreateRuleAction));
        c.arrange();
        EXPECT_EQ(client->Execute(text, c.entry), c.result);
        embedded::ClearFaults();
    }
    // A target folder gone since the rule was configured is not made again: the save fails.
    client = std::make_unique<embedded::RuleClient>(session.Get(), nullptr);
    ASSERT_TRUE(client->Load(CreateRuleAction));
    EXPECT_TRUE(FAILED(client->Execute(text, message)));
    client.reset();
    EXPECT_EQ(SessionReferences(), references);
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "/Mail"));
    EXPECT_EQ(store.Read(message).attachments.size(), 1u);
    ICustomAction* action = CreateRuleAction();
    // Execute, like Configure, refuses null arguments on a bare action with E_INVALIDARG.
    EXPECT_EQ(action->Execute(nullptr, nullptr, 0, nullptr), E_INVALIDARG);
    action->Release();
}

} // namespace
