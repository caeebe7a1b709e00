// filvex.dll in the stand-in mail client, on the genuine Win32 API: found through the value the
// setup program registered, loaded by the ordinal it names, installed in each context, its menu,
// toolbar button, About box and Save Attachments dialog as the user meets them, its options in the
// registry, and the rules' custom action.
#include "options/registry_names.h"
#include "options/save_options.h"
#include "resources/control_ids.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "tests/windows/client/mailbox_files.h"
#include "tests/windows/client/stand_in_user.h"
#include "tests/windows/client/stand_in_client.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace stand_in;
namespace sa = control_ids::save_attachments;

constexpr char kSaveDialogCaption[] = "Filvex - Save Attachments";

// The text the module's resources give a string id, from the one table they are written from.
std::string Text(UINT id) {
    for (const StringResource& string : FilvexStrings()) {
        if (string.id == id) {
            return string.text;
        }
    }
    ADD_FAILURE() << "no string " << id;
    return {};
}

std::string MenuText(HMENU menu, int position) {
    char text[256] = "";
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return text;
}

// The options live under the user's key; each test starts and ends without it.
void DeleteOptionsKey() {
    SHDeleteKeyA(HKEY_CURRENT_USER, kOptionsKeyPath);
}

std::string StoredText(const char* name) {
    char value[1024] = "";
    DWORD size = sizeof value;
    if (SHGetValueA(HKEY_CURRENT_USER, kOptionsKeyPath, name, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return "<missing>";
    }
    return value;
}

long StoredNumber(const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (SHGetValueA(HKEY_CURRENT_USER, kOptionsKeyPath, name, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return -1;
    }
    return static_cast<long>(value);
}

bool OptionsKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kOptionsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

class StandInClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteOptionsKey();
        ASSERT_NE(client.Module(), nullptr)
            << "no module loads from the extension's value '" << client.RegisteredValue()
            << "' under HKLM\\" << kExtensionsKey << " (filvex-setup.exe writes it)";
    }
    void TearDown() override { DeleteOptionsKey(); }

    // Runs the command while the user answers; no window may come unexpected.
    void RunCommand(const Installed& installed, UINT command, StandInUser& user) {
        user.Start();
        EXPECT_EQ(installed.commands->DoCommand(&client.Callbacks(), command), S_OK);
        user.Stop();
        EXPECT_TRUE(user.Missed().empty()) << "never came: " << user.Missed().front();
        for (const std::string& window : user.Unexpected()) {
            ADD_FAILURE() << "came unexpected: " << window;
        }
    }

    Client client;
};

TEST_F(StandInClientTest, TheSetupRegisteredTheInstalledModuleWithEntryPointTwo) {
    ASSERT_TRUE(client.Entry()) << client.RegisteredValue();
    const ExtensionEntry& entry = *client.Entry();
    const std::string installed = "\\Filvex\\filvex.dll";
    EXPECT_EQ(entry.dllPath.substr(entry.dllPath.size() -
                                   std::min(entry.dllPath.size(), installed.size())),
              installed);
    EXPECT_NE(GetFileAttributesA(entry.dllPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(entry.ordinal, 2u);
    EXPECT_TRUE(entry.provider.empty());
}

// The rules editor finds the rule action among the client's custom actions: the installed module,
// entry point 1.
TEST_F(StandInClientTest, TheSetupRegisteredTheRuleActionAsACustomActionWithEntryPointOne) {
    ASSERT_TRUE(client.RuleActionEntry()) << client.RegisteredRuleActionValue();
    ASSERT_TRUE(client.Entry()) << client.RegisteredValue();
    EXPECT_EQ(client.RuleActionEntry()->dllPath, client.Entry()->dllPath);
    EXPECT_EQ(client.RuleActionEntry()->ordinal, 1u);
    LPCUSTOMACTION action = client.CreateRuleAction();
    ASSERT_NE(action, nullptr);
    char name[256] = "";
    EXPECT_EQ(action->GetDisplayName(0, 0, name, sizeof name), S_OK);
    EXPECT_STREQ(name, kFilvexRuleActionName);
    action->Release();
}

// The host creates the extension only in the contexts its map names; the module, asked in
// every context, takes part in exactly those.
TEST_F(StandInClientTest, TheRegisteredContextMapNamesExactlyTheContextsTheModuleTakesPartIn) {
    ASSERT_TRUE(client.Entry()) << client.RegisteredValue();
    EXPECT_EQ(client.Entry()->contextMap.size(), static_cast<size_t>(EECONTEXT_TASK));
    for (ULONG context = EECONTEXT_SESSION; context <= EECONTEXT_TASK; ++context) {
        SCOPED_TRACE("context " + std::to_string(context));
        LPEXCHEXT extension = client.CreateExtension();
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(extension->Install(&client.Callbacks(), context, 0) == S_OK,
                  client.Entry()->TakesPartIn(context));
        extension->Release();
    }
}

// The host asks only for the interfaces the map names: the commands and the message events,
// which the module implements.
TEST_F(StandInClientTest, TheRegisteredInterfaceMapNamesTheInterfacesTheModuleImplements) {
    ASSERT_TRUE(client.Entry()) << client.RegisteredValue();
    const ExtensionEntry& entry = *client.Entry();
    EXPECT_EQ(entry.interfaceMap.size(), 7u);
    LPEXCHEXT extension = client.CreateExtension();
    ASSERT_NE(extension, nullptr);
    const struct {
        ExtensionInterface which;
        const IID* id;
    } implemented[] = {{ExtensionInterface::Commands, &IID_IExchExtCommands},
                       {ExtensionInterface::MessageEvents, &IID_IExchExtMessageEvents}};
    for (const auto& known : implemented) {
        IUnknown* facet = nullptr;
        EXPECT_EQ(extension->QueryInterface(*known.id, reinterpret_cast<void**>(&facet)), S_OK);
        if (facet != nullptr) {
            facet->Release();
        }
        EXPECT_TRUE(entry.Implements(known.which)) << static_cast<int>(known.which);
    }
    for (ExtensionInterface other :
         {ExtensionInterface::UserEvents, ExtensionInterface::SessionEvents,
          ExtensionInterface::AttachedFileEvents, ExtensionInterface::PropertySheets,
          ExtensionInterface::AdvancedCriteria}) {
        EXPECT_FALSE(entry.Implements(other)) << static_cast<int>(other);
    }
    extension->Release();
}

TEST_F(StandInClientTest, TheModuleTakesPartInTheClientsWindowsAndNoOtherContext) {
    struct Case {
        ULONG context;
        HRESULT install;
        UINT commandsTaken;
    } cases[] = {
        {EECONTEXT_SESSION, S_FALSE, 0},           {EECONTEXT_VIEWER, S_OK, 5},
        {EECONTEXT_REMOTEVIEWER, S_FALSE, 0},      {EECONTEXT_SEARCHVIEWER, S_OK, 5},
        {EECONTEXT_ADDRBOOK, S_FALSE, 0},          {EECONTEXT_SENDNOTEMESSAGE, S_OK, 0},
        {EECONTEXT_READNOTEMESSAGE, S_OK, 3},      {EECONTEXT_SENDPOSTMESSAGE, S_FALSE, 0},
        {EECONTEXT_READPOSTMESSAGE, S_OK, 3},      {EECONTEXT_READREPORTMESSAGE, S_FALSE, 0},
        {EECONTEXT_SENDRESENDMESSAGE, S_FALSE, 0}, {EECONTEXT_PROPERTYSHEETS, S_FALSE, 0},
        {EECONTEXT_ADVANCEDCRITERIA, S_FALSE, 0},  {EECONTEXT_TASK, S_FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("context " + std::to_string(c.context));
        Client fresh;
        Installed installed = fresh.Install(c.context);
        EXPECT_EQ(installed.created, c.install == S_OK);
        EXPECT_EQ(installed.install, c.install);
        EXPECT_EQ(installed.nextCommand - kFirstExtensionCommand, c.commandsTaken);
        if (installed.commands != nullptr) {
            installed.commands->Release();
        }
    }
}

TEST_F(StandInClientTest, EachWindowGetsTheSubmenuOfItsContextFromTheStringTable) {
    using namespace resource_ids;
    struct Case {
        const char* name;
        ULONG context;
        std::vector<UINT> items;
    } cases[] = {
        {"viewer",
         EECONTEXT_VIEWER,
         {kSaveMenuItem, kDisplayLinksMenuItem, kReattachMenuItem, kBatchUpdateMenuItem,
          kAboutMenuItem}},
        {"read note",
         EECONTEXT_READNOTEMESSAGE,
         {kSaveMenuItem, kDisplayLinksMenuItem, kAboutMenuItem}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client fresh;
        Installed installed = fresh.Install(c.context);
        ASSERT_NE(installed.commands, nullptr);
        HMENU file = fresh.FileMenu();
        const int count = GetMenuItemCount(file);
        // The client's two items, a separator and the submenu.
        ASSERT_EQ(count, 4);
        EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
        EXPECT_EQ(MenuText(file, 3), Text(kProductCaption));
        HMENU submenu = GetSubMenu(file, 3);
        ASSERT_NE(submenu, nullptr);
        ASSERT_EQ(GetMenuItemCount(submenu), static_cast<int>(c.items.size()));
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(MenuText(submenu, static_cast<int>(i)), Text(c.items[i]));
            EXPECT_EQ(GetMenuItemID(submenu, static_cast<int>(i)), kFirstExtensionCommand + i);
        }
        installed.commands->Release();
    }
}

TEST_F(StandInClientTest, TheSaveButtonShowsTheModulesBitmapAndItsTextsFromTheStringTable) {
    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    const UINT save = kFirstExtensionCommand;
    // One button reserved after the client's own, and added by the client.
    EXPECT_EQ(installed.toolbar.itbbBase, kClientButtons + 1);
    ASSERT_EQ(SendMessageA(client.Toolbar(), TB_BUTTONCOUNT, 0, 0), kClientButtons + 1);
    TBBUTTON button{};
    ASSERT_TRUE(SendMessageA(client.Toolbar(), TB_GETBUTTON, kClientButtons,
                             reinterpret_cast<LPARAM>(&button)));
    EXPECT_EQ(button.idCommand, static_cast<int>(save));
    EXPECT_EQ(button.fsState & TBSTATE_ENABLED, TBSTATE_ENABLED);
    // The standard images come first; the module's image follows them.
    EXPECT_GT(button.iBitmap, 0);

    // The image is the module's bitmap 102: one 16 by 16 picture in 16 colours.
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(
        client.Module(), MAKEINTRESOURCEA(resource_ids::kToolbarBitmap), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    BITMAP shape{};
    ASSERT_TRUE(GetObjectA(bitmap, sizeof shape, &shape));
    EXPECT_EQ(shape.bmWidth, 16);
    EXPECT_EQ(shape.bmHeight, 16);
    DeleteObject(bitmap);

    char text[256] = "";
    EXPECT_EQ(installed.commands->QueryHelpText(save, EECQHT_TOOLTIP, text, sizeof text), S_OK);
    EXPECT_EQ(std::string(text), Text(resource_ids::kSaveButtonTip));
    EXPECT_EQ(installed.commands->QueryHelpText(save, EECQHT_STATUS, text, sizeof text), S_OK);
    EXPECT_EQ(std::string(text), Text(resource_ids::kSaveStatusText));
    // The About command has no help text of its own.
    EXPECT_EQ(installed.commands->QueryHelpText(save + 4, EECQHT_TOOLTIP, text, sizeof text),
              S_FALSE);
    installed.commands->Release();
}

TEST_F(StandInClientTest, AboutNamesTheProductAndItsVersion) {
    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    std::string text;
    HWND owner = nullptr;
    StandInUser user;
    user.Expect(Text(resource_ids::kAboutCaption), [&](HWND box) {
        text = ControlText(box, kMessageBoxText);
        owner = GetWindow(box, GW_OWNER);
        Press(box, IDOK);
    });
    RunCommand(installed, kFirstExtensionCommand + 4, user);
    // A message box shows its lines parted by "\r\n".
    std::erase(text, '\r');
    EXPECT_EQ(text.substr(0, text.find('\n')), "Filvex 4.3.3.128");
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Thank you for using Filvex.");
    EXPECT_EQ(owner, client.MainWindow());
    installed.commands->Release();
}

TEST_F(StandInClientTest, TheSaveDialogAnsweredStoresItsOptionsUnderTheUsersKey) {
    TempFolder target("filvex-save-dialog");
    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    const char* screenshots = std::getenv("FILVEX_SCREENSHOTS");
    bool captured = false;
    StandInUser user;
    user.Expect(kSaveDialogCaption, [&](HWND dialog) {
        // The options section opens folded the first time.
        if (ControlText(dialog, sa::kToggleOptions) == Text(resource_ids::kOptionsExpand)) {
            Toggle(dialog, sa::kToggleOptions);
        }
        SetControlText(dialog, sa::kTargetFolder, target.Path());
        Toggle(dialog, sa::kAppendSenderName);
        Toggle(dialog, sa::kAppendReceivedDate);
        Toggle(dialog, sa::kReceivedDateButton);
        if (screenshots != nullptr) {
            RedrawWindow(dialog, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            Sleep(300);
            captured = SaveScreenshot(dialog, std::string(screenshots) + "\\dialog-208.bmp");
        }
        Press(dialog, sa::kSaveNow);
    });
    RunCommand(installed, kFirstExtensionCommand, user);
    if (screenshots != nullptr) {
        EXPECT_TRUE(captured);
    }
    EXPECT_EQ(StoredText(registry_names::kTargetFolder).rfind(target.Path(), 0), 0u)
        << StoredText(registry_names::kTargetFolder);
    EXPECT_EQ(StoredNumber(registry_names::kAppendSenderName), 1);
    EXPECT_EQ(StoredNumber(registry_names::kAppendReceivedDate), 1);
    EXPECT_EQ(StoredNumber(registry_names::kAppendSubject), 0);
    EXPECT_EQ(StoredNumber(registry_names::kSubfolderMode), kReceivedDateSubfolder);
    installed.commands->Release();
}

TEST_F(StandInClientTest, TheSaveDialogCancelledStoresNothing) {
    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    StandInUser user;
    user.Expect(kSaveDialogCaption, [&](HWND dialog) {
        Toggle(dialog, sa::kAppendSenderName);
        Press(dialog, sa::kCancel);
    });
    RunCommand(installed, kFirstExtensionCommand, user);
    EXPECT_FALSE(OptionsKeyExists());
    installed.commands->Release();
}

TEST_F(StandInClientTest, TheRuleActionFromOrdinalOneConfiguresItsTextWithoutTheRegistry) {
    TempFolder target("filvex-rule");
    LPCUSTOMACTION action = client.CreateRuleAction();
    ASSERT_NE(action, nullptr);
    char optionText[1024] = "";
    char displayName[256] = "";
    std::string button;
    StandInUser user;
    user.Expect(kSaveDialogCaption, [&](HWND dialog) {
        button = ControlText(dialog, sa::kSaveNow);
        SetControlText(dialog, sa::kTargetFolder, target.Path());
        Toggle(dialog, sa::kRemoveAttachments);
        Press(dialog, sa::kSaveNow);
    });
    user.Start();
    const HRESULT configured = action->Configure(&client.Callbacks(), optionText, sizeof optionText,
                                                 displayName, sizeof displayName);
    user.Stop();
    EXPECT_TRUE(user.Missed().empty());
    EXPECT_TRUE(user.Unexpected().empty());
    EXPECT_EQ(configured, S_OK);
    EXPECT_EQ(button, "OK");
    const std::string text = optionText;
    EXPECT_EQ(text.rfind("v: 1|c: saveatt|", 0), 0u) << text;
    EXPECT_NE(text.find("|p: " + target.Path()), std::string::npos) << text;
    EXPECT_STRNE(displayName, "");
    EXPECT_FALSE(OptionsKeyExists());

    // Execute goes as far as the session: a message the session does not have is its answer.
    constexpr ULONG kUnknownEntry = 99;
    ULONG entry = kUnknownEntry;
    EXPECT_EQ(action->Execute(&client.Callbacks(), optionText, sizeof entry,
                              reinterpret_cast<LPENTRYID>(&entry)),
              MAPI_E_NOT_FOUND);
    client.SetSessionAvailable(false);
    EXPECT_TRUE(FAILED(action->Execute(&client.Callbacks(), optionText, sizeof entry,
                                       reinterpret_cast<LPENTRYID>(&entry))));
    action->Release();
}

} // namespace
