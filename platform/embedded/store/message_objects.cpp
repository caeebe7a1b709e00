// Messages, attachments and attachment content streams of the embedded store (a message's CopyTo
// copies through message_copy.h). Each object works on its own copy of what it opened (shared
// with where it came from until its first change) and writes it back at SaveChanges, one level up:
// an attachment into its message, a message into the store or into the attachment that holds it.
// Releasing an object without saving drops its changes, as MAPI's transacted objects do.
#include "platform/embedded/com/stream_base.h"
#include "platform/embedded/store/message_copy.h"
#include "platform/embedded/store/message_object.h"
#include "platform/embedded/store/property_object.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/com_ptr.h"

#include <cstring>
#include <set>
#include <utility>

namespace embedded {
namespace {

class AttachmentObject;

class StoreMessageHome final : public MessageHome {
  public:
    // number 0: a message created in `folder` that is not in the store until its first save.
    StoreMessageHome(std::shared_ptr<StoreData> store, ULONG folder, ULONG number)
        : store(std::move(store)), folder(folder), number(number) {
        if (auto it = this->store->messages.find(number); it != this->store->messages.end()) {
            ++it->second.users;
        }
    }
    ~StoreMessageHome() override {
        if (auto it = store->messages.find(number); it != store->messages.end()) {
            --it->second.users;
            DropUnusedMessageRecord(*store, number);
        }
    }
    StoreMessageHome(const StoreMessageHome&) = delete;
    StoreMessageHome& operator=(const StoreMessageHome&) = delete;
    HRESULT Save(MessageData& data) override {
        if (number == 0 && !store->nativeFolder.empty()) {
            return MAPI_E_NO_SUPPORT; // a new file would need a name that no one gave
        }
        if (number != 0 && store->messages.count(number) > 0 && store->messages.at(number).file) {
            return SaveMessageRecord(*store, number, data);
        }
        if (number == 0) {
            number = store->nextObject++;
            store->messages[number] = MessageRecord{folder, data, {}, true, 1};
            return S_OK;
        }
        auto it = store->messages.find(number);
        if (it == store->messages.end()) {
            return MAPI_E_OBJECT_DELETED;
        }
        it->second.data = data;
        return S_OK;
    }
    void AddComputed(std::vector<PropertyValue>& values) const override {
        if (number != 0) {
            values.push_back(
                ComputedBinary(PR_ENTRYID, MakeEntryId(*store, EntryKind::Message, number)));
        }
        values.push_back(
            ComputedBinary(PR_PARENT_ENTRYID, MakeEntryId(*store, EntryKind::Folder, folder)));
    }

  private:
    std::shared_ptr<StoreData> store;
    ULONG folder;
    ULONG number;
};

class EmbeddedMessageHome final : public MessageHome {
  public:
    explicit EmbeddedMessageHome(AttachmentObject* attachment);
    ~EmbeddedMessageHome() override;
    HRESULT Save(MessageData& data) override;
    NameStreams* OuterNames() override;

  private:
    AttachmentObject* attachment;
};

class MessageObject final : public PropertyObject<IMessage> {
  public:
    MessageObject(MessageData data, std::unique_ptr<MessageHome> home, bool canWrite)
        : data(std::move(data)), home(std::move(home)) {
        writable = canWrite;
    }
    // The values go before the home: a home that tells its caller the message is gone does so
    // once nothing of the message holds what the home stands for.
    ~MessageObject() override {
        data = MessageData();
        home.reset();
    }

    HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        HRESULT hr = EnterOperation("GetAttachmentTable", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppTable == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        // Each row shares its attachment's values instead of copying them: a table over many
        // attachments would hold all their values twice.
        std::vector<SharedTableRow> rows;
        rows.reserve(data.attachments.size());
        for (const auto& [number, attachment] : data.attachments) {
            SharedTableRow row;
            row.own.push_back(Computed(PR_ATTACH_NUM, number));
            const PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
            const std::uint64_t size = content != nullptr && PROP_TYPE(content->tag) == PT_BINARY
                                           ? content->ByteCount()
                                           : 0;
            row.own.push_back(Computed(PR_ATTACH_SIZE, static_cast<LONG>(size)));
            row.shared = attachment;
            row.hidden = PR_ATTACH_DATA_BIN;
            rows.push_back(std::move(row));
        }
        *lppTable = NewSnapshotTable(std::move(rows), {PR_ATTACH_NUM, PR_ATTACH_METHOD,
                                                       PR_DISPLAY_NAME, PR_ATTACH_LONG_FILENAME,
                                                       PR_ATTACH_FILENAME, PR_ATTACH_LONG_PATHNAME,
                                                       PR_ATTACH_SIZE, PR_RENDERING_POSITION});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                         LPATTACH* lppAttach) override;
    HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID lpInterface, ULONG ulFlags,
                                           ULONG* lpulAttachmentNum, LPATTACH* lppAttach) override;
    HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG ulFlags) override {
        HRESULT hr = EnterOperation("DeleteAttach", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (!writable) {
            return MAPI_E_NO_ACCESS;
        }
        if (data.attachments.erase(ulAttachmentNum) == 0) {
            return MAPI_E_NOT_FOUND;
        }
        retiredNumbers.insert(ulAttachmentNum);
        return S_OK;
    }
    // A new attachment may take back a number that an attachment of the message's file had
    // (a ".msg" file keeps each attachment's number with it): one below the next number, not in
    // use, and neither deleted nor taken back since this object was opened, so that nobody
    // who still holds a number finds another attachment under it.
    // A new attachment that asked for a number another attachment held then takes it now,
    // when that one has gone: a link removed by the reattach that rebuilt its attachment.
    void GiveWantedNumbers() {
        std::vector<ULONG> asking;
        for (const auto& [number, attachment] : data.attachments) {
            if (attachment.wantedNumber && *attachment.wantedNumber != number) {
                asking.push_back(number);
            }
        }
        for (ULONG number : asking) {
            auto node = data.attachments.extract(number);
            const ULONG wanted = *node.mapped().wantedNumber;
            node.mapped().wantedNumber.reset();
            if (wanted < data.nextAttachmentNumber && data.attachments.count(wanted) == 0) {
                node.key() = wanted;
            }
            data.attachments.insert(std::move(node));
        }
    }
    bool TakeBackNumber(ULONG wanted) {
        if (wanted >= data.nextAttachmentNumber || data.attachments.count(wanted) > 0) {
            return false;
        }
        return retiredNumbers.insert(wanted).second;
    }
    HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        HRESULT hr = EnterOperation("GetRecipientTable", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppTable == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        std::vector<std::vector<PropertyValue>> rows;
        LONG rowId = 0;
        for (const PropertyBag& recipient : data.recipients) {
            std::vector<PropertyValue> row{Computed(PR_ROWID, rowId++)};
            for (const auto& entry : recipient.Values()) {
                row.push_back(entry.second);
            }
            rows.push_back(std::move(row));
        }
        *lppTable = NewSnapshotTable(std::move(rows), {PR_ROWID, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS,
                                                       PR_ADDRTYPE, PR_RECIPIENT_TYPE});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override {
        HRESULT hr = EnterOperation("ModifyRecipients", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (!writable) {
            return MAPI_E_NO_ACCESS;
        }
        if (lpMods == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if ((ulFlags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) != 0) {
            return MAPI_E_NO_SUPPORT;
        }
        if ((ulFlags & MODRECIP_ADD) == 0) {
            data.recipients.clear(); // no flag: the list replaces the recipients
        }
        for (ULONG i = 0; i < lpMods->cEntries; ++i) {
            PropertyBag recipient;
            const ADRENTRY& entry = lpMods->aEntries[i];
            for (ULONG v = 0; v < entry.cValues; ++v) {
                std::optional<PropertyValue> stored = ReadPropValue(entry.rgPropVals[v]);
                if (stored && PROP_ID(stored->tag) != PROP_ID(PR_ROWID)) {
                    recipient.Put(*stored);
                }
            }
            data.recipients.push_back(std::move(recipient));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override { return Unsupported("SubmitMessage"); }
    HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) override {
        return EnterOperation("SetReadFlag", ulFlags);
    }
    HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude,
                                     LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                                     LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                     LPVOID lpDestObj, ULONG ulFlags,
                                     LPSPropProblemArray* lppProblems) override;

    // The map that the message and everything in it share: the outermost message's.
    NameStreams* SharedNames() {
        NameStreams* outer = home->OuterNames();
        return outer != nullptr ? outer : &data.namedPropertyStreams;
    }

    MessageData data;

  protected:
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMessage});
    }
    NameStreams* Names() override { return SharedNames(); }
    PropertyBag& Bag() override { return data; }
    void AddComputed(std::vector<PropertyValue>& values) const override {
        values.push_back(Computed(PR_OBJECT_TYPE, MAPI_MESSAGE));
        home->AddComputed(values);
    }
    HRESULT Commit() override {
        GiveWantedNumbers();
        return home->Save(data);
    }

  private:
    std::unique_ptr<MessageHome> home;
    std::set<ULONG> retiredNumbers;
};

class AttachmentDataStream;

class AttachmentObject final : public PropertyObject<IAttach>, public TakesValuesInFile {
  public:
    AttachmentObject(MessageObject* message, ULONG number, AttachmentData data, bool canWrite,
                     bool created)
        : data(std::move(data)), message(message), number(number), created(created) {
        writable = canWrite;
        message->AddRef();
    }
    ~AttachmentObject() override { message->Release(); }

    void PutValueInFile(const PropertyValue& value) override { data.Put(value); }
    NameStreams* SharedNames() { return message->SharedNames(); }

    AttachmentData data;

  protected:
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IAttachment});
    }
    PropertyBag& Bag() override { return data; }
    NameStreams* Names() override { return SharedNames(); }
    void AddComputed(std::vector<PropertyValue>& values) const override {
        values.push_back(Computed(PR_OBJECT_TYPE, MAPI_ATTACH));
        values.push_back(Computed(PR_ATTACH_NUM, number));
    }
    // Outlook's files hold the object type in each attachment, others' do not: it is listed
    // where the file held it, so that an attachment rebuilt from what was listed holds it
    // exactly where its original did.
    bool ListsComputed(ULONG tag) const override { return tag != PR_OBJECT_TYPE; }
    // A ".msg" file stores the number with the attachment: one rebuilt from another's values
    // takes, while new, the number it had when that number is free, and otherwise at the
    // message's save if the attachment that held it has gone by then.
    bool TakesComputed(const PropertyValue& value) override {
        if (value.tag == PR_OBJECT_TYPE && value.number == MAPI_ATTACH) {
            data.Put(value);
            return true;
        }
        if (value.tag == PR_ATTACH_NUM) {
            const auto wanted = static_cast<ULONG>(value.number);
            if (wanted == number) {
                data.wantedNumber.reset();
                return true;
            }
            if (created && message->TakeBackNumber(wanted)) {
                number = wanted;
                data.wantedNumber.reset();
                return true;
            }
            if (created && wanted < number) {
                data.wantedNumber = wanted;
                return true;
            }
        }
        return false;
    }
    // Into the message, where it waits for the message's own SaveChanges.
    HRESULT Commit() override {
        auto it = message->data.attachments.find(number);
        if (it == message->data.attachments.end() && !created) {
            return MAPI_E_OBJECT_DELETED;
        }
        message->data.attachments[number] = data;
        created = false;
        return S_OK;
    }
    HRESULT OpenPropertyObject(ULONG ulPropTag, REFIID riid, ULONG, ULONG ulFlags,
                               LPUNKNOWN* lppUnk) override;

  private:
    MessageObject* message;
    ULONG number;
    bool created;
};

// Written content up to this size stays in memory; beyond it, it goes to scratch bytes, so that
// a big file reattached is never held whole.
constexpr std::uint64_t kHeldInMemory = 1024 * 1024;

// A binary property of an attachment as a stream. It reads and writes the attachment's working
// copy, so what is written is saved with the attachment.
class AttachmentDataStream final : public StreamBase {
  public:
    AttachmentDataStream(AttachmentObject* owner, ULONG tag, bool canWrite)
        : owner(owner), tag(tag), writable(canWrite) {
        owner->AddRef();
    }
    ~AttachmentDataStream() override { owner->Release(); }

    HRESULT ReadBytes(void* pv, ULONG cb, ULONG& done) override {
        // Read where it is: the attachment takes a copy of its values only to change them.
        const PropertyValue* held = std::as_const(owner->data).Find(tag);
        const PropertyValue& value =
            held != nullptr && PROP_TYPE(held->tag) == PT_BINARY ? *held : Value();
        const std::uint64_t size = value.ByteCount();
        const std::size_t count =
            position < size ? static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - position))
                            : 0;
        if (count > 0) {
            if (value.source) {
                // Straight from the file, so that big content is never held whole.
                if (!value.source->ReadAt(position, pv, count)) {
                    return STG_E_READFAULT;
                }
            } else {
                std::memcpy(pv, value.bytes.data() + position, count);
            }
        }
        position += count;
        done = static_cast<ULONG>(count);
        return S_OK;
    }
    bool Writable() const override { return writable; }
    HRESULT WriteBytes(const void* pv, ULONG cb, ULONG& done) override {
        const std::uint64_t end = position + cb;
        PropertyValue* value = Writable(end);
        if (value == nullptr) {
            return STG_E_MEDIUMFULL;
        }
        if (scratch) {
            if (!scratch->Write(position, pv, cb)) {
                return STG_E_WRITEFAULT;
            }
        } else {
            if (value->bytes.size() < end) {
                value->bytes.resize(static_cast<std::size_t>(end));
            }
            if (cb > 0) {
                std::memcpy(value->bytes.data() + position, pv, cb);
            }
        }
        position = end;
        done = cb;
        return S_OK;
    }

    // Content still in its file may go on from there by the system's copy.
    bool NativeRunAt(std::uint64_t at, NativeRun& run) override {
        const PropertyValue* value = std::as_const(owner->data).Find(tag);
        return value != nullptr && PROP_TYPE(value->tag) == PT_BINARY && value->source &&
               at < value->ByteCount() && value->source->NativeRunAt(at, run);
    }
    std::uint64_t Position() const override { return position; }
    void MoveTo(std::uint64_t target) override { position = target; }
    HRESULT SizeOf(std::uint64_t& size) const override {
        const PropertyValue* value = std::as_const(owner->data).Find(tag);
        size = value != nullptr && PROP_TYPE(value->tag) == PT_BINARY ? value->ByteCount() : 0;
        return S_OK;
    }
    HRESULT Resize(std::uint64_t size) override {
        PropertyValue* value = Writable(size);
        if (value == nullptr) {
            return STG_E_MEDIUMFULL;
        }
        if (scratch) {
            return scratch->Truncate(size) ? S_OK : STG_E_WRITEFAULT;
        }
        value->bytes.resize(static_cast<std::size_t>(size));
        return S_OK;
    }

  private:
    PropertyValue& Value() {
        PropertyValue* value = owner->data.Find(tag);
        if (value == nullptr || PROP_TYPE(value->tag) != PT_BINARY) {
            owner->data.SetBinary(tag, std::string());
            value = owner->data.Find(tag);
        }
        return *value;
    }
    // The value, ready to be changed and to reach `size` bytes: after this, `scratch` is set
    // when the content is in scratch bytes that this stream alone may change, and the content
    // is in the value's `bytes` otherwise. Content still in its file, or shared with a copy of
    // the value, is copied first. Null when the copy fails.
    PropertyValue* Writable(std::uint64_t size) {
        PropertyValue& value = Value();
        value.asRead.reset(); // changed in place: no longer the bytes the file held
        // Held by the value and by this stream, and by no copy of the value.
        if (scratch && value.source == scratch && scratch.use_count() == 2) {
            return &value;
        }
        scratch.reset();
        const std::uint64_t count = value.ByteCount();
        const std::uint64_t needed = std::max(size, count);
        if (needed > kHeldInMemory) {
            if (std::shared_ptr<ScratchBytes> fresh = NewScratchBytes()) {
                if (!CopyContent(value, *fresh, count)) {
                    return nullptr;
                }
                value.bytes.clear();
                value.bytes.shrink_to_fit();
                value.source = fresh;
                scratch = std::move(fresh);
                return &value;
            }
        }
        if (value.source) {
            const std::string* loaded = value.source->Load();
            if (loaded == nullptr) {
                return nullptr;
            }
            value.bytes = *loaded;
            value.source.reset();
        }
        return &value;
    }
    // The value's `count` bytes into `target`, a block at a time.
    static bool CopyContent(const PropertyValue& value, ScratchBytes& target, std::uint64_t count) {
        if (!value.source) {
            return target.Write(0, value.bytes.data(), value.bytes.size());
        }
        std::string block(
            static_cast<std::size_t>(std::min<std::uint64_t>(count, kStreamCopyChunk)), '\0');
        for (std::uint64_t at = 0; at < count; at += block.size()) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count - at));
            if (!value.source->ReadAt(at, block.data(), piece) ||
                !target.Write(at, block.data(), piece)) {
                return false;
            }
        }
        return true;
    }

    AttachmentObject* owner;
    ULONG tag;
    bool writable;
    std::uint64_t position = 0;
    // The scratch bytes this stream wrote the content into.
    std::shared_ptr<ScratchBytes> scratch;
};

EmbeddedMessageHome::EmbeddedMessageHome(AttachmentObject* attachment) : attachment(attachment) {
    attachment->AddRef();
}
EmbeddedMessageHome::~EmbeddedMessageHome() {
    attachment->Release();
}
HRESULT EmbeddedMessageHome::Save(MessageData& data) {
    attachment->data.embedded = std::make_unique<MessageData>(data);
    return S_OK;
}
NameStreams* EmbeddedMessageHome::OuterNames() {
    return attachment->SharedNames();
}

HRESULT AttachmentObject::OpenPropertyObject(ULONG ulPropTag, REFIID riid, ULONG, ULONG ulFlags,
                                             LPUNKNOWN* lppUnk) {
    const bool wantsWrite = (ulFlags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
    if (wantsWrite && !writable) {
        return MAPI_E_NO_ACCESS;
    }
    if (PROP_TYPE(ulPropTag) == PT_BINARY) {
        if (riid != IID_IStream && riid != IID_ISequentialStream && riid != IID_IUnknown) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        const PropertyValue* value = std::as_const(data).Find(ulPropTag);
        const bool present = value != nullptr && PROP_TYPE(value->tag) == PT_BINARY;
        if ((ulFlags & MAPI_CREATE) != 0) {
            data.SetBinary(ulPropTag, std::string()); // a new, empty content
        } else if (!present) {
            return MAPI_E_NOT_FOUND;
        }
        auto* stream = new AttachmentDataStream(this, ulPropTag, (ulFlags & MAPI_MODIFY) != 0);
        *lppUnk = static_cast<IStream*>(stream);
        return S_OK;
    }
    if (PROP_ID(ulPropTag) == PROP_ID(PR_ATTACH_DATA_OBJ) && PROP_TYPE(ulPropTag) == PT_OBJECT) {
        if (riid != IID_IMessage) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        MessageData embedded;
        if (data.embedded && (ulFlags & MAPI_CREATE) == 0) {
            embedded = *std::as_const(data).embedded;
        } else if ((ulFlags & MAPI_CREATE) == 0) {
            return MAPI_E_NOT_FOUND;
        }
        auto* message =
            new MessageObject(std::move(embedded), std::make_unique<EmbeddedMessageHome>(this),
                              (ulFlags & MAPI_MODIFY) != 0);
        *lppUnk = static_cast<IMessage*>(message);
        return S_OK;
    }
    return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE MessageObject::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface,
                                                    ULONG ulFlags, LPATTACH* lppAttach) {
    HRESULT hr = EnterOperation("OpenAttach", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppAttach == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAttach = nullptr;
    if (lpInterface != nullptr && *lpInterface != IID_IAttachment &&
        *lpInterface != IID_IMAPIProp && *lpInterface != IID_IUnknown) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if ((ulFlags & MAPI_MODIFY) != 0 && !writable) {
        return MAPI_E_NO_ACCESS;
    }
    auto it = data.attachments.find(ulAttachmentNum);
    if (it == data.attachments.end()) {
        return MAPI_E_NOT_FOUND;
    }
    const bool canWrite = writable && (ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
    if (RunWatcher* watcher = CurrentRunWatcher()) {
        const AttachmentData& attachment = it->second;
        watcher->AttachmentOpened({attachment.Method(),
                                   attachment.Text(PR_ATTACH_LONG_FILENAME).value_or(""),
                                   attachment.Text(PR_ATTACH_FILENAME).value_or(""),
                                   attachment.Text(PR_DISPLAY_NAME).value_or("")});
    }
    *lppAttach = new AttachmentObject(this, ulAttachmentNum, it->second, canWrite, false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MessageObject::CreateAttach(LPCIID lpInterface, ULONG ulFlags,
                                                      ULONG* lpulAttachmentNum,
                                                      LPATTACH* lppAttach) {
    HRESULT hr = EnterOperation("CreateAttach", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppAttach == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAttach = nullptr;
    if (lpInterface != nullptr && *lpInterface != IID_IAttachment) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if (!writable) {
        return MAPI_E_NO_ACCESS;
    }
    // Numbers only grow, so a deleted attachment's number is never handed out again.
    const ULONG number = data.nextAttachmentNumber++;
    if (lpulAttachmentNum != nullptr) {
        *lpulAttachmentNum = number;
    }
    *lppAttach = new AttachmentObject(this, number, AttachmentData(), true, true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MessageObject::CopyTo(ULONG, LPCIID, LPSPropTagArray lpExcludeProps,
                                                ULONG_PTR, LPMAPIPROGRESS, LPCIID lpInterface,
                                                LPVOID lpDestObj, ULONG ulFlags,
                                                LPSPropProblemArray* lppProblems) {
    HRESULT hr = EnterOperation("CopyTo", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppProblems != nullptr) {
        *lppProblems = nullptr;
    }
    if (lpDestObj == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpInterface != nullptr && *lpInterface != IID_IMessage) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if ((ulFlags & MAPI_MOVE) != 0) {
        return MAPI_E_NO_SUPPORT;
    }
    auto* target = static_cast<IMessage*>(lpDestObj);
    NameStreams* names = SharedNames();
    // A message of ours with a map of its own and no names yet takes the whole map, so that a
    // message written into a ".msg" file of its own keeps its map as it was.
    if (auto* ours = dynamic_cast<MessageObject*>(target); ours != nullptr && ours != this) {
        NameStreams* theirs = ours->SharedNames();
        if (theirs == &ours->data.namedPropertyStreams && theirs->empty()) {
            *theirs = *names;
        }
    }
    return CopyMessage(data, target, TagsOf(lpExcludeProps), names);
}

} // namespace

IMessage* NewMessageObject(MessageData data, std::unique_ptr<MessageHome> home, bool writable) {
    return new MessageObject(std::move(data), std::move(home), writable);
}

IMessage* NewStoreMessage(const std::shared_ptr<StoreData>& store, ULONG number, bool writable) {
    LoadMessageRecord(*store, number); // callers that must know load it first themselves
    const MessageRecord& record = store->messages.at(number);
    return new MessageObject(
        record.data, std::make_unique<StoreMessageHome>(store, record.folder, number), writable);
}

IMessage* NewFolderMessage(const std::shared_ptr<StoreData>& store, ULONG folder) {
    return new MessageObject(MessageData(), std::make_unique<StoreMessageHome>(store, folder, 0),
                             true);
}

} // namespace embedded
