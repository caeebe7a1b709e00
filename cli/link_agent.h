// The user at the terminal for the link commands: boxes are shown on standard error and
// answered there, or by --yes/--no; a missing file is browsed for below --search, each file
// found offered once; the Update Links dialog is filled from --old and --new; the text of each
// completion box and of Link Info is kept and printed by the run.
#pragma once

#include "cli/link_request.h"
#include "platform/embedded/ui/user_agent.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

// One Link Info dialog as it was shown.
struct ShownLinks {
    std::string subject;
    std::string text;
};

class LinkAgent final : public embedded::UserAgent {
  public:
    LinkAgent(const LinkRequest& request, bool interactive);

    int AnswerMessageBox(const embedded::MessageBoxRequest& box) override;
    void WorkDialog(embedded::DialogView& dialog) override;
    std::optional<std::string> AnswerFileDialog(const embedded::FileDialogRequest& dialog) override;
    std::optional<std::string>
    AnswerFolderBrowser(const embedded::FolderBrowserRequest& browser) override;
    bool InterceptLaunch(const embedded::LaunchRequest& launch) override;
    bool IsKeyDown(int key) override;
    void ReportRefusal(const std::string& why) override;

    // A box whose text starts with `head` tells a failure of the run (a message not saved).
    void CountFailuresStartingWith(std::string head) { failureHead = std::move(head); }
    int FailuresTold() const { return failuresTold; }
    const std::vector<std::string>& Completions() const { return completions; }
    const std::vector<ShownLinks>& LinkInfo() const { return linkInfo; }
    // Whether the Update Links dialog ended with OK.
    bool UpdateConfirmed() const { return updateConfirmed; }
    // The texts the Update Links dialog was given, in the form the links hold.
    static std::string LinkText(const std::string& given);

  private:
    std::optional<std::string> AskLine(const std::string& prompt);
    // The first file of that name below --search, in path order, that was not offered yet and
    // whose path fits `capacity` characters with its terminator.
    std::optional<std::string> NextCandidate(const std::string& name, std::size_t capacity);

    const LinkRequest& request;
    bool interactive;
    // The question after a browse that found nothing: answered No, so that an unattended run
    // does not browse for the same file for ever.
    std::string questionAfterFailedBrowse;
    std::string lastQuestion;
    // The files below --search by name, each name's in path order, from the first browse on.
    std::optional<std::map<std::string, std::vector<std::string>>> filesBelowSearch;
    // The files --search found, offered or passed over: none is offered twice.
    std::set<std::string> offered;
    std::vector<std::string> completions;
    std::vector<ShownLinks> linkInfo;
    bool updateConfirmed = false;
    std::string failureHead;
    int failuresTold = 0;
};

} // namespace cli
