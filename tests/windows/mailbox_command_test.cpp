// Every command of the module over copies of the sample mailbox in the stand-in client, as a user
// meets it: the link commands with their dialogs, the check before a send in a compose window,
// the rules' action saving a matching message, zip and unzip, the user's command, the summary
// properties of a saved compound file, the administrator's options, and Ctrl and Shift. The
// dialogs of the link commands are captured into FILVEX_SCREENSHOTS as their commands open them.
#include "options/registry_names.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "resources/control_ids.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "tests/windows/client/mailbox_files.h"
#include "tests/windows/client/shell_requests.h"
#include "tests/windows/client/stand_in_client.h"
#include "tests/windows/client/stand_in_user.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace stand_in;
namespace sa = control_ids::save_attachments;
namespace summary = control_ids::summary;
namespace update_links = control_ids::update_links;
namespace link_info = control_ids::link_info;

constexpr char kSaveDialogCaption[] = "Filvex - Save Attachments";
constexpr char kSummaryCaption[] = "Filvex by Morvane";
constexpr char kUpdateLinksCaption[] = "Filvex: Attachment Update Links";
constexpr char kLinkInfoCaption[] = "Filvex: Link Info";

// The viewer's commands, in the order the module takes their ids.
constexpr UINT kSaveCommand = kFirstExtensionCommand;
constexpr UINT kDisplayLinkInfoCommand = kFirstExtensionCommand + 1;
constexpr UINT kReattachCommand = kFirstExtensionCommand + 2;
constexpr UINT kBatchUpdateCommand = kFirstExtensionCommand + 3;

// How long the user's command gets to leave its proof.
constexpr DWORD kCommandMilliseconds = 15000;

std::string Text(UINT id) {
    for (const StringResource& string : FilvexStrings()) {
        if (string.id == id) {
            return string.text;
        }
    }
    ADD_FAILURE() << "no string " << id;
    return {};
}

void DeleteOptionsKey() {
    SHDeleteKeyA(HKEY_CURRENT_USER, kOptionsKeyPath);
}

void StoreNumber(const char* name, DWORD value) {
    SHSetValueA(HKEY_CURRENT_USER, kOptionsKeyPath, name, REG_DWORD, &value, sizeof value);
}

void StoreText(const char* name, const std::string& text) {
    SHSetValueA(HKEY_CURRENT_USER, kOptionsKeyPath, name, REG_SZ, text.c_str(),
                static_cast<DWORD>(text.size() + 1));
}

// Ctrl and Shift as the module reads them on the client's thread.
void HoldKeys(bool control, bool shift) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
}

std::string FolderOfProgram() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool IsLink(const Attachment& attachment) {
    return attachment.method == ATTACH_BY_REFERENCE || attachment.method == ATTACH_BY_REF_RESOLVE;
}

// The dialog as the screen shows it, into FILVEX_SCREENSHOTS as <name>.bmp.
void Capture(HWND dialog, const std::string& name) {
    const char* screenshots = std::getenv("FILVEX_SCREENSHOTS");
    if (screenshots == nullptr) {
        return;
    }
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    EXPECT_TRUE(SaveScreenshot(dialog, std::string(screenshots) + "\\" + name + ".bmp")) << name;
}

// The administrator's options key in the 32-bit view of HKLM\SOFTWARE, which the module reads:
// everyone may read it, and only an administrator may change who may do what; so its values
// cannot be written, the user's as well as the module's. Gone with the object.
class MachineOptions {
  public:
    explicit MachineOptions(const std::string& targetFolder) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kOptionsKeyPath, 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        const DWORD noSubfolder = 0;
        RegSetValueExA(key, registry_names::kTargetFolder, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(targetFolder.c_str()),
                       static_cast<DWORD>(targetFolder.size() + 1));
        RegSetValueExA(key, registry_names::kSubfolderMode, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&noSubfolder), sizeof noSubfolder);
        created_ = Restrict(key, "D:P(A;;KR;;;WD)(A;;WD;;;BA)");
        RegCloseKey(key);
    }
    ~MachineOptions() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptionsKeyPath, 0, WRITE_DAC | KEY_WOW64_32KEY,
                          &key) == ERROR_SUCCESS) {
            Restrict(key, "D:P(A;;KA;;;WD)");
            RegCloseKey(key);
        }
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvane");
    }
    bool Created() const { return created_; }

  private:
    static bool Restrict(HKEY key, const char* descriptor) {
        PSECURITY_DESCRIPTOR security = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                  &security, nullptr)) {
            return false;
        }
        const bool done =
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security) == ERROR_SUCCESS;
        LocalFree(security);
        return done;
    }

    bool created_ = false;
};

class MailboxCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* run = std::getenv("FILVEX_SAVE_RUN");
        const char* ownMapi32 = std::getenv("FILVEX_TEST_MAPI32");
        if (ownMapi32 == nullptr || std::string(ownMapi32) != "1" || run == nullptr) {
            GTEST_SKIP() << "needs the test MAPI32.DLL (Wine's own aborts in OpenIMsgSession and "
                            "OpenIMsgOnIStg) and the sample mailbox in FILVEX_SAVE_RUN";
        }
        DeleteOptionsKey();
        ASSERT_NE(client.Module(), nullptr) << client.RegisteredValue();
        // The sample mailbox as it was written, the test's own copy of it.
        for (const std::string& original : MessagesIn(std::string(run) + "\\original\\Inbox")) {
            const std::string copy = mailbox.Path() + original.substr(original.rfind('\\'));
            ASSERT_TRUE(CopyFileA(original.c_str(), copy.c_str(), FALSE)) << copy;
        }
        messages = MessagesIn(mailbox.Path());
        std::sort(messages.begin(), messages.end());
        ASSERT_GE(messages.size(), 3u);
        ForgetShellRequests();
    }
    void TearDown() override {
        HoldKeys(false, false);
        DeleteOptionsKey();
    }

    // Runs the command while the user answers; no window may come unexpected.
    void RunCommand(const Installed& installed, UINT command, StandInUser& user) {
        user.Start();
        EXPECT_EQ(installed.commands->DoCommand(&client.Callbacks(), command), S_OK);
        user.Stop();
        for (const std::string& missed : user.Missed()) {
            ADD_FAILURE() << "never came: " << missed;
        }
        for (const std::string& window : user.Unexpected()) {
            ADD_FAILURE() << "came unexpected: " << window;
        }
    }

    // Save Attachments with Ctrl held: the stored options, no dialog.
    void SaveWithoutDialog(const std::vector<std::string>& selection) {
        client.Select(selection);
        Installed installed = client.Install(EECONTEXT_VIEWER);
        ASSERT_NE(installed.commands, nullptr);
        HoldKeys(true, false);
        StandInUser user;
        RunCommand(installed, kSaveCommand, user);
        HoldKeys(false, false);
        installed.commands->Release();
    }

    // The stored options of a run into `folder`, without subfolders.
    void StoreTarget(const std::string& folder) {
        StoreText(registry_names::kTargetFolder, folder + "\\");
        StoreNumber(registry_names::kSubfolderMode, 0);
    }

    Message Read(ULONG index) {
        Message read;
        EXPECT_TRUE(ReadMessage(client, index, read));
        return read;
    }

    Client client;
    TempFolder mailbox{"filvex-mailbox"};
    TempFolder saved{"filvex-saved"};
    std::vector<std::string> messages;
};

TEST_F(MailboxCommandTest, CtrlSavesWithTheStoredOptionsAndShowsNoDialog) {
    StoreTarget(saved.Path());
    SaveWithoutDialog({messages[0]});
    EXPECT_TRUE(Exists(saved.Path() + "\\report.pdf"));
    EXPECT_TRUE(Exists(saved.Path() + "\\figures.csv"));
    EXPECT_TRUE(ShellRequests().empty());
}

TEST_F(MailboxCommandTest, ShiftOpensTheTargetFolderBeforeTheDialog) {
    StoreTarget(saved.Path());
    client.Select({messages[0]});
    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    std::vector<ShellRequest> beforeDialog;
    StandInUser user;
    user.Expect(kSaveDialogCaption, [&](HWND dialog) {
        beforeDialog = ShellRequests();
        Press(dialog, sa::kCancel);
    });
    HoldKeys(false, true);
    RunCommand(installed, kSaveCommand, user);
    HoldKeys(false, false);
    installed.commands->Release();
    ASSERT_EQ(beforeDialog.size(), 1u);
    EXPECT_EQ(beforeDialog[0].verb, "open");
    EXPECT_EQ(beforeDialog[0].file, saved.Path() + "\\");
    // Cancelled: nothing saved.
    EXPECT_FALSE(Exists(saved.Path() + "\\report.pdf"));
}

TEST_F(MailboxCommandTest, TheAdministratorsKeyThatTheUserCanOnlyReadIsInForceOverTheUsersKey) {
    TempFolder usersFolder("filvex-users-target");
    StoreTarget(usersFolder.Path());
    MachineOptions machine(saved.Path() + "\\");
    ASSERT_TRUE(machine.Created());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptionsKeyPath, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            &key),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptionsKeyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);

    SaveWithoutDialog({messages[0]});
    EXPECT_TRUE(Exists(saved.Path() + "\\report.pdf"));
    EXPECT_TRUE(Exists(saved.Path() + "\\figures.csv"));
    EXPECT_FALSE(Exists(usersFolder.Path() + "\\report.pdf"));
}

TEST_F(MailboxCommandTest, TheLinkCommandsShowTheirDialogsAndFollowTheSavedFiles) {
    const std::string first = saved.Path() + "\\first";
    const std::string moved = saved.Path() + "\\moved";
    StoreTarget(first);
    StoreNumber(registry_names::kRemoveAttachments, 1);
    StoreNumber(registry_names::kLeaveLinks, 1);
    SaveWithoutDialog({messages[0]});
    const Message linked = Read(0);
    ASSERT_EQ(std::count_if(linked.attachments.begin(), linked.attachments.end(), IsLink), 2);

    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);

    // Display Link Info: the message's subject and one line per link.
    std::string subjectShown;
    std::string linksShown;
    StandInUser reader;
    reader.Expect(kLinkInfoCaption, [&](HWND dialog) {
        subjectShown = ControlText(dialog, link_info::kMessage);
        linksShown = ControlText(dialog, link_info::kLinks);
        Capture(dialog, "dialog-256");
        Press(dialog, link_info::kNextMessage);
    });
    RunCommand(installed, kDisplayLinkInfoCommand, reader);
    EXPECT_EQ(subjectShown, linked.subject);
    EXPECT_NE(linksShown.find(first + "\\report.pdf"), std::string::npos) << linksShown;
    EXPECT_NE(linksShown.find(first + "\\figures.csv"), std::string::npos) << linksShown;

    // The user moves the folder; Batch-Update Links follows it.
    ASSERT_TRUE(MoveFileA(first.c_str(), moved.c_str()));
    bool okWhileEmpty = true;
    std::string question;
    std::string renamed;
    StandInUser mover;
    mover.Expect(kUpdateLinksCaption, [&](HWND dialog) {
        okWhileEmpty = IsWindowEnabled(GetDlgItem(dialog, update_links::kOk));
        SetControlText(dialog, update_links::kOldPath, first + "\\");
        SetControlText(dialog, update_links::kNewPath, moved + "\\");
        Capture(dialog, "dialog-255");
        Press(dialog, update_links::kOk);
    });
    mover.Expect(Text(resource_ids::kProductCaption), [&](HWND box) {
        question = ControlText(box, kMessageBoxText);
        Press(box, IDYES);
    });
    mover.Expect(kSummaryCaption, [&](HWND dialog) {
        renamed = ControlText(dialog, summary::kText);
        Capture(dialog, "dialog-252-batch-update");
        Press(dialog, summary::kOk);
    });
    RunCommand(installed, kBatchUpdateCommand, mover);
    EXPECT_FALSE(okWhileEmpty);
    EXPECT_NE(question.find(moved), std::string::npos) << question;
    EXPECT_EQ(renamed.substr(renamed.size() - 3), ": 2") << renamed;
    for (const Attachment& attachment : Read(0).attachments) {
        EXPECT_EQ(attachment.path.rfind(moved + "\\", 0), 0u) << attachment.path;
    }

    // Reattach Links: the files go back into the message and, being the module's own, leave
    // the disk.
    std::string reattached;
    StandInUser taker;
    taker.Expect(kSummaryCaption, [&](HWND dialog) {
        reattached = ControlText(dialog, summary::kText);
        Capture(dialog, "dialog-252");
        Press(dialog, summary::kOk);
    });
    RunCommand(installed, kReattachCommand, taker);
    installed.commands->Release();
    EXPECT_EQ(reattached.substr(reattached.size() - 3), ": 2") << reattached;
    std::vector<std::string> names;
    for (const Attachment& attachment : Read(0).attachments) {
        EXPECT_EQ(attachment.method, static_cast<LONG>(ATTACH_BY_VALUE)) << attachment.name;
        names.push_back(attachment.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"figures.csv", "report.pdf"}));
    EXPECT_FALSE(Exists(moved + "\\report.pdf"));
    EXPECT_FALSE(Exists(moved + "\\figures.csv"));
    EXPECT_EQ(OpenMessageStorages(), 0);
}

TEST_F(MailboxCommandTest, SendingAMessageThatHoldsLinksOffersItsFilesBackFirst) {
    StoreTarget(saved.Path());
    StoreNumber(registry_names::kRemoveAttachments, 1);
    StoreNumber(registry_names::kLeaveLinks, 1);
    SaveWithoutDialog({messages[0]});
    const Message linked = Read(0);
    ASSERT_EQ(std::count_if(linked.attachments.begin(), linked.attachments.end(), IsLink), 2);

    ASSERT_TRUE(client.Compose(messages[0]));
    Installed compose = client.Install(EECONTEXT_SENDNOTEMESSAGE);
    ASSERT_EQ(compose.install, S_OK);
    ASSERT_NE(compose.messageEvents, nullptr);
    LPEXCHEXTMESSAGEEVENTS events = compose.messageEvents;
    Callback& callback = client.Callbacks();

    // A draft saved without a send asks nothing.
    StandInUser drafter;
    drafter.Start();
    EXPECT_EQ(events->OnWrite(&callback), S_FALSE);
    EXPECT_EQ(events->OnWriteComplete(&callback, 0), S_FALSE);
    drafter.Stop();
    EXPECT_TRUE(drafter.Unexpected().empty()) << drafter.Unexpected().front();

    // The send: the user takes the files back into the message.
    std::string question;
    StandInUser sender;
    sender.Expect(Text(resource_ids::kProductCaption), [&](HWND box) {
        question = ControlText(box, kMessageBoxText);
        Press(box, IDYES);
    });
    sender.Start();
    EXPECT_EQ(events->OnSubmit(&callback), S_FALSE);
    EXPECT_EQ(events->OnWrite(&callback), S_FALSE);
    EXPECT_EQ(events->OnWriteComplete(&callback, 0), S_FALSE);
    events->OnSubmitComplete(&callback, 0);
    sender.Stop();
    EXPECT_TRUE(sender.Missed().empty());
    for (const std::string& window : sender.Unexpected()) {
        ADD_FAILURE() << "came unexpected: " << window;
    }
    events->Release();
    if (compose.commands != nullptr) {
        compose.commands->Release();
    }
    client.EndCompose();

    EXPECT_NE(question.find("report.pdf"), std::string::npos) << question;
    std::vector<std::string> names;
    for (const Attachment& attachment : Read(0).attachments) {
        EXPECT_EQ(attachment.method, static_cast<LONG>(ATTACH_BY_VALUE)) << attachment.name;
        names.push_back(attachment.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"figures.csv", "report.pdf"}));
    // The files went out with the message and stay on disk as well.
    EXPECT_TRUE(Exists(saved.Path() + "\\report.pdf"));
    EXPECT_TRUE(Exists(saved.Path() + "\\figures.csv"));
    EXPECT_EQ(OpenMessageStorages(), 0);
}

TEST_F(MailboxCommandTest, TheRulesActionConfiguredInItsDialogSavesTheMatchingMessage) {
    client.Select(messages);
    LPCUSTOMACTION action = client.CreateRuleAction();
    ASSERT_NE(action, nullptr);
    char optionText[1024] = "";
    char displayName[256] = "";
    StandInUser editor;
    editor.Expect(kSaveDialogCaption, [&](HWND dialog) {
        SetControlText(dialog, sa::kTargetFolder, saved.Path());
        Press(dialog, sa::kSaveNow);
    });
    editor.Start();
    EXPECT_EQ(action->Configure(&client.Callbacks(), optionText, sizeof optionText, displayName,
                                sizeof displayName),
              S_OK);
    editor.Stop();
    EXPECT_TRUE(editor.Missed().empty());

    // The rule matched the first message: its attachments land where the rule says, unasked.
    StandInUser nobody;
    nobody.Start();
    ULONG entry = 0;
    EXPECT_EQ(action->Execute(&client.Callbacks(), optionText, sizeof entry,
                              reinterpret_cast<LPENTRYID>(&entry)),
              S_OK);
    nobody.Stop();
    EXPECT_TRUE(nobody.Unexpected().empty()) << nobody.Unexpected().front();
    action->Release();
    EXPECT_TRUE(Exists(saved.Path() + "\\report.pdf")) << optionText;
    EXPECT_TRUE(Exists(saved.Path() + "\\figures.csv")) << optionText;
    EXPECT_FALSE(Exists(saved.Path() + "\\photos.zip"));
    EXPECT_EQ(OpenMessageStorages(), 0);
}

TEST_F(MailboxCommandTest, SavedFilesAreZippedAndASavedArchiveIsUnzipped) {
    const std::string zipped = saved.Path() + "\\zipped";
    StoreTarget(zipped);
    StoreNumber(registry_names::kZipSaved, 1);
    SaveWithoutDialog({messages[0]});
    EXPECT_FALSE(Exists(zipped + "\\report.pdf"));
    const std::string archive = FileContent(zipped + "\\report.zip");
    EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_NE(archive.find("report.pdf"), std::string::npos);
    EXPECT_TRUE(Exists(zipped + "\\figures.zip"));

    const std::string unzipped = saved.Path() + "\\unzipped";
    StoreTarget(unzipped);
    StoreNumber(registry_names::kZipSaved, 0);
    StoreNumber(registry_names::kUnzipSaved, 1);
    SaveWithoutDialog({messages[1]});
    EXPECT_TRUE(Exists(unzipped + "\\photos.zip"));
    EXPECT_EQ(FileContent(unzipped + "\\beach.txt"), "sand, sea and sun\n");
    EXPECT_EQ(FileContent(unzipped + "\\hills\\view.txt"), "green hills\n");
}

TEST_F(MailboxCommandTest, TheUsersCommandRunsOnEachSavedFile) {
    // A folder with a blank: the module quotes the path it hands over.
    const std::string target = saved.Path() + "\\with blank";
    const std::string proof = saved.Path() + "\\proof.txt";
    const std::string command = FolderOfProgram() + "command_proof.exe";
    ASSERT_TRUE(Exists(command)) << command;
    StoreTarget(target);
    StoreText(registry_names::kCommandLine, command);
    SetEnvironmentVariableA("FILVEX_COMMAND_PROOF", proof.c_str());
    SaveWithoutDialog({messages[0]});

    std::vector<std::string> ran;
    for (DWORD waited = 0; waited < kCommandMilliseconds; waited += 100) {
        ran = LinesOf(FileContent(proof));
        if (ran.size() >= 2) {
            break;
        }
        Sleep(100);
    }
    SetEnvironmentVariableA("FILVEX_COMMAND_PROOF", nullptr);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{target + "\\figures.csv", target + "\\report.pdf"}));
    for (const ShellRequest& request : ShellRequests()) {
        EXPECT_EQ(request.verb, "open");
        EXPECT_EQ(request.file, command);
    }
}

TEST_F(MailboxCommandTest, ASavedCompoundFileCarriesTheMessagesSummaryPropertiesThroughOle32) {
    // A compound file, as a document of an office program is, attached to the first message.
    const std::string source = saved.Path() + "\\source.doc";
    IStorage* storage = nullptr;
    ASSERT_EQ(StgCreateDocfile(Wide(source).c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(
                  L"Contents", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
              S_OK);
    const char words[] = "Notes of the quarter";
    stream->Write(words, sizeof words, nullptr);
    stream->Release();
    storage->Commit(0);
    storage->Release();
    const std::string document = FileContent(source);
    DeleteFileA(source.c_str());
    client.Select({messages[0]});
    ASSERT_TRUE(AddAttachment(client, 0, "notes.doc", document));
    const Message message = Read(0);

    const std::string files = saved.Path() + "\\files";
    StoreTarget(files);
    SaveWithoutDialog({messages[0]});
    std::wstring author;
    std::wstring subject;
    ASSERT_TRUE(ReadSummary(files + "\\notes.doc", author, subject));
    EXPECT_EQ(subject, Wide(message.subject));
    EXPECT_EQ(author.rfind(Wide(message.sender), 0), 0u);
}

} // namespace
