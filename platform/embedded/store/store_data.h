// Inside the embedded message store: its saved contents and the objects that open them. Not for
// tests; they use message_store.h.
#pragma once

#include "platform/embedded/store/message_data.h"
#include "platform/embedded/store/message_store.h"
#include "platform/mapi_interfaces.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace embedded {

struct FolderRecord : PropertyBag {
    ULONG parent = 0;
};

// The file behind a message of a store of files, given by the room that lists the files.
class MessageFile {
  public:
    virtual ~MessageFile() = default;
    // The file's path, as a watcher of the run names it.
    virtual const std::string& Path() const = 0;
    // Reads the message; `data` is left as it was on a failure.
    virtual HRESULT Load(MessageData& data) = 0;
    // Replaces the file with `data`, but only the file that was read: one that another program
    // put there since stays. On success `data` is the message as the new file holds it.
    virtual HRESULT Save(MessageData& data) = 0;
    // Why the file could not be read as a message, for a run that names the failure.
    virtual const char* DamagedReason() const { return "the file is damaged or is no .msg file"; }
};

struct MessageRecord {
    ULONG folder = 0;
    MessageData data;
    // For a message of a file: the file, read at the message's first use.
    std::shared_ptr<MessageFile> file;
    bool loaded = true;
    // Message objects opened on the record. A message of a file keeps its data only while one
    // is open: each works on its own copy, and a store over many files must not hold them all.
    // While one is open the data stays, so that a second open sees the same file that the first
    // one's save will check for.
    ULONG users = 0;
};

// The saved state. Objects opened on it work on copies and write back at SaveChanges.
struct StoreData {
    std::uint32_t serial = 0;
    ULONG nextObject = 1;
    std::map<ULONG, FolderRecord> folders;
    std::map<ULONG, MessageRecord> messages;
    ULONG root = 0;
    ULONG topOfStore = 0;
    ULONG inbox = 0;
    // For a store of ".msg" files: the native folder at its top.
    std::string nativeFolder;
    // Whatever marks that folder as a store's while the store is open.
    std::shared_ptr<void> folderHeld;
};

// A hash of a place below a store of files (FNV-1a), the start of the numbers given to it.
std::uint32_t PlaceHash(const std::string& place);
// A number for the folder or message at `place` (its path below a store of files) that no
// other object of the store has yet, from a hash of the place, so that the entry identifiers
// of a store of files stay the same across opens; 0 and 1 are never handed out.
ULONG NumberForPlace(const StoreData& store, const std::string& place);

// The frame of a store of files over `nativeFolder`: its serial from `kind` and the folder, its
// root, and the top of the store (also its inbox) named after the folder, whose number it
// answers.
ULONG FrameFileStore(StoreData& store, const std::string& nativeFolder, const std::string& kind);

// Reads a message of a ".msg" file store on its first use; S_OK for one in memory.
HRESULT LoadMessageRecord(StoreData& store, ULONG number);
// Drops the data of a message of a file when no message object uses it any more; the next use
// reads the file again.
void DropUnusedMessageRecord(StoreData& store, ULONG number);
// Writes a message of a ".msg" file store into its file and takes it back as the file now
// holds it.
HRESULT SaveMessageRecord(StoreData& store, ULONG number, MessageData& data);

enum class EntryKind : BYTE { Store = 1, Folder = 3, Message = 5 };

EntryId MakeEntryId(const StoreData& store, EntryKind kind, ULONG number);
// MAPI_E_UNKNOWN_ENTRYID for an identifier that is not of this store.
HRESULT ParseEntryId(const StoreData& store, ULONG cbEntryID, const ENTRYID* lpEntryID,
                     EntryKind& kind, ULONG& number);

HRESULT OpenStoreEntry(const std::shared_ptr<StoreData>& store, ULONG cbEntryID,
                       LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                       LPUNKNOWN* lppUnk);
// A saved message opened without a platform call of its own.
IMessage* NewStoreMessage(const std::shared_ptr<StoreData>& store, ULONG number, bool writable);
// A new message in `folder` that enters the store at its first SaveChanges.
IMessage* NewFolderMessage(const std::shared_ptr<StoreData>& store, ULONG folder);
IMAPISession* NewSession(const std::shared_ptr<StoreData>& store);
IMsgStore* NewStoreObject(const std::shared_ptr<StoreData>& store);

} // namespace embedded
