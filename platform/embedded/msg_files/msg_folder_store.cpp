// A message store over a native folder of ".msg" files. The folder tree is listed when the store
// opens; each message file is read at the message's first use, its big values staying in the
// file until they are asked for, and its data is let go when no message object uses it.
#include "platform/embedded/msg_files/msg_folder_store.h"

#include "platform/embedded/files/held_files.h"
#include "platform/embedded/files/native_entries.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/store_data.h"
#include "platform/embedded/trace/run_watch.h"

#include <algorithm>

namespace embedded {
namespace {

// A ".msg" file of the folder: read at its message's first use, replaced at its save.
class MsgFileOfStore final : public MessageFile {
  public:
    explicit MsgFileOfStore(std::string nativePath) : nativePath(std::move(nativePath)) {}
    const std::string& Path() const override { return nativePath; }
    HRESULT Load(MessageData& data) override {
        return ReadMsgFile(nativePath, data, identity.get());
    }
    // Only the file that was read is replaced: one that another program put there since stays.
    HRESULT Save(MessageData& data) override { return SaveMsgFile(data, nativePath, identity); }

  private:
    std::string nativePath;
    // The file as it was read, so that a save replaces that file and no other.
    std::shared_ptr<FileIdentity> identity = std::make_shared<FileIdentity>();
};

// Depth guards against folders nested without end; links to folders are not followed.
void AddFolderTree(StoreData& store, const std::string& nativeFolder, const std::string& relative,
                   ULONG number, int depth) {
    // What a killed save left behind goes before anything is read.
    RemoveStaleReplacements(nativeFolder);
    const std::optional<std::vector<NativeFolderEntry>> entries =
        depth > 64 ? std::nullopt : ListNativeFolder(nativeFolder);
    if (!entries) {
        return;
    }
    for (const NativeFolderEntry& entry : *entries) {
        const std::string path = nativeFolder + "/" + entry.name;
        const std::string below = relative.empty() ? entry.name : relative + "/" + entry.name;
        if (entry.folder) {
            if (entry.name[0] == '.') { // a hidden folder
                continue;
            }
            const ULONG child = NumberForPlace(store, "folder:" + below);
            FolderRecord& folder = store.folders[child];
            folder.parent = number;
            folder.SetText(PR_DISPLAY_NAME, entry.name);
            AddFolderTree(store, path, below, child, depth + 1);
        } else if (IsStoreMessageName(entry.name)) {
            MessageRecord record;
            record.folder = number;
            record.file = std::make_shared<MsgFileOfStore>(path);
            record.loaded = false;
            store.messages[NumberForPlace(store, "message:" + below)] = std::move(record);
        }
    }
}

ULONG Find(const StoreData& store, const std::string& relative, bool message) {
    ULONG folder = store.topOfStore;
    std::size_t start = 0;
    while (start <= relative.size() && !relative.empty()) {
        const std::size_t slash = relative.find('/', start);
        const std::string name =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        ULONG found = 0;
        if (last && message) {
            const std::string tail = "/" + name;
            auto holds = [&](const MessageRecord& record) {
                const std::string& path = record.file ? record.file->Path() : std::string();
                return record.folder == folder && path.size() >= tail.size() &&
                       path.compare(path.size() - tail.size(), std::string::npos, tail) == 0;
            };
            // A message's number is its path's hash, moved on past the numbers taken when it
            // was added: looking there first finds it without a pass over every message.
            for (ULONG number = PlaceHash("message:" + relative);; ++number) {
                auto candidate = store.messages.find(number);
                if (candidate != store.messages.end() && holds(candidate->second)) {
                    return number;
                }
                if (number >= 2 && candidate == store.messages.end() &&
                    store.folders.count(number) == 0) {
                    break;
                }
            }
            for (const auto& [number, record] : store.messages) {
                if (holds(record)) {
                    found = number;
                }
            }
            return found;
        }
        for (const auto& [number, record] : store.folders) {
            if (record.parent == folder && number != folder &&
                record.Text(PR_DISPLAY_NAME) == name) {
                found = number;
            }
        }
        if (found == 0) {
            return 0;
        }
        folder = found;
        if (last) {
            break;
        }
        start = slash + 1;
    }
    return message ? 0 : folder;
}

} // namespace

MsgFolderStore::MsgFolderStore(const std::string& nativeFolder)
    : store(std::make_shared<StoreData>()) {
    store->folderHeld = HoldMessageFolder(nativeFolder);
    const ULONG top = FrameFileStore(*store, nativeFolder, "store");
    AddFolderTree(*store, nativeFolder, "", top, 0);
}

MsgFolderStore::~MsgFolderStore() = default;

EntryId MsgFolderStore::Root() const {
    return MakeEntryId(*store, EntryKind::Folder, store->root);
}

EntryId MsgFolderStore::TopOfStore() const {
    return MakeEntryId(*store, EntryKind::Folder, store->topOfStore);
}

EntryId MsgFolderStore::Folder(const std::string& relative) const {
    const ULONG number = Find(*store, relative, false);
    return number == 0 ? EntryId{} : MakeEntryId(*store, EntryKind::Folder, number);
}

EntryId MsgFolderStore::Message(const std::string& relative) const {
    const ULONG number = Find(*store, relative, true);
    return number == 0 ? EntryId{} : MakeEntryId(*store, EntryKind::Message, number);
}

std::size_t MsgFolderStore::MessagesHoldingData() const {
    return static_cast<std::size_t>(
        std::count_if(store->messages.begin(), store->messages.end(),
                      [](const auto& entry) { return entry.second.loaded; }));
}

IMAPISession* MsgFolderStore::OpenSession() {
    return NewSession(store);
}

IMsgStore* MsgFolderStore::OpenStore() {
    return NewStoreObject(store);
}

} // namespace embedded
