// DialogView: what the user (the user agent) sees of a running dialog and does
// in it.
#include "platform/embedded/ui/dialog_controls.h"
#include "platform/embedded/ui/user_agent.h"
#include "platform/embedded/ui/window_table.h"
#include "platform/win32_ui.h"

#include <algorithm>

namespace embedded {

// Every reader starts from LookUpWindow, which answers null for a handle it does not know, so a
// dialog whose window is gone reads as id 0.
UINT DialogView::DialogId() const {
    const Window* record = LookUpWindow(dialog_);
    return record == nullptr ? 0 : record->templateId;
}

std::string DialogView::Caption() const {
    const Window* record = LookUpWindow(dialog_);
    return record == nullptr ? std::string() : record->text;
}

// A dialog whose window record is gone counts as ended. Every action below checks this first, so a
// later dereference of the dialog's record is never null.
bool DialogView::Ended() const {
    const Window* record = LookUpWindow(dialog_);
    return record == nullptr || record->ended;
}

std::vector<int> DialogView::ControlIds() const {
    std::vector<int> ids;
    if (const Window* record = LookUpWindow(dialog_); record != nullptr) {
        for (HWND child : record->children) {
            ids.push_back(LookUpWindow(child)->id);
        }
    }
    return ids;
}

// Unlike the readers below, this only asks and reports nothing to the agent when the control is
// missing.
bool DialogView::HasControl(int id) const {
    const Window* record = LookUpWindow(dialog_);
    return record != nullptr && ChildWithId(*record, id) != nullptr;
}

// Always answers false, so an action can refuse and fail in one statement. Without an agent the
// message is dropped. For example, dialog 101 gives "dialog 101: click: there is no control 7".
bool DialogView::Refuse(const std::string& why) const {
    if (UserAgent* agent = CurrentUserAgent(); agent != nullptr) {
        agent->ReportRefusal("dialog " + std::to_string(DialogId()) + ": " + why);
    }
    return false;
}

// Looks up a child by id and reports a refusal naming the action when there is none, so a read of
// a missing control is recorded as a failure and then answers its empty value.
HWND DialogView::Control(int id, const char* action) const {
    const Window* record = LookUpWindow(dialog_);
    HWND control = record == nullptr ? nullptr : ChildWithId(*record, id);
    if (control == nullptr) {
        Refuse(std::string(action) + ": there is no control " + std::to_string(id));
    }
    return control;
}

std::optional<ControlKind> DialogView::Kind(int id) const {
    const Window* control = LookUpWindow(Control(id, "kind"));
    return control == nullptr ? std::nullopt : std::optional(control->control);
}

// Each reader below goes through Control, so asking after a missing id both reports it and yields
// the neutral value: empty text, unchecked, disabled, hidden, an empty rectangle or no entries.
std::string DialogView::Text(int id) const {
    const Window* control = LookUpWindow(Control(id, "text"));
    return control == nullptr ? std::string() : control->text;
}

bool DialogView::Checked(int id) const {
    const Window* control = LookUpWindow(Control(id, "check state"));
    return control != nullptr && control->check == BST_CHECKED;
}

bool DialogView::Enabled(int id) const {
    const Window* control = LookUpWindow(Control(id, "enabled state"));
    return control != nullptr && control->enabled;
}

bool DialogView::Visible(int id) const {
    return ShowsOnScreen(Control(id, "visibility"));
}

RECT DialogView::Rectangle(int id) const {
    const Window* control = LookUpWindow(Control(id, "rectangle"));
    return control == nullptr ? RECT{} : ScreenRectOf(*control);
}

std::vector<std::string> DialogView::Items(int id) const {
    const Window* control = LookUpWindow(Control(id, "entries"));
    return control == nullptr ? std::vector<std::string>() : control->items;
}

// Only a focused window whose parent is this dialog counts, so focus in another window or on no
// window gives 0.
int DialogView::FocusId() const {
    const Window* focus = LookUpWindow(FocusWindow());
    return focus != nullptr && focus->parent == dialog_ ? focus->id : 0;
}

// Checks run in order: ended, missing, hidden, disabled. A missing control answers false without a
// second report, because Control already refused it.
bool DialogView::Click(int id) {
    if (Ended()) {
        return Refuse("click on " + std::to_string(id) + " after the dialog ended");
    }
    HWND handle = Control(id, "click");
    const Window* control = LookUpWindow(handle);
    if (control == nullptr) {
        return false;
    }
    if (!ShowsOnScreen(handle)) {
        return Refuse("control " + std::to_string(id) + " is hidden and cannot be clicked");
    }
    if (!control->enabled) {
        return Refuse("control " + std::to_string(id) + " is disabled and cannot be clicked");
    }
    ClickControl(handle);
    return true;
}

bool DialogView::Type(int id, const std::string& text) {
    if (Ended()) {
        return Refuse("typing into " + std::to_string(id) + " after the dialog ended");
    }
    HWND handle = Control(id, "typing");
    Window* control = LookUpWindow(handle);
    if (control == nullptr) {
        return false;
    }
    std::string name = "control " + std::to_string(id);
    bool edit = control->control == ControlKind::Edit;
    // The combo-box type bits are masked with CBS_DROPDOWNLIST (3), and only CBS_DROPDOWN (2) has
    // an edit part to type into. A simple box (1) or a drop-down list (3) is refused.
    bool editableCombo = control->control == ControlKind::ComboBox &&
                         (control->style & CBS_DROPDOWNLIST) == CBS_DROPDOWN;
    if (!edit && !editableCombo) {
        return Refuse(name + " takes no typing");
    }
    if (!ShowsOnScreen(handle) || !control->enabled) {
        return Refuse(name + " is hidden or disabled and cannot take typing");
    }
    if (edit && (control->style & ES_READONLY) != 0) {
        return Refuse(name + " is read-only");
    }
    // Typing takes the focus first, so FocusId names this control when the change notification
    // arrives.
    FocusWindow() = handle;
    SetControlText(*control, text);
    // In a combo box, typed text matches no chosen entry, so the selected index is cleared to -1.
    if (!edit) {
        control->selection = -1;
    }
    Notify(*control, edit ? EN_CHANGE : CBN_EDITCHANGE);
    return true;
}

bool DialogView::Choose(int id, const std::string& item) {
    if (Ended()) {
        return Refuse("choice in " + std::to_string(id) + " after the dialog ended");
    }
    HWND handle = Control(id, "choice");
    Window* control = LookUpWindow(handle);
    if (control == nullptr) {
        return false;
    }
    std::string name = "control " + std::to_string(id);
    bool combo = control->control == ControlKind::ComboBox;
    if (!combo && control->control != ControlKind::ListBox) {
        return Refuse(name + " has no entries to choose from");
    }
    if (!ShowsOnScreen(handle) || !control->enabled) {
        return Refuse(name + " is hidden or disabled and offers no choice");
    }
    // The first entry with the exact text wins. With entries {"A","B","B"}, choosing "B" selects
    // index 1.
    auto found = std::find(control->items.begin(), control->items.end(), item);
    if (found == control->items.end()) {
        return Refuse(name + " has no entry \"" + item + "\"");
    }
    FocusWindow() = handle;
    control->selection = static_cast<int>(found - control->items.begin());
    // A combo box always shows the chosen text and notifies. A list box notifies only when its
    // style asks for LBS_NOTIFY.
    if (combo) {
        control->text = item;
        Notify(*control, CBN_SELCHANGE);
    } else if ((control->style & LBS_NOTIFY) != 0) {
        Notify(*control, LBN_SELCHANGE);
    }
    return true;
}

bool DialogView::PressEscape() {
    if (Ended()) {
        return Refuse("Escape after the dialog ended");
    }
    // Ended() was false, so the record exists. Escape is sent as a click on IDCANCEL, passing that
    // button's handle, or null if the dialog has none.
    const Window* record = LookUpWindow(dialog_);
    DialogMessage(dialog_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                  reinterpret_cast<LPARAM>(ChildWithId(*record, IDCANCEL)));
    return true;
}

bool DialogView::CloseBox() {
    if (Ended()) {
        return Refuse("close box after the dialog ended");
    }
    DialogMessage(dialog_, WM_CLOSE, 0, 0);
    return true;
}

bool DialogView::AskForHelp() {
    if (Ended()) {
        return Refuse("help request after the dialog ended");
    }
    // The help request describes whatever window holds the focus, even one outside this dialog.
    // With no known focus window the control id is 0.
    HWND focus = FocusWindow();
    const Window* focused = LookUpWindow(focus);
    HELPINFO help{};
    help.cbSize = sizeof(HELPINFO);
    help.iContextType = HELPINFO_WINDOW;
    help.iCtrlId = focused == nullptr ? 0 : focused->id;
    help.hItemHandle = focus;
    DialogMessage(dialog_, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
    return true;
}

} // namespace embedded
