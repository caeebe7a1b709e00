// Display Link Info on one message: one line per link, then the Link Info dialog with the
// message's subject. Nothing is changed. A link's line is its display name, " -> " and its path,
// shown as they are: control characters written out (and ">" in the display name, so that the
// first " -> " of a line always ends the name), a display name past its room cut visibly, and
// the path always whole.
#pragma once

#include "links/link_action.h"
#include "links/link_attachment.h"

#include <cstddef>
#include <string>

constexpr std::size_t kLinkTextCapacity = 8000;
// The longest display name shown whole: the longest this module writes.
constexpr std::size_t kShownDisplayNameLimit = kDisplayNameCapacity - 1;

class DisplayLinksAction final : public LinkAction {
  public:
    using LinkAction::LinkAction;

    HRESULT ProcessAttachment(LONG method, LONG number) override;
    // Shows the dialog; "Stop" answers MAPI_E_CANCEL, which ends the walk.
    HRESULT Finish() override;

    // Whole lines within 7,999 characters (the first line always whole); a cut list ends in a
    // line of its own with the cut mark.
    std::string linkText;

  private:
    bool cut = false;
};
