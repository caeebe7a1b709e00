#include "tests/windows/client/stand_in_client.h"

#include "platform/mapi_functions.h"
#include "platform/ole_storage.h"
#include "tests/windows/client/shell_requests.h"
#include "tests/windows/client/wine_quirks.h"

#include <commctrl.h>

#include <cstring>
#include <string>

namespace stand_in {
namespace {

constexpr char kWindowTitle[] = "Stand-in mail client";
// The client's own buttons and commands, other than the anchor of the extensions' menu.
constexpr UINT kNewMessageCommand = 100;
constexpr UINT kReplyCommand = 101;
// The message flag of a message that was never sent (MSGFLAG_UNSENT).
constexpr ULONG kUnsentMessage = 0x8;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(),
                                     static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

// The session's interface id; mingw-w64's uuid library does not define it.
constexpr IID kSessionInterface = {
    0x00020300, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A 32-bit client: the caller's data of a message on storage holds a pointer.
static_assert(sizeof(ULONG) == sizeof(IStorage*), "the caller's data holds the storage");

// The storages of messages that are still open, all sessions together.
LONG openMessageStorages = 0;

ULONG CallerDataOf(IStorage* storage) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(storage));
}

// Called once the message on the storage is released for the last time.
void STDAPICALLTYPE ReleaseStorage(ULONG callerData, LPMESSAGE) {
    reinterpret_cast<IStorage*>(static_cast<ULONG_PTR>(callerData))->Release();
    InterlockedDecrement(&openMessageStorages);
}

// Every method of the session that the module does not call fails as unsupported.
struct UnsupportedSession : IMAPISession {
    MAPI_IMAPISESSION_METHODS({ return MAPI_E_NO_SUPPORT; })
};

class MessageSession final : public UnsupportedSession {
  public:
    explicit MessageSession(std::vector<std::string> files) : files_(std::move(files)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kSessionInterface)) {
            *ppvObject = static_cast<IMAPISession*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG count = InterlockedDecrement(&references_);
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID, ULONG,
                                        ULONG* lpulObjType, LPUNKNOWN* lppUnk) override {
        if (lppUnk == nullptr || lpulObjType == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppUnk = nullptr;
        ULONG index = 0;
        if (lpEntryID == nullptr || cbEntryID != sizeof index) {
            return MAPI_E_INVALID_ENTRYID;
        }
        std::memcpy(&index, lpEntryID, sizeof index);
        if (index >= files_.size()) {
            return MAPI_E_NOT_FOUND;
        }
        if (messageSession_ == nullptr) {
            HRESULT hr = OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &messageSession_);
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Transacted, as a client opens its message files: the message commits the storage at
        // SaveChanges, and a message let go unsaved leaves the file as it was.
        IStorage* storage = nullptr;
        HRESULT hr = StgOpenStorage(Wide(files_[index]).c_str(), nullptr,
                                    STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                    nullptr, 0, &storage);
        if (FAILED(hr)) {
            return hr;
        }
        // The client keeps its reference until the message is gone, and hears of that through
        // the release callback, its storage as the caller's data.
        LPMESSAGE message = nullptr;
        hr = OpenIMsgOnIStg(messageSession_, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                            MAPIGetDefaultMalloc(), nullptr, storage, ReleaseStorage,
                            CallerDataOf(storage), 0, &message);
        if (FAILED(hr)) {
            storage->Release();
            return hr;
        }
        InterlockedIncrement(&openMessageStorages);
        *lpulObjType = MAPI_MESSAGE;
        *lppUnk = message;
        return S_OK;
    }

  private:
    ~MessageSession() {
        if (messageSession_ != nullptr) {
            CloseIMsgSession(messageSession_);
        }
    }

    LONG references_ = 1;
    std::vector<std::string> files_;
    LPMSGSESS messageSession_ = nullptr;
};

} // namespace

LONG OpenMessageStorages() {
    return InterlockedCompareExchange(&openMessageStorages, 0, 0);
}

HRESULT STDMETHODCALLTYPE Callback::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IExchExtCallback)) {
        *ppvObject = static_cast<IExchExtCallback*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Callback::GetVersion(ULONG* lpulVersion, ULONG) {
    if (lpulVersion == nullptr) {
        return E_INVALIDARG;
    }
    // A client of the 32-bit era, build 1.
    *lpulVersion = 0x01000001;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetWindow(HWND* lphwnd) {
    *lphwnd = client_.MainWindow();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetMenu(HMENU* lphmenu) {
    *lphmenu = client_.MenuBar();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetToolbar(ULONG tbid, HWND* lphwndTb) {
    if (tbid != EETBID_STANDARD) {
        *lphwndTb = nullptr;
        return MAPI_E_NOT_FOUND;
    }
    *lphwndTb = client_.Toolbar();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetSession(LPMAPISESSION* lppses, LPADRBOOK* lppab) {
    if (lppab != nullptr) {
        *lppab = nullptr;
    }
    if (lppses == nullptr) {
        return E_INVALIDARG;
    }
    *lppses = client_.NewSession();
    return *lppses != nullptr ? S_OK : MAPI_E_NOT_INITIALIZED;
}

HRESULT STDMETHODCALLTYPE Callback::GetObject(LPMDB* lppmdb, LPMAPIPROP* lppmp) {
    if (lppmdb != nullptr) {
        *lppmdb = nullptr;
    }
    if (lppmp != nullptr) {
        *lppmp = nullptr;
    }
    // Only a compose window has a current object: the message being written.
    if (!client_.Composing()) {
        return MAPI_E_NO_SUPPORT;
    }
    if (lppmp == nullptr) {
        return E_INVALIDARG;
    }
    client_.ComposedMessage()->AddRef();
    *lppmp = client_.ComposedMessage();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetSelectionCount(ULONG* lpceid) {
    *lpceid = client_.Composing() ? 1 : static_cast<ULONG>(client_.Selection().size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetSelectionItem(ULONG ieid, ULONG* lpcbEid, LPENTRYID* lppeid,
                                                     ULONG* lpulType, LPSTR lpszMsgClass,
                                                     ULONG cbMsgClass, ULONG* lpulMsgFlags, ULONG) {
    if (client_.Composing()) {
        // The message being written was never saved: it has no entry id.
        if (ieid != 0) {
            return MAPI_E_NOT_FOUND;
        }
        *lpcbEid = 0;
        *lppeid = nullptr;
        if (lpulType != nullptr) {
            *lpulType = MAPI_MESSAGE;
        }
        if (lpszMsgClass != nullptr && cbMsgClass > 0) {
            lstrcpynA(lpszMsgClass, "IPM.Note", static_cast<int>(cbMsgClass));
        }
        if (lpulMsgFlags != nullptr) {
            *lpulMsgFlags = kUnsentMessage;
        }
        return S_OK;
    }
    if (ieid >= client_.Selection().size()) {
        return MAPI_E_NOT_FOUND;
    }
    void* entry = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof ieid, &entry))) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(entry, &ieid, sizeof ieid);
    *lpcbEid = sizeof ieid;
    *lppeid = static_cast<LPENTRYID>(entry);
    if (lpulType != nullptr) {
        *lpulType = MAPI_MESSAGE;
    }
    if (lpszMsgClass != nullptr && cbMsgClass > 0) {
        lstrcpynA(lpszMsgClass, "IPM.Note", static_cast<int>(cbMsgClass));
    }
    if (lpulMsgFlags != nullptr) {
        *lpulMsgFlags = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::GetMenuPos(ULONG cmdid, HMENU* lphmenu, ULONG* lpmposMin,
                                               ULONG* lpmposMax, ULONG) {
    if (cmdid != kAnchorCommand) {
        return MAPI_E_NOT_FOUND;
    }
    HMENU menu = client_.FileMenu();
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (GetMenuItemID(menu, i) == cmdid) {
            *lphmenu = menu;
            if (lpmposMin != nullptr) {
                *lpmposMin = static_cast<ULONG>(i);
            }
            if (lpmposMax != nullptr) {
                *lpmposMax = static_cast<ULONG>(i);
            }
            return S_OK;
        }
    }
    return MAPI_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE Callback::GetSharedExtsDir(LPSTR, ULONG, ULONG) {
    return MAPI_E_NO_SUPPORT;
}
HRESULT STDMETHODCALLTYPE Callback::GetRecipients(LPADRLIST*) {
    return MAPI_E_NO_SUPPORT;
}
HRESULT STDMETHODCALLTYPE Callback::SetRecipients(LPADRLIST) {
    return MAPI_E_NO_SUPPORT;
}
HRESULT STDMETHODCALLTYPE Callback::GetNewMessageSite(ULONG, LPMAPIFOLDER, IUnknown*, LPMESSAGE*,
                                                      IUnknown**, IUnknown**, ULONG) {
    return MAPI_E_NO_SUPPORT;
}
HRESULT STDMETHODCALLTYPE Callback::RegisterModeless(IUnknown*, IUnknown**) {
    return MAPI_E_NO_SUPPORT;
}
HRESULT STDMETHODCALLTYPE Callback::ChooseFolder(LPMDB*, LPMAPIFOLDER*, LPVOID) {
    return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE Callback::Reserved() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::QueryOwnerWindow(HWND* lphwnd) {
    *lphwnd = client_.MainWindow();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Callback::QuerySession(LPMAPISESSION* lppses) {
    return GetSession(lppses, nullptr);
}

Client::Client(const char* extensionTag) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClientMainWindowClass;
    RegisterClassA(&windowClass);

    menuBar_ = CreateMenu();
    fileMenu_ = CreatePopupMenu();
    AppendMenuA(fileMenu_, MF_STRING, kNewMessageCommand, "&New Message");
    AppendMenuA(fileMenu_, MF_STRING, kAnchorCommand, "E&xit");
    AppendMenuA(menuBar_, MF_POPUP, reinterpret_cast<UINT_PTR>(fileMenu_), "&File");
    window_ = CreateWindowExA(0, kClientMainWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, 40, 40,
                              640, 400, nullptr, menuBar_, GetModuleHandleA(nullptr), nullptr);
    toolbar_ =
        CreateWindowExA(0, TOOLBARCLASSNAMEA, nullptr, WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 0,
                        0, 0, 0, window_, nullptr, GetModuleHandleA(nullptr), nullptr);
    SendMessageA(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The client's own buttons, from the common control's standard images.
    TBADDBITMAP standard{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
    SendMessageA(toolbar_, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&standard));
    TBBUTTON own[kClientButtons] = {
        {STD_FILENEW,
         static_cast<int>(kNewMessageCommand),
         TBSTATE_ENABLED,
         TBSTYLE_BUTTON,
         {},
         0,
         -1},
        {STD_UNDO, static_cast<int>(kReplyCommand), TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
    };
    SendMessageA(toolbar_, TB_ADDBUTTONSA, kClientButtons, reinterpret_cast<LPARAM>(own));
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (std::optional<std::string> value = RegisteredExtensionValue(extensionTag)) {
        registeredValue_ = *value;
        entry_ = ParseExtensionEntry(registeredValue_);
    }
    if (entry_) {
        module_ = LoadLibraryA(entry_->dllPath.c_str());
    }
    if (module_ != nullptr && WineMapi32Loaded()) {
        MendWineSzFindLastCh(module_);
    }
    if (module_ != nullptr) {
        WatchShellRequests(module_);
    }
    if (std::optional<std::string> value = RegisteredCustomActionValue(kFilvexRuleActionName)) {
        ruleActionValue_ = *value;
        ruleActionEntry_ = ParseExtensionEntry(ruleActionValue_);
    }
}

Client::~Client() {
    EndCompose();
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    if (ruleActionModule_ != nullptr) {
        FreeLibrary(ruleActionModule_);
    }
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

LPEXCHEXT Client::CreateExtension() const {
    if (module_ == nullptr || !entry_) {
        return nullptr;
    }
    auto entry = reinterpret_cast<LPFNEXCHEXTENTRY>(reinterpret_cast<void*>(
        GetProcAddress(module_, MAKEINTRESOURCEA(static_cast<WORD>(entry_->ordinal)))));
    return entry != nullptr ? entry() : nullptr;
}

LPCUSTOMACTION Client::CreateRuleAction() {
    if (!ruleActionEntry_) {
        return nullptr;
    }
    if (ruleActionModule_ == nullptr) {
        ruleActionModule_ = LoadLibraryA(ruleActionEntry_->dllPath.c_str());
    }
    if (ruleActionModule_ == nullptr) {
        return nullptr;
    }
    auto entry = reinterpret_cast<LPFNCUSTOMACTIONENTRY>(reinterpret_cast<void*>(GetProcAddress(
        ruleActionModule_, MAKEINTRESOURCEA(static_cast<WORD>(ruleActionEntry_->ordinal)))));
    return entry != nullptr ? entry() : nullptr;
}

Installed Client::Install(ULONG context) {
    Installed installed;
    if (entry_ && !entry_->TakesPartIn(context)) {
        installed.install = S_FALSE;
        return installed;
    }
    LPEXCHEXT extension = CreateExtension();
    if (extension == nullptr) {
        return installed;
    }
    installed.created = true;
    installed.install = extension->Install(&callback_, context, 0);
    if (installed.install == S_OK && entry_->Implements(ExtensionInterface::Commands) &&
        SUCCEEDED(extension->QueryInterface(IID_IExchExtCommands,
                                            reinterpret_cast<void**>(&installed.commands)))) {
        installed.toolbar = {toolbar_, EETBID_STANDARD, 0, kClientButtons};
        installed.commands->InstallCommands(&callback_, window_, menuBar_, &installed.nextCommand,
                                            &installed.toolbar, 1, 0);
        // The client then asks for each button the extension reserved and adds it.
        for (UINT index = kClientButtons; index < installed.toolbar.itbbBase; ++index) {
            TBBUTTON button{};
            char text[256] = "";
            if (installed.commands->QueryButtonInfo(EETBID_STANDARD, index, &button, text,
                                                    sizeof text, 0) == S_OK) {
                SendMessageA(toolbar_, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
            }
        }
        DrawMenuBar(window_);
    }
    if (installed.install == S_OK && entry_->Implements(ExtensionInterface::MessageEvents)) {
        extension->QueryInterface(IID_IExchExtMessageEvents,
                                  reinterpret_cast<void**>(&installed.messageEvents));
    }
    extension->Release();
    return installed;
}

void Client::Select(std::vector<std::string> messageFiles) {
    selection_ = std::move(messageFiles);
}

LPMAPISESSION Client::NewSession() {
    if (!sessionAvailable_) {
        return nullptr;
    }
    return new MessageSession(selection_);
}

bool Client::Compose(const std::string& messageFile) {
    EndCompose();
    composeSession_ = new MessageSession({messageFile});
    ULONG index = 0;
    ULONG type = 0;
    IUnknown* opened = nullptr;
    if (FAILED(composeSession_->OpenEntry(sizeof index, reinterpret_cast<LPENTRYID>(&index),
                                          nullptr, MAPI_BEST_ACCESS, &type, &opened))) {
        EndCompose();
        return false;
    }
    composed_ = static_cast<LPMESSAGE>(opened);
    return true;
}

void Client::EndCompose() {
    if (composed_ != nullptr) {
        composed_->Release();
        composed_ = nullptr;
    }
    if (composeSession_ != nullptr) {
        composeSession_->Release();
        composeSession_ = nullptr;
    }
}

} // namespace stand_in
