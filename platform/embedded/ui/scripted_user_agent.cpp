// How the script is followed: each box or dialog takes the next expected interaction only when it
// is of the same kind (and, for a dialog, the same dialog), and anything else is recorded as a
// failure that names what the script expected instead.
#include "platform/embedded/ui/scripted_user_agent.h"

namespace embedded {

// Each Expect call appends to the script queue, which is consumed front first, in the order the
// calls were made.
void ScriptedUserAgent::ExpectMessageBox(int answer) {
    script_.push_back(Expected{Kind::MessageBox, answer, 0, {}, std::nullopt});
}

void ScriptedUserAgent::ExpectDialog(UINT dialogId, DialogScript script) {
    script_.push_back(Expected{Kind::Dialog, 0, dialogId, std::move(script), std::nullopt});
}

void ScriptedUserAgent::ExpectFileDialog(std::optional<std::string> answer) {
    script_.push_back(Expected{Kind::FileDialog, 0, 0, {}, std::move(answer)});
}

void ScriptedUserAgent::ExpectFolderBrowser(std::optional<std::string> answer) {
    script_.push_back(Expected{Kind::FolderBrowser, 0, 0, {}, std::move(answer)});
}

// Holding a key that is already down, or releasing one that is up, changes nothing.
void ScriptedUserAgent::HoldKey(int key, bool down) {
    if (down) {
        keysDown_.insert(key);
    } else {
        keysDown_.erase(key);
    }
}

std::string ScriptedUserAgent::Describe(const Expected& expected) {
    switch (expected.kind) {
    case Kind::MessageBox:
        return "message box answered " + std::to_string(expected.answer);
    case Kind::Dialog:
        return "dialog " + std::to_string(expected.dialogId);
    case Kind::FileDialog:
        return "file dialog answered " + expected.path.value_or("(cancel)");
    case Kind::FolderBrowser:
        return "folder browser answered " + expected.path.value_or("(cancel)");
    }
    return "?";
}

// Entries never consumed, described in script order.
std::vector<std::string> ScriptedUserAgent::Unused() const {
    std::vector<std::string> unused;
    for (const Expected& expected : script_) {
        unused.push_back(Describe(expected));
    }
    return unused;
}

// On a mismatch the front entry is left in place, so a later interaction of the right kind can
// still take it. Only a match pops it.
std::optional<ScriptedUserAgent::Expected> ScriptedUserAgent::Next(Kind kind,
                                                                   const std::string& what) {
    if (script_.empty()) {
        failures_.push_back("unscripted " + what);
        return std::nullopt;
    }
    if (script_.front().kind != kind) {
        failures_.push_back("unscripted " + what + " while the script expects " +
                            Describe(script_.front()));
        return std::nullopt;
    }
    Expected next = std::move(script_.front());
    script_.pop_front();
    return next;
}

// Every box is recorded even when unscripted, and an unscripted box answers 0.
int ScriptedUserAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    messageBoxes_.push_back(box);
    auto expected =
        Next(Kind::MessageBox, "message box \"" + box.text + "\" (caption \"" + box.caption +
                                   "\", type " + std::to_string(box.type) + ")");
    return expected ? expected->answer : 0;
}

void ScriptedUserAgent::WorkDialog(DialogView& dialog) {
    dialogs_.push_back(dialog.DialogId());
    std::string what =
        "dialog " + std::to_string(dialog.DialogId()) + " \"" + dialog.Caption() + "\"";
    // A dialog script entry for another dialog id is neither consumed nor run. The dialog is
    // recorded, a failure is logged and the dialog is left unworked.
    if (!script_.empty() && script_.front().kind == Kind::Dialog &&
        script_.front().dialogId != dialog.DialogId()) {
        failures_.push_back("unscripted " + what + " while the script expects " +
                            Describe(script_.front()));
        return;
    }
    auto expected = Next(Kind::Dialog, what);
    // An entry with an empty script consumes the dialog without any action on it.
    if (expected && expected->script) {
        expected->script(dialog);
    }
}

std::optional<std::string> ScriptedUserAgent::AnswerFileDialog(const FileDialogRequest& dialog) {
    fileDialogs_.push_back(dialog);
    auto expected = Next(Kind::FileDialog, std::string(dialog.save ? "Save As" : "Open") +
                                               " dialog \"" + dialog.title + "\"");
    // An unscripted file dialog answers nothing, which cancels it.
    return expected ? expected->path : std::nullopt;
}

std::optional<std::string>
ScriptedUserAgent::AnswerFolderBrowser(const FolderBrowserRequest& browser) {
    folderBrowsers_.push_back(browser);
    auto expected = Next(Kind::FolderBrowser, "folder browser \"" + browser.title + "\"");
    return expected ? expected->path : std::nullopt;
}

bool ScriptedUserAgent::InterceptLaunch(const LaunchRequest& launch) {
    launches_.push_back(launch);
    // The launch is recorded either way. Answering true means only recorded, so nothing starts
    // unless launches are allowed.
    return !allowLaunches_;
}

bool ScriptedUserAgent::IsKeyDown(int key) {
    return keysDown_.count(key) != 0;
}

void ScriptedUserAgent::ReportRefusal(const std::string& why) {
    failures_.push_back(why);
}

} // namespace embedded
