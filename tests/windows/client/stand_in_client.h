// A stand-in for the mail client on Windows, for the module's tests: it finds the module as the
// client does, from the extension's value in the registry (client/extension_registration.h),
// loads the DLL that value names with LoadLibrary, creates the extension object through the
// ordinal it names (and the rule action from the custom action's value the setup wrote) and
// installs it only in the contexts its context map names, asking only for the interfaces its
// interface map names. It offers them what the client offers: a main window with a real menu bar
// and a standard toolbar, a MAPI session, a selection of messages, which are .msg files opened
// through OpenIMsgOnIStg over ole32's structured storage, and a compose window on one such message.
#pragma once

#include "platform/exchange_extension.h"
#include "platform/rule_action.h"
#include "tests/windows/client/extension_registration.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace stand_in {

// The client's own command whose menu the module's submenu is appended to (File > Exit here).
constexpr UINT kAnchorCommand = 136;
// The client's first command id handed to an extension's InstallCommands.
constexpr UINT kFirstExtensionCommand = 1000;
// Buttons the client's standard toolbar has before any extension adds its own.
constexpr UINT kClientButtons = 2;

class Client;

// The storages of the selection's messages that the client still holds: each goes when its
// message is released for the last time.
LONG OpenMessageStorages();

// The client's side of the extension interfaces: what an extension asks of its window.
class Callback final : public IExchExtCallback, public ICustomActionCallback {
  public:
    explicit Callback(Client& client) : client_(client) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetVersion(ULONG* lpulVersion, ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* lphwnd) override;
    HRESULT STDMETHODCALLTYPE GetMenu(HMENU* lphmenu) override;
    HRESULT STDMETHODCALLTYPE GetToolbar(ULONG tbid, HWND* lphwndTb) override;
    HRESULT STDMETHODCALLTYPE GetSession(LPMAPISESSION* lppses, LPADRBOOK* lppab) override;
    HRESULT STDMETHODCALLTYPE GetObject(LPMDB* lppmdb, LPMAPIPROP* lppmp) override;
    HRESULT STDMETHODCALLTYPE GetSelectionCount(ULONG* lpceid) override;
    HRESULT STDMETHODCALLTYPE GetSelectionItem(ULONG ieid, ULONG* lpcbEid, LPENTRYID* lppeid,
                                               ULONG* lpulType, LPSTR lpszMsgClass,
                                               ULONG cbMsgClass, ULONG* lpulMsgFlags,
                                               ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetMenuPos(ULONG cmdid, HMENU* lphmenu, ULONG* lpmposMin,
                                         ULONG* lpmposMax, ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetSharedExtsDir(LPSTR lpszDir, ULONG cchDir, ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetRecipients(LPADRLIST* lppal) override;
    HRESULT STDMETHODCALLTYPE SetRecipients(LPADRLIST lpal) override;
    HRESULT STDMETHODCALLTYPE GetNewMessageSite(ULONG fComposeInFolder, LPMAPIFOLDER pfldFocus,
                                                IUnknown* ppermsg, LPMESSAGE* ppmsg,
                                                IUnknown** ppfrmmgr, IUnknown** ppviewctx,
                                                ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE RegisterModeless(IUnknown* peem, IUnknown** ppeemcb) override;
    HRESULT STDMETHODCALLTYPE ChooseFolder(LPMDB* ppmdb, LPMAPIFOLDER* ppfld, LPVOID lpcf) override;

    // The rules' callback.
    HRESULT STDMETHODCALLTYPE Reserved() override;
    HRESULT STDMETHODCALLTYPE QueryOwnerWindow(HWND* lphwnd) override;
    HRESULT STDMETHODCALLTYPE QuerySession(LPMAPISESSION* lppses) override;

  private:
    Client& client_;
};

// One extension object installed the way the client does it, with what the client got back.
struct Installed {
    // Whether the client created the extension at all: not in a context its map leaves out.
    bool created = false;
    // S_FALSE also when the client did not create it: either way it takes no part.
    HRESULT install = E_FAIL;
    LPEXCHEXTCOMMANDS commands = nullptr;
    // The message events, when the interface map names them; the caller releases them.
    LPEXCHEXTMESSAGEEVENTS messageEvents = nullptr;
    UINT nextCommand = kFirstExtensionCommand;
    TBENTRY toolbar{};
};

class Client {
  public:
    // Opens the main window and loads the module that the extension's value registered under
    // `extensionTag` names; Module() is null when there is no such value or it names nothing
    // that loads.
    explicit Client(const char* extensionTag = kFilvexExtensionTag);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    HMODULE Module() const { return module_; }
    // The registered value as read, and its fields when they parse.
    const std::string& RegisteredValue() const { return registeredValue_; }
    const std::optional<ExtensionEntry>& Entry() const { return entry_; }
    HWND MainWindow() const { return window_; }
    HMENU MenuBar() const { return menuBar_; }
    HMENU FileMenu() const { return fileMenu_; }
    HWND Toolbar() const { return toolbar_; }
    Callback& Callbacks() { return callback_; }

    // The registered entry point (2 for the module): a new extension object, or null. The
    // context map is not asked here.
    LPEXCHEXT CreateExtension() const;
    // The rule action's registered value as read, and its fields when they parse.
    const std::string& RegisteredRuleActionValue() const { return ruleActionValue_; }
    const std::optional<ExtensionEntry>& RuleActionEntry() const { return ruleActionEntry_; }
    // A new rule action from the module and entry point its registered value names, as the
    // rules editor makes it; null when there is no such value or it names nothing that loads.
    LPCUSTOMACTION CreateRuleAction();

    // In a context the registered map names: creates an extension, installs it in the context
    // and, when it takes part and the interface map names the commands, installs its commands
    // into the menu and the standard toolbar, and adds its buttons as the client does.
    // The caller releases `commands`.
    Installed Install(ULONG context);

    // The session fails when the client has none to give (as before a profile is open).
    void SetSessionAvailable(bool available) { sessionAvailable_ = available; }
    bool SessionAvailable() const { return sessionAvailable_; }
    // The selected messages, as .msg files.
    void Select(std::vector<std::string> messageFiles);
    const std::vector<std::string>& Selection() const { return selection_; }
    // A session over the selection, which opens its messages by their entry ids (indexes into
    // the selection); null when the client has none.
    LPMAPISESSION NewSession();

    // A compose window on the message in the file: the window's one item is that message,
    // which has no entry id and is the window's current object (GetObject) until EndCompose
    // lets it go. Returns whether the message opened.
    bool Compose(const std::string& messageFile);
    void EndCompose();
    bool Composing() const { return composed_ != nullptr; }
    LPMESSAGE ComposedMessage() const { return composed_; }

  private:
    std::string registeredValue_;
    std::optional<ExtensionEntry> entry_;
    HMODULE module_ = nullptr;
    std::string ruleActionValue_;
    std::optional<ExtensionEntry> ruleActionEntry_;
    HMODULE ruleActionModule_ = nullptr;
    HWND window_ = nullptr;
    HMENU menuBar_ = nullptr;
    HMENU fileMenu_ = nullptr;
    HWND toolbar_ = nullptr;
    Callback callback_{*this};
    bool sessionAvailable_ = true;
    std::vector<std::string> selection_;
    LPMAPISESSION composeSession_ = nullptr;
    LPMESSAGE composed_ = nullptr;
};

} // namespace stand_in
