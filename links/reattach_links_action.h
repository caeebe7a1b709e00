// Putting linked files back: each link whose file can be read whole becomes a by-value
// attachment with the file's bytes (an embedded message again, for a link that stands for one)
// and, from the link's record, every property the removed attachment had (a link without a
// record gives the file's name and times), the link goes, and the file is deleted only once the
// message holding its copy was saved.
#pragma once

#include "base/digest_stream.h"
#include "links/link_action.h"
#include "links/link_record.h"

#include <string>
#include <vector>

// Deeper than any real mail: an embedded message nested without end is not followed.
inline constexpr int kDeepestReattachedMessage = 64;

class ReattachLinksAction final : public LinkAction {
  public:
    using LinkAction::LinkAction;

    HRESULT ProcessAttachment(LONG method, LONG number) override;
    // Saves the message, then deletes the queued files, most recently queued first, when the
    // save succeeded and the options ask for it; a failed save is said, and its files stay.
    HRESULT Finish() override;

    // Paths of the files reattached in this pass that may go once the message holds them, in
    // the order they were: the module's own files and the files the user picked for a link.
    std::vector<std::string> filesToDelete;

    // For the check before a send: a link whose file is not the module's own stays a link.
    bool onlyOwnFiles = false;

    // How deep in embedded messages the action's message lies: 0 for a message of the store.
    // Inside an embedded message, Finish leaves the save and the files to the reattach that
    // embeds it.
    int depth = 0;

  private:
    // 0 reattached, 1 skipped (the link stays), negative stops the command.
    HRESULT Reattach(ULONG number);
    // The recorded properties onto the new attachment, which then goes into the message; a file
    // that differs from the one saved is said.
    HRESULT RestoreRecorded(IAttach* attachment, const LinkRecord& record, LPCSTR path,
                            const FileDigest& digest);
    // A link that stands for an embedded message: the ".msg" file's message is embedded again,
    // with the links inside it reattached, and the recorded properties come back onto it.
    // `checked` is the file's handle as OpenLinkedFile opened it.
    HRESULT ReattachEmbedded(LPCSTR path, const LinkRecord& record, HANDLE checked, bool mayDelete);
    // Counts the link as done and queues its file when it may go.
    HRESULT Reattached(LPCSTR path, bool mayDelete);
};
