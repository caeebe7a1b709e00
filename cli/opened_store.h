// The store a `filvex save` opens for the paths it names: the store of ".msg" files, or the store
// of MIME mail (".eml" files, Maildir folders, mbox files) when the paths name MIME mail; one
// run takes one kind.
#pragma once

#include "platform/embedded/msg_files/msg_folder_store.h"
#include "platform/embedded/mime_files/mime_folder_store.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cli {

class OpenedStore {
  public:
    // The store over `storeFolder` with the messages of `paths` selected, in their order; null
    // with `error` set when a path is refused (outside the store folder, no message, or a run
    // that names both kinds).
    static std::unique_ptr<OpenedStore> Open(const std::string& storeFolder,
                                             const std::vector<std::string>& paths, bool recursive,
                                             std::string& error);

    bool IsMime() const { return mime != nullptr; }
    IMAPISession* OpenSession();
    embedded::EntryId TopOfStore() const;
    const std::vector<embedded::EntryId>& Messages() const { return messages; }
    // How the run names each message: its path below the store folder (for a message of an mbox
    // file, the file's path, "#" and its number there).
    const std::vector<std::string>& Names() const { return names; }
    // The native files of the selected messages, whose rewrites are no saved files.
    const std::set<std::string>& MessageFiles() const { return messageFiles; }
    // Why a run that removes attachments is refused before anything is written, or nothing:
    // MIME mail takes a part out only for a stub, which a reattach turns back into the part byte
    // for byte; a removal without links, or with zipped files (which get none), leaves none.
    std::string RemovalRefusal(bool removing, bool linking, bool zipping) const;

  private:
    std::unique_ptr<embedded::MsgFolderStore> msg;
    std::unique_ptr<embedded::MimeFolderStore> mime;
    std::vector<embedded::EntryId> messages;
    std::vector<std::string> names;
    std::set<std::string> messageFiles;
};

} // namespace cli
