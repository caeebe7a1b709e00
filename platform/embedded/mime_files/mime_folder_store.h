// A message store over a native folder of MIME mail, as the command-line client opens one:
// ".eml" files, Maildir folders and mbox files, read-only.
#pragma once

#include "platform/embedded/store/message_store.h"

#include <memory>
#include <string>
#include <vector>

namespace embedded {

struct StoreData;

// Whether the native file is MIME mail this store reads: a ".eml" file, a message of a Maildir
// (a file of its cur/ or new/), or an mbox file.
bool IsMimeMailFile(const std::string& nativePath);
// Whether the native folder is a Maildir: it has a "cur" or a "new" folder.
bool IsMaildir(const std::string& nativeFolder);

// A store whose messages are the MIME messages below a native folder: the folder is the top of
// the store (under its root folder); each subfolder is a mail folder named after it, and so is
// each mbox file (named without its ".mbox"), its messages in file order; a Maildir's messages are
// the files of its "cur" and "new" folders, and its Maildir++ subfolders ".Sub.Folder" are the
// mail folders Sub and Sub/Folder below it; the subfolders of mbox file "Name" are in the folder
// "Name.sbd", as Thunderbird keeps them. A message is read when it is opened and let go when no
// message object uses it. The store changes no file: SaveChanges on a message fails with
// MAPI_E_NO_SUPPORT. Entry identifiers depend only on the native folder and the message's place
// below it.
class MimeFolderStore {
  public:
    explicit MimeFolderStore(const std::string& nativeFolder);
    ~MimeFolderStore();
    MimeFolderStore(const MimeFolderStore&) = delete;
    MimeFolderStore& operator=(const MimeFolderStore&) = delete;

    EntryId Root() const;
    EntryId TopOfStore() const;
    // `relative` uses "/"; an empty one is the top. Empty identifiers for paths not found.
    EntryId Folder(const std::string& relative) const;

    struct FoundMessage {
        EntryId id;
        // How a run names it: its file's path below the store's folder, and for a message of an
        // mbox file the mbox file's path, "#" and its number there (from 1).
        std::string name;
        // The ".eml" or mbox file that holds it, below the store's folder.
        std::string file;
    };
    // The messages at `relative` (a path below the store's folder with "/", empty for the top):
    // the message of a ".eml" file, those of an mbox file, or those of a folder: its ".eml" files,
    // its mbox files and, for a Maildir, its own messages; with `recursive`, also those of every
    // folder below it. In the store's order: by path, an mbox file's in file order.
    std::vector<FoundMessage> MessagesAt(const std::string& relative, bool recursive) const;

    IMAPISession* OpenSession();
    IMsgStore* OpenStore();

    // Where a message was found, inside the store.
    struct Listed;

  private:
    std::shared_ptr<StoreData> store;
    std::shared_ptr<std::vector<Listed>> listed;
};

} // namespace embedded
