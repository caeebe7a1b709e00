// ".msg" files by their native path: read through the compound-file storage of `storage/`,
// written through a tree storage and put in place by the durable replacement.
#include "platform/embedded/msg_files/msg_file.h"

#include "platform/com_ptr.h"
#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/storage/compound_storage.h"
#include "platform/embedded/store/message_object.h"

#include <array>
#include <cstring>
#include <functional>
#include <mutex>

namespace embedded {
namespace {

// The roots of the files read last. A value left in its file is read soon after the message
// (an attachment's bytes when they are saved): the root kept from the message's reading spares
// a second reading of the file's tables and directory. Two are kept, so that an embedded
// message's file or a second message does not push out the first; each holds its file open.
struct RecentRoot {
    std::string nativePath;
    FileIdentity identity;
    ComPtr<IStorage> root;
};

std::mutex& RecentLock() {
    static std::mutex lock;
    return lock;
}

// Never destroyed: at exit the storages would be let go after what they use is gone.
std::array<RecentRoot, 2>& Recent() {
    static auto* recent = new std::array<RecentRoot, 2>();
    return *recent;
}

void RememberRoot(const std::string& nativePath, const FileIdentity& identity, IStorage* root) {
    std::lock_guard guard(RecentLock());
    std::array<RecentRoot, 2>& recent = Recent();
    root->AddRef();
    recent[1] = std::move(recent[0]);
    recent[0] = RecentRoot{nativePath, identity, ComPtr<IStorage>(root)};
}

// `identity` is the file's as the caller just found it at `nativePath`.
HRESULT OpenRecentRoot(const std::string& nativePath, const FileIdentity& identity,
                       IStorage** root) {
    {
        std::lock_guard guard(RecentLock());
        for (const RecentRoot& recent : Recent()) {
            if (recent.root && recent.identity == identity && recent.nativePath == nativePath) {
                recent.root->AddRef();
                *root = recent.root.Get();
                return S_OK;
            }
        }
    }
    return OpenCompoundStorage(nativePath, root);
}

// Where a message's file is and which file it is: at its name, or under the temporary name of
// a rewrite that waits for a barrier, until the rename moves it to the name.
struct FileAt {
    std::string nativePath;
    FileIdentity identity;
};

// A file as it was read: it opens again only while it is still that file, whose old bytes the
// message's values and carried parts are.
class FileOrigin final : public MsgOrigin {
  public:
    explicit FileOrigin(std::shared_ptr<const FileAt> at) : at(std::move(at)) {}
    HRESULT OpenRoot(IStorage** root) const override {
        if (IdentityOfFile(at->nativePath) != at->identity) {
            return MAPI_E_CORRUPT_DATA;
        }
        return OpenRecentRoot(at->nativePath, at->identity, root);
    }
    std::uint64_t Capacity() const override {
        return static_cast<std::uint64_t>(at->identity.size);
    }

  private:
    std::shared_ptr<const FileAt> at;
};

// Reads the file at `at->nativePath`; `at->identity` becomes the identity read.
HRESULT ReadMsgFileAt(const std::shared_ptr<FileAt>& at, MessageData& message) {
    const std::optional<FileIdentity> identity = IdentityOfFile(at->nativePath);
    if (!identity) {
        return MAPI_E_NOT_FOUND;
    }
    ComPtr<IStorage> root;
    if (FAILED(OpenCompoundStorage(at->nativePath, root.Out()))) {
        return MAPI_E_CORRUPT_DATA;
    }
    RememberRoot(at->nativePath, *identity, root.Get());
    at->identity = *identity;
    MessageData read;
    HRESULT hr = ReadMsgStorage(root.Get(), std::make_shared<FileOrigin>(at), read);
    if (SUCCEEDED(hr)) {
        message = std::move(read);
    }
    return hr;
}

HRESULT ReadMsgFileWithIdentity(const std::string& nativePath, MessageData& message,
                                FileIdentity& identityRead) {
    // A rewrite of this file that waits for a barrier is the file now.
    if (PlacementWaiting(nativePath)) {
        const HRESULT committed = CommitPlacements();
        if (FAILED(committed)) {
            return committed;
        }
    }
    auto at = std::make_shared<FileAt>();
    at->nativePath = nativePath;
    HRESULT hr = ReadMsgFileAt(at, message);
    if (SUCCEEDED(hr)) {
        identityRead = at->identity;
    }
    return hr;
}

// A run that keeps durability at barriers: the new file waits under its temporary name, the
// message is read back from there, and both follow the file to its name at the rename.
HRESULT SaveMsgFileAtBarrier(const StorageNode& root, MessageData& message,
                             const std::string& nativePath, unsigned sectorSize,
                             const std::shared_ptr<FileIdentity>& identity) {
    // A rewrite of this file that still waits was made against the file before it: it takes
    // its name first, and this one replaces it.
    if (PlacementWaiting(nativePath)) {
        const HRESULT committed = CommitPlacements();
        if (FAILED(committed)) {
            return committed;
        }
    }
    auto at = std::make_shared<FileAt>();
    auto placedAlready = std::make_shared<bool>(false);
    const auto placed = [at, identity, nativePath, placedAlready](HRESULT result) {
        if (FAILED(result)) {
            return;
        }
        if (const std::optional<FileIdentity> now = IdentityOfFile(nativePath)) {
            at->nativePath = nativePath;
            at->identity = *now;
            if (identity) {
                *identity = *now;
            }
        }
        *placedAlready = true;
    };
    std::string temporary;
    HRESULT hr = PlaceCompoundFileAtBarrier(
        root, nativePath, identity ? std::optional<FileIdentity>(*identity) : std::nullopt,
        sectorSize, placed, temporary);
    if (FAILED(hr)) {
        return hr;
    }
    if (!*placedAlready) {
        at->nativePath = temporary;
    }
    // The values still in the old file are gone with it: take the message as the new file
    // holds it, its attachments numbered as they are there.
    MessageData saved;
    hr = ReadMsgFileAt(at, saved);
    if (SUCCEEDED(hr)) {
        message = std::move(saved);
    }
    return hr;
}

// With `identity`, the file at `nativePath` must still be the one read; on success `identity`
// becomes the new file's.
HRESULT SaveMsgFileOver(MessageData& message, const std::string& nativePath,
                        const std::shared_ptr<FileIdentity>& identity) {
    StorageNode root;
    std::memcpy(root.classId.data(), &CLSID_MailMessage, sizeof(CLSID));
    HRESULT hr = WriteMsgMessage(message, root);
    if (FAILED(hr)) {
        return hr;
    }
    // The file keeps its version and sector size; a new one gets 512-byte sectors.
    unsigned sectorSize = 512;
    if (const std::optional<FileIdentity> old = IdentityOfFile(nativePath)) {
        ComPtr<IStorage> oldRoot;
        if (SUCCEEDED(OpenRecentRoot(nativePath, *old, oldRoot.Out()))) {
            sectorSize = CompoundSectorSize(oldRoot.Get());
        }
    }
    if (DurableAtBarriers()) {
        return SaveMsgFileAtBarrier(root, message, nativePath, sectorSize, identity);
    }
    hr = ReplaceWithCompoundFile(root, nativePath,
                                 identity ? std::optional<FileIdentity>(*identity) : std::nullopt,
                                 sectorSize);
    if (FAILED(hr)) {
        return hr;
    }
    MessageData saved;
    FileIdentity written;
    hr = ReadMsgFileWithIdentity(nativePath, saved, written);
    if (SUCCEEDED(hr)) {
        message = std::move(saved);
        if (identity) {
            *identity = written;
        }
    }
    return hr;
}

class FileMessageHome final : public MessageHome {
  public:
    FileMessageHome(std::string nativePath, FileIdentity identity)
        : nativePath(std::move(nativePath)), identity(std::make_shared<FileIdentity>(identity)) {}
    HRESULT Save(MessageData& data) override { return SaveMsgFileOver(data, nativePath, identity); }

  private:
    std::string nativePath;
    // The file as it was read: only that one is replaced.
    std::shared_ptr<FileIdentity> identity;
};

} // namespace

HRESULT ReadMsgFile(const std::string& nativePath, MessageData& message, FileIdentity* identity) {
    FileIdentity read;
    HRESULT hr = ReadMsgFileWithIdentity(nativePath, message, read);
    if (SUCCEEDED(hr) && identity != nullptr) {
        *identity = read;
    }
    return hr;
}

HRESULT WriteMsgMessage(const MessageData& message, StorageNode& root) {
    // Written into a tree of its own first, so that a failure leaves `root` as it was. The
    // root's class stays unless the message keeps the class of the storage it was read from.
    auto written = std::make_shared<StorageNode>();
    written->classId = root.classId;
    ComPtr<IStorage> storage(NewTreeStorage(written));
    HRESULT hr = WriteMsgStorage(message, storage.Get());
    if (FAILED(hr)) {
        return hr;
    }
    root.classId = written->classId;
    root.streams = std::move(written->streams);
    root.storages = std::move(written->storages);
    return S_OK;
}

HRESULT SaveMsgFile(MessageData& message, const std::string& nativePath, FileIdentity* identity) {
    // A caller's own identity is told only what is known when the call returns.
    auto known = identity != nullptr ? std::make_shared<FileIdentity>(*identity) : nullptr;
    const HRESULT hr = SaveMsgFileOver(message, nativePath, known);
    if (SUCCEEDED(hr) && identity != nullptr) {
        *identity = *known;
    }
    return hr;
}

HRESULT SaveMsgFile(MessageData& message, const std::string& nativePath,
                    const std::shared_ptr<FileIdentity>& identity) {
    return SaveMsgFileOver(message, nativePath, identity);
}

HRESULT OpenMsgFile(const std::string& nativePath, bool writable, IMessage** message) {
    if (message == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *message = nullptr;
    MessageData data;
    FileIdentity identity;
    HRESULT hr = ReadMsgFileWithIdentity(nativePath, data, identity);
    if (FAILED(hr)) {
        return hr;
    }
    *message = NewMessageObject(std::move(data),
                                std::make_unique<FileMessageHome>(nativePath, identity), writable);
    return S_OK;
}

} // namespace embedded
