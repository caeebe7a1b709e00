// The store's making and its drafts: a new store with its root, top of store and Inbox; drafts that
// set what a client would set; and messages kept in files, loaded when first opened and dropped
// when no one holds them.
#include "platform/embedded/store/message_store.h"

#include "platform/embedded/store/store_data.h"
#include "platform/embedded/trace/run_watch.h"

#include <atomic>
#include <stdexcept>

namespace embedded {
namespace {

// Each store has its own serial in its entry identifiers, so an identifier of another store is
// unknown here, as it would be to a real provider.
std::uint32_t NextStoreSerial() {
    // Pre-increment means the first store gets one more than the starting value. The counter is
    // atomic, so stores made on different threads still get distinct serials.
    static std::atomic<std::uint32_t> serial{0x5EED0000};
    return ++serial;
}

// The identifier is parsed against this store's data. Anything that fails to parse, or is of the
// wrong kind, throws std::invalid_argument, for example a message identifier passed where a folder
// is expected. So the public methods below throw rather than return an error for such input.
ULONG NumberOf(const StoreData& store, const EntryId& id, EntryKind expected) {
    EntryKind kind{};
    ULONG number = 0;
    if (FAILED(ParseEntryId(store, id.Size(), id.Get(), kind, number)) || kind != expected) {
        throw std::invalid_argument("not an entry identifier of this store");
    }
    return number;
}

} // namespace

// A by-value attachment: the long filename, short filename and display name all get the same name,
// and the content is held as binary data.
AttachmentDraft AttachmentDraft::File(const std::string& name, const std::string& content) {
    AttachmentDraft draft;
    draft.data.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    draft.data.SetText(PR_ATTACH_LONG_FILENAME, name);
    draft.data.SetText(PR_ATTACH_FILENAME, name);
    draft.data.SetText(PR_DISPLAY_NAME, name);
    draft.data.SetBinary(PR_ATTACH_DATA_BIN, content);
    return draft;
}

// A by-reference attachment carries only a display name and a path, with no content of its own.
AttachmentDraft AttachmentDraft::Link(const std::string& displayName, const std::string& path) {
    AttachmentDraft draft;
    draft.data.SetLong(PR_ATTACH_METHOD, ATTACH_BY_REFERENCE);
    draft.data.SetText(PR_DISPLAY_NAME, displayName);
    draft.data.SetText(PR_ATTACH_LONG_PATHNAME, path);
    return draft;
}

// Builds a new MessageData from the draft's data and holds it as the embedded message of the
// attachment.
AttachmentDraft AttachmentDraft::Message(const std::string& displayName,
                                         const MessageDraft& message) {
    AttachmentDraft draft;
    draft.data.SetLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    draft.data.SetText(PR_DISPLAY_NAME, displayName);
    draft.data.embedded = std::make_unique<MessageData>(message.Data());
    return draft;
}

// Each setter returns the draft itself so calls can be chained.
AttachmentDraft& AttachmentDraft::Created(const FILETIME& time) {
    data.SetTime(PR_CREATION_TIME, time);
    return *this;
}
AttachmentDraft& AttachmentDraft::Modified(const FILETIME& time) {
    data.SetTime(PR_LAST_MODIFICATION_TIME, time);
    return *this;
}
// Replaces the method that File, Link or Message set.
AttachmentDraft& AttachmentDraft::Method(LONG method) {
    data.SetLong(PR_ATTACH_METHOD, method);
    return *this;
}
AttachmentDraft& AttachmentDraft::Text(ULONG tag, const std::string& utf8) {
    data.SetText(tag, utf8);
    return *this;
}
AttachmentDraft& AttachmentDraft::Long(ULONG tag, LONG value) {
    data.SetLong(tag, value);
    return *this;
}
AttachmentDraft& AttachmentDraft::Boolean(ULONG tag, bool value) {
    data.SetBoolean(tag, value);
    return *this;
}
AttachmentDraft& AttachmentDraft::Time(ULONG tag, const FILETIME& time) {
    data.SetTime(tag, time);
    return *this;
}
AttachmentDraft& AttachmentDraft::Binary(ULONG tag, const std::string& bytes) {
    data.SetBinary(tag, bytes);
    return *this;
}
// Sets the attachment data from a shared byte source instead of a string. The source is moved into
// the value before it is put in the bag.
AttachmentDraft& AttachmentDraft::Content(std::shared_ptr<const ByteSource> source) {
    PropertyValue value;
    value.tag = PR_ATTACH_DATA_BIN;
    value.source = std::move(source);
    data.Put(value);
    return *this;
}
// Useful for dropping a property a factory set, such as the short filename that File adds.
AttachmentDraft& AttachmentDraft::Without(ULONG tag) {
    data.Remove(tag);
    return *this;
}

// Every draft starts with message class IPM.Note; Text with PR_MESSAGE_CLASS can change it.
MessageDraft::MessageDraft() {
    data.SetText(PR_MESSAGE_CLASS, "IPM.Note");
}

// Both subject properties get the same text; no prefix is stripped for the normalized one.
MessageDraft& MessageDraft::Subject(const std::string& subject) {
    data.SetText(PR_SUBJECT, subject);
    data.SetText(PR_NORMALIZED_SUBJECT, subject);
    return *this;
}
MessageDraft& MessageDraft::From(const std::string& name, const std::string& address,
                                 const std::string& addressType) {
    data.SetText(PR_SENDER_NAME, name);
    data.SetText(PR_SENDER_EMAIL_ADDRESS, address);
    data.SetText(PR_SENDER_ADDRTYPE, addressType);
    return *this;
}
MessageDraft& MessageDraft::Received(const FILETIME& time) {
    data.SetTime(PR_MESSAGE_DELIVERY_TIME, time);
    return *this;
}
// The address type is always SMTP here, whatever the address looks like.
MessageDraft& MessageDraft::Recipient(const std::string& name, const std::string& address,
                                      ULONG type) {
    PropertyBag recipient;
    recipient.SetText(PR_DISPLAY_NAME, name);
    recipient.SetText(PR_EMAIL_ADDRESS, address);
    recipient.SetText(PR_ADDRTYPE, "SMTP");
    recipient.SetLong(PR_RECIPIENT_TYPE, static_cast<LONG>(type));
    data.recipients.push_back(recipient);
    return *this;
}
MessageDraft& MessageDraft::File(const std::string& name, const std::string& content) {
    return Attach(AttachmentDraft::File(name, content));
}
MessageDraft& MessageDraft::Link(const std::string& displayName, const std::string& path) {
    return Attach(AttachmentDraft::Link(displayName, path));
}
MessageDraft& MessageDraft::Embedded(const std::string& displayName, const MessageDraft& message) {
    return Attach(AttachmentDraft::Message(displayName, message));
}
// Attachment numbers come from the post-incremented counter, so the first attachment gets the
// counter's starting value and each later one gets one more.
MessageDraft& MessageDraft::Attach(const AttachmentDraft& attachment) {
    data.attachments[data.nextAttachmentNumber++] = attachment.Data();
    return *this;
}
MessageDraft& MessageDraft::Text(ULONG tag, const std::string& utf8) {
    data.SetText(tag, utf8);
    return *this;
}
MessageDraft& MessageDraft::Long(ULONG tag, LONG value) {
    data.SetLong(tag, value);
    return *this;
}
MessageDraft& MessageDraft::Time(ULONG tag, const FILETIME& time) {
    data.SetTime(tag, time);
    return *this;
}
MessageDraft& MessageDraft::Binary(ULONG tag, const std::string& bytes) {
    data.SetBinary(tag, bytes);
    return *this;
}
MessageDraft& MessageDraft::Without(ULONG tag) {
    data.Remove(tag);
    return *this;
}

// Order matters. The serial must be set before any identifier is made or parsed, because
// identifiers carry it. The root must exist before AddFolder(Root()), and topOfStore must be set
// before TopOfStore() is used for the Inbox. With a counter starting at n, the root gets n, the
// top of store gets n+1 and the Inbox gets n+2. The root is its own parent.
MessageStore::MessageStore() : store(std::make_shared<StoreData>()) {
    store->serial = NextStoreSerial();
    store->root = store->nextObject++;
    store->folders[store->root].parent = store->root;
    store->folders[store->root].SetText(PR_DISPLAY_NAME, "");
    store->topOfStore =
        NumberOf(*store, AddFolder(Root(), "Top of Information Store"), EntryKind::Folder);
    store->inbox = NumberOf(*store, AddFolder(TopOfStore(), "Inbox"), EntryKind::Folder);
}

MessageStore::~MessageStore() = default;

// A fresh identifier is made on each call from the stored number.
EntryId MessageStore::Root() const {
    return MakeEntryId(*store, EntryKind::Folder, store->root);
}
EntryId MessageStore::TopOfStore() const {
    return MakeEntryId(*store, EntryKind::Folder, store->topOfStore);
}
EntryId MessageStore::Inbox() const {
    return MakeEntryId(*store, EntryKind::Folder, store->inbox);
}

// Folders and messages draw numbers from the same counter, so within one store they never share a
// number.
EntryId MessageStore::AddFolder(const EntryId& parent, const std::string& name) {
    const ULONG parentNumber = NumberOf(*store, parent, EntryKind::Folder);
    const ULONG number = store->nextObject++;
    FolderRecord& folder = store->folders[number];
    folder.parent = parentNumber;
    folder.SetText(PR_DISPLAY_NAME, name);
    return MakeEntryId(*store, EntryKind::Folder, number);
}

// at() throws std::out_of_range if the folder's number has no record.
void MessageStore::MoveFolder(const EntryId& folder, const EntryId& newParent) {
    store->folders.at(NumberOf(*store, folder, EntryKind::Folder)).parent =
        NumberOf(*store, newParent, EntryKind::Folder);
}

// Messages added without a folder go to the Inbox.
EntryId MessageStore::AddMessage(const MessageDraft& draft) {
    return AddMessage(Inbox(), draft);
}

// The draft's data is stored in a new record under the next number from the shared counter.
EntryId MessageStore::AddMessage(const EntryId& folder, const MessageDraft& draft) {
    const ULONG folderNumber = NumberOf(*store, folder, EntryKind::Folder);
    const ULONG number = store->nextObject++;
    store->messages[number] = MessageRecord{folderNumber, draft.Data(), {}, true};
    return MakeEntryId(*store, EntryKind::Message, number);
}

// Erasing a number this store no longer holds does nothing; only a foreign or wrong-kind
// identifier throws.
void MessageStore::RemoveMessage(const EntryId& message) {
    store->messages.erase(NumberOf(*store, message, EntryKind::Message));
}

// Read does not call LoadMessageRecord, so it returns whatever data the record holds at that
// moment. A removed message makes at() throw.
MessageData MessageStore::Read(const EntryId& message) const {
    return store->messages.at(NumberOf(*store, message, EntryKind::Message)).data;
}

// Returns false only for a message identifier of this store whose record is gone; a foreign
// identifier still throws.
bool MessageStore::Contains(const EntryId& message) const {
    return store->messages.count(NumberOf(*store, message, EntryKind::Message)) != 0;
}

// Each of these opens an object over the same shared StoreData.
IMAPISession* MessageStore::OpenSession() {
    return NewSession(store);
}

IMessage* MessageStore::OpenMessage(const EntryId& message) {
    return NewStoreMessage(store, NumberOf(*store, message, EntryKind::Message), true);
}

IMsgStore* MessageStore::OpenStore() {
    return NewStoreObject(store);
}

// For each byte, the byte is xored into the hash and the result is multiplied, wrapping modulo
// 2^32. An empty string returns the starting value unchanged.
std::uint32_t PlaceHash(const std::string& place) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : place) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

// Starts at the hash of the place and steps up until it reaches a number of at least 2 that no
// folder or message uses. Number 1 is the root in a file store. If the hash is 7 and folder 7
// exists, the result is 8. Stepping past the ULONG maximum wraps to 0, which is then skipped too.
ULONG NumberForPlace(const StoreData& store, const std::string& place) {
    ULONG number = PlaceHash(place);
    while (number < 2 || store.folders.count(number) > 0 || store.messages.count(number) > 0) {
        ++number;
    }
    return number;
}

// The serial is hashed from the kind and folder, so the same folder gives the same identifiers
// each time it is framed. The top of store also serves as the Inbox. Its name is the last path
// part after trailing slashes are trimmed: "/mail/box/" becomes "/mail/box", the last slash is at
// 5, and the name is "box". A path with no slash keeps the whole string, and "/" gives an empty
// name.
ULONG FrameFileStore(StoreData& store, const std::string& nativeFolder, const std::string& kind) {
    store.nativeFolder = nativeFolder;
    store.serial = PlaceHash(kind + ":" + nativeFolder);
    store.root = 1;
    store.folders[store.root].parent = store.root;
    store.folders[store.root].SetText(PR_DISPLAY_NAME, "");
    store.topOfStore = NumberForPlace(store, "folder:");
    FolderRecord& top = store.folders[store.topOfStore];
    top.parent = store.root;
    const std::size_t slash = nativeFolder.find_last_not_of('/');
    const std::string trimmed = nativeFolder.substr(0, slash + 1);
    top.SetText(PR_DISPLAY_NAME, trimmed.substr(trimmed.rfind('/') + 1));
    store.inbox = store.topOfStore;
    return store.topOfStore;
}

// An unknown number gives MAPI_E_NOT_FOUND. A record already loaded, or one without a file,
// returns S_OK without reading anything.
HRESULT LoadMessageRecord(StoreData& store, ULONG number) {
    auto it = store.messages.find(number);
    if (it == store.messages.end()) {
        return MAPI_E_NOT_FOUND;
    }
    MessageRecord& record = it->second;
    if (record.loaded || !record.file) {
        return S_OK;
    }
    HRESULT hr = record.file->Load(record.data);
    // On failure, loaded stays false, so the next open tries the file again. Any current run
    // watcher is told why, with the reason chosen by the result code.
    record.loaded = SUCCEEDED(hr);
    if (FAILED(hr)) {
        if (RunWatcher* watcher = CurrentRunWatcher()) {
            watcher->CallFailed("OpenEntry", record.file->Path(),
                                hr == MAPI_E_CORRUPT_DATA ? record.file->DamagedReason()
                                : hr == MAPI_E_NOT_FOUND  ? "the file is no longer there"
                                                          : "the file cannot be read");
        }
    }
    return hr;
}

// An unknown number is ignored. Records without a file keep their data, since there is nothing to
// read it back from.
void DropUnusedMessageRecord(StoreData& store, ULONG number) {
    auto it = store.messages.find(number);
    if (it == store.messages.end()) {
        return;
    }
    MessageRecord& record = it->second;
    // A saved change is in the file by now, so nothing is lost by reading it again.
    if (record.file && record.users == 0 && record.loaded) {
        record.data = MessageData();
        record.loaded = false;
    }
}

// The record must exist and have a file. On success the record takes the saved data and counts as
// loaded; on failure it is left as it was.
HRESULT SaveMessageRecord(StoreData& store, ULONG number, MessageData& data) {
    MessageRecord& record = store.messages.at(number);
    HRESULT hr = record.file->Save(data);
    if (SUCCEEDED(hr)) {
        record.data = data;
        record.loaded = true;
    }
    return hr;
}

} // namespace embedded
