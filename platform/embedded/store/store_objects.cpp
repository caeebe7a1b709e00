// The session, the store and its folders, and the entry identifiers that lead to them.
#include "platform/embedded/store/property_object.h"

#include <cstring>

namespace embedded {
namespace {

constexpr BYTE kEntryMagic[4] = {'F', 'V', 'X', 'S'};
// Identifiers are 17 bytes: bytes 0 to 3 stay zero, 4 to 7 hold kEntryMagic, 8 to 11 the store's
// serial (low byte first), 12 the EntryKind, and 13 to 16 the object number (low byte first).
// ParseEntryId accepts only this exact size.
constexpr std::size_t kEntrySize = 4 + 4 + 4 + 1 + 4;

// Builds one table row: the computed values stay at the front, and each value of the bag is
// appended after them. `computed` is taken by value, so a caller's braced list is moved in and
// returned.
std::vector<PropertyValue> WithComputed(const PropertyBag& bag,
                                        std::vector<PropertyValue> computed) {
    for (const auto& entry : bag.Values()) {
        computed.push_back(entry.second);
    }
    return computed;
}

// A folder opened on the shared store data. Its properties come from a copy of the folder record
// made when the object is built, while its tables and its parent are read live from the store on
// each call.
class FolderObject final : public PropertyObject<IMAPIFolder> {
  public:
    // `bag` is filled through `this->store` because the parameter of the same name has been moved
    // from; this works only while `store` stays declared before `bag`. `folders.at` throws
    // std::out_of_range for a missing number, which is why OpenStoreEntry checks the map first.
    FolderObject(std::shared_ptr<StoreData> store, ULONG number)
        : store(std::move(store)), number(number), bag(this->store->folders.at(number)) {}

    // Lists the messages whose record names this folder, in ascending number order (the map's
    // order), each row being its entry identifier followed by the message's saved values.
    HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        HRESULT hr = EnterOperation("GetContentsTable", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppTable == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        std::vector<std::vector<PropertyValue>> rows;
        for (const auto& [id, record] : store->messages) {
            // A message file that cannot be read is not listed.
            if (record.folder == number && SUCCEEDED(LoadMessageRecord(*store, id))) {
                rows.push_back(WithComputed(
                    record.data,
                    {ComputedBinary(PR_ENTRYID, MakeEntryId(*store, EntryKind::Message, id))}));
                // Releases the data again once its values are copied into the row. Listing a
                // folder of many files thus holds at most one file's data at a time, beyond
                // records that an open message object still uses.
                DropUnusedMessageRecord(*store, id);
            }
        }
        *lppTable =
            NewSnapshotTable(std::move(rows), {PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME});
        return S_OK;
    }
    // Lists only the folders whose parent is this folder, not their subfolders, in ascending
    // number order.
    HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        HRESULT hr = EnterOperation("GetHierarchyTable", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppTable == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        std::vector<std::vector<PropertyValue>> rows;
        for (const auto& [id, folder] : store->folders) {
            // A folder recorded as its own parent is not listed as its own child.
            if (folder.parent == number && id != number) {
                rows.push_back(WithComputed(
                    folder,
                    {ComputedBinary(PR_ENTRYID, MakeEntryId(*store, EntryKind::Folder, id))}));
            }
        }
        *lppTable = NewSnapshotTable(std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                        ULONG ulFlags, ULONG* lpulObjType,
                                        LPUNKNOWN* lppUnk) override {
        // Any identifier of the store opens here, not only those of objects below this folder.
        return OpenStoreEntry(store, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType,
                              lppUnk);
    }
    HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override {
        return Unsupported("SetSearchCriteria");
    }
    HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*,
                                                ULONG*) override {
        return Unsupported("GetSearchCriteria");
    }
    // The new message exists only in the returned object until its first SaveChanges. A null
    // interface means IMessage.
    HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID lpInterface, ULONG ulFlags,
                                            LPMESSAGE* lppMessage) override {
        HRESULT hr = EnterOperation("CreateMessage", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppMessage == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppMessage = nullptr;
        // The output was cleared first, so this failure leaves the caller a null pointer.
        if (lpInterface != nullptr && *lpInterface != IID_IMessage) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *lppMessage = NewFolderMessage(store, number);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG) override {
        return Unsupported("CopyMessages");
    }
    HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS,
                                             ULONG) override {
        return Unsupported("DeleteMessages");
    }
    HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPSTR, LPSTR, LPCIID, ULONG,
                                           LPMAPIFOLDER*) override {
        return Unsupported("CreateFolder");
    }
    HRESULT STDMETHODCALLTYPE CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR,
                                         LPMAPIPROGRESS, ULONG) override {
        return Unsupported("CopyFolder");
    }
    HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG) override {
        return Unsupported("DeleteFolder");
    }
    HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        return Unsupported("SetReadFlags");
    }
    HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override {
        return Unsupported("GetMessageStatus");
    }
    HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override {
        return Unsupported("SetMessageStatus");
    }
    HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet, ULONG) override {
        return Unsupported("SaveContentsSort");
    }
    HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        return Unsupported("EmptyFolder");
    }

  protected:
    // Must stay the same list that OpenStoreEntry accepts for a folder, or an entry opened by one
    // interface could not be queried for another.
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder});
    }
    PropertyBag& Bag() override { return bag; }
    void AddComputed(std::vector<PropertyValue>& values) const override {
        values.push_back(Computed(PR_OBJECT_TYPE, MAPI_FOLDER));
        values.push_back(
            ComputedBinary(PR_ENTRYID, MakeEntryId(*store, EntryKind::Folder, number)));
        // The parent is read from the store rather than from the copied bag; `at` throws if the
        // folder's record has been removed.
        const ULONG parent = store->folders.at(number).parent;
        values.push_back(
            ComputedBinary(PR_PARENT_ENTRYID, MakeEntryId(*store, EntryKind::Folder, parent)));
    }

  private:
    std::shared_ptr<StoreData> store;
    ULONG number;
    PropertyBag bag;
};

// The store object's own properties live only in its bag, filled in the constructor; they are
// never written to StoreData.
class StoreObject final : public PropertyObject<IMsgStore> {
  public:
    explicit StoreObject(std::shared_ptr<StoreData> store) : store(std::move(store)) {
        bag.SetText(PR_DISPLAY_NAME, "Mailbox");
    }

    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return Unsupported("Advise");
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return Unsupported("Unadvise"); }
    // Defined after CompareIds, which is declared below this class.
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1,
                                              ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
                                              ULONG* lpulResult) override;
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                        ULONG ulFlags, ULONG* lpulObjType,
                                        LPUNKNOWN* lppUnk) override {
        if (cbEntryID == 0) {
            // No identifier opens the store's root folder.
            const EntryId root = MakeEntryId(*store, EntryKind::Folder, store->root);
            return OpenStoreEntry(store, root.Size(), root.Get(), lpInterface, ulFlags, lpulObjType,
                                  lppUnk);
        }
        return OpenStoreEntry(store, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType,
                              lppUnk);
    }
    HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) override {
        return Unsupported("SetReceiveFolder");
    }
    HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPSTR, ULONG, ULONG*, LPENTRYID*, LPSTR*) override {
        return Unsupported("GetReceiveFolder");
    }
    HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, LPMAPITABLE*) override {
        return Unsupported("GetReceiveFolderTable");
    }
    // Does nothing but the operation entry, whose result it returns; the flags argument is
    // ignored.
    HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG*) override { return EnterOperation("StoreLogoff"); }
    HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG, LPENTRYID, ULONG) override {
        return Unsupported("AbortSubmit");
    }
    HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG, LPMAPITABLE*) override {
        return Unsupported("GetOutgoingQueue");
    }
    HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE, ULONG) override {
        return Unsupported("SetLockState");
    }
    HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG, ULONG, LPENTRYID) override {
        return Unsupported("FinishedMsg");
    }
    HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION) override {
        return Unsupported("NotifyNewMail");
    }

  protected:
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMsgStore});
    }
    PropertyBag& Bag() override { return bag; }
    void AddComputed(std::vector<PropertyValue>& values) const override {
        values.push_back(Computed(PR_OBJECT_TYPE, MAPI_STORE));
        // The store's identifier carries number 0 and kind Store. OpenStoreEntry opens only
        // folders and messages, so this identifier yields MAPI_E_NOT_FOUND there.
        values.push_back(ComputedBinary(PR_ENTRYID, MakeEntryId(*store, EntryKind::Store, 0)));
    }

  private:
    std::shared_ptr<StoreData> store;
    PropertyBag bag;
};

// A byte-for-byte comparison: `*lpulResult` is 1 only for equal sizes and equal bytes. Two empty
// identifiers compare equal, and memcmp is skipped for size 0, so a null pointer with size 0 is
// accepted. Example: two 17-byte identifiers that differ only in the number byte at offset 13 give
// 0.
HRESULT CompareIds(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                   ULONG* lpulResult) {
    if (lpulResult == nullptr || (cbEntryID1 > 0 && lpEntryID1 == nullptr) ||
        (cbEntryID2 > 0 && lpEntryID2 == nullptr)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulResult = cbEntryID1 == cbEntryID2 &&
                  (cbEntryID1 == 0 || std::memcmp(lpEntryID1, lpEntryID2, cbEntryID1) == 0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StoreObject::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1,
                                                       ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                                       ULONG ulFlags, ULONG* lpulResult) {
    // The fault check and flags come first, so a failing operation entry leaves `lpulResult`
    // untouched.
    HRESULT hr = EnterOperation("CompareEntryIDs", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    return CompareIds(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, lpulResult);
}

// A session with no properties of its own. Each OpenMsgStore builds a new StoreObject on the same
// shared data, so every store opened from one session sees the same saved state.
class SessionObject final : public Counted<IMAPISession> {
  public:
    explicit SessionObject(std::shared_ptr<StoreData> store) : store(std::move(store)) {}

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override {
        return Unsupported("GetLastError");
    }
    HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG, LPMAPITABLE*) override {
        return Unsupported("GetMsgStoresTable");
    }
    HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR, ULONG, LPENTRYID, LPCIID lpInterface,
                                           ULONG ulFlags, LPMDB* lppMDB) override {
        HRESULT hr = EnterOperation("OpenMsgStore", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppMDB == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppMDB = nullptr;
        // A null interface means IMsgStore; the output is already null for this failure.
        if (lpInterface != nullptr && *lpInterface != IID_IMsgStore) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *lppMDB = new StoreObject(store);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK*) override {
        return Unsupported("OpenAddressBook");
    }
    HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) override {
        return Unsupported("OpenProfileSection");
    }
    HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG, LPMAPITABLE*) override {
        return Unsupported("GetStatusTable");
    }
    // Unlike the store's OpenEntry, an empty identifier does not open the root here: ParseEntryId
    // rejects it with MAPI_E_UNKNOWN_ENTRYID.
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                        ULONG ulFlags, ULONG* lpulObjType,
                                        LPUNKNOWN* lppUnk) override {
        return OpenStoreEntry(store, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType,
                              lppUnk);
    }
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1,
                                              ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
                                              ULONG* lpulResult) override {
        HRESULT hr = EnterOperation("CompareEntryIDs", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        return CompareIds(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, lpulResult);
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return Unsupported("Advise");
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return Unsupported("Unadvise"); }
    HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) override {
        return Unsupported("MessageOptions");
    }
    HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override {
        return Unsupported("QueryDefaultMessageOpt");
    }
    HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG, ULONG*, LPSTR**) override {
        return Unsupported("EnumAdrTypes");
    }
    HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG*, LPENTRYID*) override {
        return Unsupported("QueryIdentity");
    }
    HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR, ULONG ulFlags, ULONG) override {
        // Performs only the operation entry and returns its result.
        return EnterOperation("Logoff", ulFlags);
    }
    HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG, ULONG, LPENTRYID) override {
        return Unsupported("SetDefaultStore");
    }
    HRESULT STDMETHODCALLTYPE AdminServices(ULONG, LPSERVICEADMIN*) override {
        return Unsupported("AdminServices");
    }
    HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE,
                                       ULONG, ULONG, ULONG, ULONG, LPSTR) override {
        return Unsupported("ShowForm");
    }
    HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID, LPMESSAGE, ULONG*) override {
        return Unsupported("PrepareForm");
    }

  protected:
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IMAPISession});
    }

  private:
    std::shared_ptr<StoreData> store;
};

} // namespace

// Encodes little-endian. Example: serial 0x01020304, folder number 0x2A gives bytes 8 to 11 = 04
// 03 02 01, byte 12 = 3, bytes 13 to 16 = 2A 00 00 00.
EntryId MakeEntryId(const StoreData& store, EntryKind kind, ULONG number) {
    EntryId id;
    id.bytes.assign(kEntrySize, 0);
    std::memcpy(&id.bytes[4], kEntryMagic, 4);
    for (int i = 0; i < 4; ++i) {
        id.bytes[8 + i] = static_cast<BYTE>(store.serial >> (8 * i));
        id.bytes[13 + i] = static_cast<BYTE>(number >> (8 * i));
    }
    id.bytes[12] = static_cast<BYTE>(kind);
    return id;
}

// An identifier whose serial differs from this store's serial is rejected. The kind byte is not
// checked here, so any value passes through; callers treat kinds they do not handle as not found.
HRESULT ParseEntryId(const StoreData& store, ULONG cbEntryID, const ENTRYID* lpEntryID,
                     EntryKind& kind, ULONG& number) {
    if (lpEntryID == nullptr || cbEntryID != kEntrySize) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(lpEntryID);
    std::uint32_t serial = 0;
    number = 0;
    // `number` is decoded before the marker and serial checks, so on those failures it has already
    // been overwritten; `kind` is set only on success.
    for (int i = 0; i < 4; ++i) {
        serial |= static_cast<std::uint32_t>(bytes[8 + i]) << (8 * i);
        number |= static_cast<ULONG>(bytes[13 + i]) << (8 * i);
    }
    if (std::memcmp(bytes + 4, kEntryMagic, 4) != 0 || serial != store.serial) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    kind = static_cast<EntryKind>(bytes[12]);
    return S_OK;
}

// Steps run in a fixed order: operation entry, output check, identifier parse, existence,
// interface, then for messages the file read. Each failure returns before any object is built, and
// `*lppUnk` stays null.
HRESULT OpenStoreEntry(const std::shared_ptr<StoreData>& store, ULONG cbEntryID,
                       LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                       LPUNKNOWN* lppUnk) {
    HRESULT hr = EnterOperation("OpenEntry", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lpulObjType == nullptr || lppUnk == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    EntryKind kind{};
    ULONG number = 0;
    hr = ParseEntryId(*store, cbEntryID, lpEntryID, kind, number);
    if (FAILED(hr)) {
        return hr;
    }
    auto accepts = [&](std::initializer_list<const IID*> ids) {
        // A null interface is accepted for every kind of entry.
        return lpInterface == nullptr || AnyOf(*lpInterface, ids);
    };
    if (kind == EntryKind::Folder) {
        if (store->folders.count(number) == 0) {
            return MAPI_E_NOT_FOUND;
        }
        if (!accepts({&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder})) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *lpulObjType = MAPI_FOLDER;
        *lppUnk = static_cast<IMAPIFolder*>(new FolderObject(store, number));
        return S_OK;
    }
    if (kind == EntryKind::Message) {
        if (store->messages.count(number) == 0) {
            return MAPI_E_NOT_FOUND;
        }
        if (!accepts({&IID_IUnknown, &IID_IMAPIProp, &IID_IMessage})) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        // A message of a file is read before its object is built; an unreadable file fails the
        // open with LoadMessageRecord's result.
        hr = LoadMessageRecord(*store, number);
        if (FAILED(hr)) {
            return hr;
        }
        // Either flag makes the message writable. Example: MAPI_BEST_ACCESS alone gives a writable
        // message, while 0 gives a read-only one; folders ignore these flags.
        const bool canWrite = (ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
        *lpulObjType = MAPI_MESSAGE;
        *lppUnk = NewStoreMessage(store, number, canWrite);
        return S_OK;
    }
    // Reached for the Store kind and for any unknown kind byte.
    return MAPI_E_NOT_FOUND;
}

// Each call builds a fresh object that shares the given store data.
IMAPISession* NewSession(const std::shared_ptr<StoreData>& store) {
    return new SessionObject(store);
}

IMsgStore* NewStoreObject(const std::shared_ptr<StoreData>& store) {
    return new StoreObject(store);
}

} // namespace embedded
