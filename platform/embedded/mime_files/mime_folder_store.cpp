// A read-only message store over a native folder of MIME mail. The folder tree is listed when the
// store opens (an mbox file read through once for where its messages lie); each message is read
// at its first use and let go when no message object uses it.
#include "platform/embedded/mime_files/mime_folder_store.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/files/native_entries.h"
#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_placement.h"
#include "platform/embedded/mime_files/mime_rewrite.h"
#include "platform/embedded/store/store_data.h"

#include <algorithm>
#include <optional>

namespace embedded {

struct MimeFolderStore::Listed {
    ULONG number = 0;
    std::string name;
    // The ".eml" or mbox file that holds the message, below the store's folder.
    std::string file;
    // The folder whose messages it is when that folder is named: the ".eml" or mbox file's
    // folder, or the Maildir.
    std::string folder;
};

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = text[text.size() - tail.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != tail[i]) {
            return false;
        }
    }
    return true;
}

std::string Join(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// A MIME message in a file of the folder, or in a range of an mbox file.
class MimeFileOfStore final : public MessageFile {
  public:
    explicit MimeFileOfStore(MimeMessageFile file) : file(std::move(file)) {}
    const std::string& Path() const override { return file.nativePath; }
    HRESULT Load(MessageData& data) override {
        // A rewrite of this file that still waits for a barrier is the file now.
        if (PlacementWaiting(file.nativePath)) {
            const HRESULT committed = CommitPlacements();
            if (FAILED(committed)) {
                return committed;
            }
        }
        if (file.mbox) {
            // The identity is the one the file was listed with: its messages lie where they
            // were found only while it is that file.
            return file.index < file.mbox->size()
                       ? ReadMimeMessage(file.nativePath, &(*file.mbox)[file.index], data)
                       : MAPI_E_NOT_FOUND;
        }
        const std::optional<FileIdentity> identity = IdentityOfFile(file.nativePath);
        const HRESULT hr = ReadMimeMessage(file.nativePath, nullptr, data);
        if (SUCCEEDED(hr) && identity) {
            *file.identity = *identity;
        }
        return hr;
    }
    HRESULT Save(MessageData& data) override { return RewriteMimeMessage(file, data); }
    const char* DamagedReason() const override {
        return "the file is damaged or is no MIME message";
    }

  private:
    // The file, which a rewrite of a Maildir message renames, and for a message of an mbox
    // file where the file's messages lie, which a rewrite of one moves.
    MimeMessageFile file;
};

MimeMessageFile FileAt(const std::string& nativePath) {
    MimeMessageFile file;
    file.nativePath = nativePath;
    return file;
}

class Lister {
  public:
    Lister(StoreData& store, std::vector<MimeFolderStore::Listed>& listed)
        : store(store), listed(listed) {}

    // Depth guards against folders nested without end; links to folders are not followed.
    void AddFolder(const std::string& nativeFolder, const std::string& relative, ULONG number,
                   int depth) {
        // What a killed rewrite of a ".eml" file left behind goes before anything is read.
        RemoveStaleReplacements(nativeFolder);
        const std::optional<std::vector<NativeFolderEntry>> entries =
            depth > 64 ? std::nullopt : ListNativeFolder(nativeFolder);
        if (!entries) {
            return;
        }
        const bool maildir = IsMaildir(nativeFolder);
        if (maildir) {
            RemoveStaleMaildirTemporaries(nativeFolder);
            for (const char* messages : {"cur", "new"}) {
                AddMaildirMessages(nativeFolder + "/" + messages, Join(relative, messages),
                                   relative, number);
            }
        }
        // mbox files first, so that the ".sbd" folder of one finds its mail folder.
        std::map<std::string, ULONG> mboxFolders;
        for (const NativeFolderEntry& entry : *entries) {
            const std::string path = nativeFolder + "/" + entry.name;
            const std::string below = Join(relative, entry.name);
            if (entry.folder || entry.name[0] == '.') {
                continue;
            }
            if (EndsWith(entry.name, ".eml")) {
                AddMessage(FileAt(path), number, below, below, relative);
            } else if (!EndsWith(entry.name, ".msg") && LooksLikeMbox(path)) {
                std::string name = entry.name;
                if (EndsWith(name, ".mbox")) {
                    name.resize(name.size() - 5);
                }
                const ULONG folder = MailFolder(number, name, "folder:" + below);
                mboxFolders[entry.name] = folder;
                AddMbox(path, below, relative, folder);
            }
        }
        for (const NativeFolderEntry& entry : *entries) {
            if (!entry.folder) {
                continue;
            }
            const std::string path = nativeFolder + "/" + entry.name;
            const std::string below = Join(relative, entry.name);
            if (maildir && entry.name[0] == '.' && entry.name.size() > 1 && IsMaildir(path)) {
                // Maildir++: ".Sub.Folder" is the folder Folder inside Sub.
                ULONG folder = number;
                std::string walked;
                std::size_t start = 1;
                while (start <= entry.name.size()) {
                    std::size_t dot = entry.name.find('.', start);
                    if (dot == std::string::npos) {
                        dot = entry.name.size();
                    }
                    const std::string name = entry.name.substr(start, dot - start);
                    walked += "." + name;
                    if (!name.empty()) {
                        folder = MailFolder(folder, name, "folder:" + Join(relative, walked));
                    }
                    start = dot + 1;
                }
                AddFolder(path, below, folder, depth + 1);
                continue;
            }
            if (entry.name[0] == '.' ||
                (maildir && (entry.name == "cur" || entry.name == "new" || entry.name == "tmp"))) {
                continue;
            }
            ULONG folder = 0;
            if (EndsWith(entry.name, ".sbd")) {
                const std::string owner = entry.name.substr(0, entry.name.size() - 4);
                auto found = mboxFolders.find(owner);
                folder = found != mboxFolders.end() ? found->second
                                                    : MailFolder(number, owner, "folder:" + below);
            } else {
                folder = MailFolder(number, entry.name, "folder:" + below);
            }
            AddFolder(path, below, folder, depth + 1);
        }
    }

  private:
    // The mail folder `name` in `parent`, made when there is none yet.
    ULONG MailFolder(ULONG parent, const std::string& name, const std::string& key) {
        for (const auto& [number, record] : store.folders) {
            if (record.parent == parent && number != parent &&
                record.Text(PR_DISPLAY_NAME) == name) {
                return number;
            }
        }
        const ULONG number = NumberForPlace(store, key);
        FolderRecord& folder = store.folders[number];
        folder.parent = parent;
        folder.SetText(PR_DISPLAY_NAME, name);
        return number;
    }

    void AddMessage(MimeMessageFile messageFile, ULONG folder, const std::string& name,
                    const std::string& file, const std::string& ownFolder) {
        MessageRecord record;
        record.folder = folder;
        record.file = std::make_shared<MimeFileOfStore>(std::move(messageFile));
        record.loaded = false;
        const ULONG number = NumberForPlace(store, "message:" + name);
        store.messages[number] = std::move(record);
        listed.push_back({number, name, file, ownFolder});
    }

    void AddMaildirMessages(const std::string& nativeFolder, const std::string& relative,
                            const std::string& maildir, ULONG folder) {
        const std::optional<std::vector<NativeFolderEntry>> entries =
            ListNativeFolder(nativeFolder);
        if (!entries) {
            return;
        }
        for (const NativeFolderEntry& entry : *entries) {
            if (!entry.folder && entry.name[0] != '.') {
                const std::string below = Join(relative, entry.name);
                AddMessage(FileAt(nativeFolder + "/" + entry.name), folder, below, below, maildir);
            }
        }
    }

    void AddMbox(const std::string& nativePath, const std::string& relative,
                 const std::string& ownFolder, ULONG folder) {
        const std::optional<FileIdentity> identity = IdentityOfFile(nativePath);
        std::optional<std::vector<MboxMessageRange>> ranges = ListMboxMessages(nativePath);
        if (!ranges || !identity) {
            return;
        }
        // The messages of one file share where they lie and which file it is.
        auto shared = std::make_shared<std::vector<MboxMessageRange>>(std::move(*ranges));
        auto sharedIdentity = std::make_shared<FileIdentity>(*identity);
        for (std::size_t i = 0; i < shared->size(); ++i) {
            MimeMessageFile file = FileAt(nativePath);
            file.identity = sharedIdentity;
            file.mbox = shared;
            file.index = i;
            AddMessage(std::move(file), folder, relative + "#" + std::to_string(i + 1), relative,
                       ownFolder);
        }
    }

    StoreData& store;
    std::vector<MimeFolderStore::Listed>& listed;
};

} // namespace

bool IsMimeMailFile(const std::string& nativePath) {
    if (EndsWith(nativePath, ".eml")) {
        return true;
    }
    if (EndsWith(nativePath, ".msg")) {
        return false;
    }
    // A Maildir message: a file of the folder's cur/ or new/, whatever its name.
    const std::size_t slash = nativePath.rfind('/');
    if (slash != std::string::npos && slash >= 4) {
        const std::string folder = nativePath.substr(0, slash);
        if ((EndsWith(folder, "/cur") || EndsWith(folder, "/new")) &&
            IsMaildir(folder.substr(0, folder.size() - 4))) {
            return true;
        }
    }
    return LooksLikeMbox(nativePath);
}

bool IsMaildir(const std::string& nativeFolder) {
    const std::optional<std::vector<NativeFolderEntry>> entries = ListNativeFolder(nativeFolder);
    return entries && std::any_of(entries->begin(), entries->end(), [](const NativeFolderEntry& e) {
               return e.folder && (e.name == "cur" || e.name == "new");
           });
}

MimeFolderStore::MimeFolderStore(const std::string& nativeFolder)
    : store(std::make_shared<StoreData>()), listed(std::make_shared<std::vector<Listed>>()) {
    const ULONG top = FrameFileStore(*store, nativeFolder, "mime store");
    Lister(*store, *listed).AddFolder(nativeFolder, "", top, 0);
}

MimeFolderStore::~MimeFolderStore() = default;

EntryId MimeFolderStore::Root() const {
    return MakeEntryId(*store, EntryKind::Folder, store->root);
}

EntryId MimeFolderStore::TopOfStore() const {
    return MakeEntryId(*store, EntryKind::Folder, store->topOfStore);
}

EntryId MimeFolderStore::Folder(const std::string& relative) const {
    ULONG folder = store->topOfStore;
    std::size_t start = 0;
    while (!relative.empty() && start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) {
            slash = relative.size();
        }
        const std::string name = relative.substr(start, slash - start);
        ULONG found = 0;
        for (const auto& [number, record] : store->folders) {
            if (record.parent == folder && number != folder &&
                record.Text(PR_DISPLAY_NAME) == name) {
                found = number;
            }
        }
        if (found == 0) {
            return EntryId{};
        }
        folder = found;
        start = slash + 1;
    }
    return MakeEntryId(*store, EntryKind::Folder, folder);
}

std::vector<MimeFolderStore::FoundMessage> MimeFolderStore::MessagesAt(const std::string& relative,
                                                                       bool recursive) const {
    std::vector<const Listed*> taken;
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    for (const Listed& message : *listed) {
        const bool below =
            relative.empty() || message.folder.compare(0, prefix.size(), prefix) == 0;
        if (message.file == relative || message.folder == relative || (recursive && below)) {
            taken.push_back(&message);
        }
    }
    // By path; the messages of one mbox file stay in file order.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Listed* a, const Listed* b) { return a->file < b->file; });
    std::vector<FoundMessage> found;
    for (const Listed* message : taken) {
        found.push_back({MakeEntryId(*store, EntryKind::Message, message->number), message->name,
                         message->file});
    }
    return found;
}

IMAPISession* MimeFolderStore::OpenSession() {
    return NewSession(store);
}

IMsgStore* MimeFolderStore::OpenStore() {
    return NewStoreObject(store);
}

} // namespace embedded
