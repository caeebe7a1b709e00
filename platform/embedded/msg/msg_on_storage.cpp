// Messages over a storage: OpenIMsgSession, OpenIMsgOnIStg and CloseIMsgSession. A message
// over a storage is the store's own message object; only its top-level SaveChanges differs,
// writing the message into the storage.
#include "platform/embedded/msg/msg_layout.h"

#include "platform/embedded/msg/msg_open_parts.h"
#include "platform/embedded/store/message_object.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/shell_folders.h"

#include <limits>
#include <memory>

namespace embedded {
namespace {

class HeldStorage final : public MsgOrigin {
  public:
    explicit HeldStorage(IStorage* storage) : storage(storage) { storage->AddRef(); }
    ~HeldStorage() override { storage->Release(); }
    HRESULT OpenRoot(IStorage** root) const override {
        storage->AddRef();
        *root = storage;
        return S_OK;
    }
    // A stream is read with one call at most.
    std::uint64_t Capacity() const override { return std::numeric_limits<ULONG>::max(); }

  private:
    IStorage* storage;
};

// What OpenIMsgOnIStg's caller asked of the message beside its storage.
struct StorageMessageTerms {
    bool commitOnSave = true;
    MSGCALLRELEASE* callRelease = nullptr;
    ULONG callerData = 0;
};

class StorageMessageHome final : public MessageHome {
  public:
    // `origin` is set when the message was read from the storage.
    StorageMessageHome(IStorage* storage, std::shared_ptr<const MsgOrigin> origin,
                       StorageMessageTerms terms)
        : storage(storage), origin(std::move(origin)), terms(terms) {
        storage->AddRef();
    }
    // The home goes with the message's last reference: the caller hears of it only once the
    // message holds nothing of the storage any more, so that its own reference may be the last.
    ~StorageMessageHome() override {
        if (origin) {
            layout::CloseOpenPartsOf(origin.get());
        }
        origin.reset();
        storage->Release();
        if (terms.callRelease != nullptr) {
            terms.callRelease(terms.callerData, message);
        }
    }
    // The message this home belongs to, as the caller's callback is given it.
    void BelongsTo(IMessage* owner) { message = owner; }

    HRESULT Save(MessageData& data) override {
        HRESULT hr = WriteMsgStorage(data, storage);
        if (SUCCEEDED(hr) && origin) {
            // The values still read from the storage are gone with its old elements: take the
            // message as the storage holds it now, its attachments numbered as they are there.
            origin = HeldStorageOrigin(storage);
            MessageData saved;
            hr = ReadMsgStorage(storage, origin, saved);
            if (SUCCEEDED(hr)) {
                data = std::move(saved);
            }
        }
        // A transacted storage keeps what the message wrote only once it is committed; a
        // caller that commits the storage itself says so when it opens the message.
        if (SUCCEEDED(hr) && terms.commitOnSave) {
            hr = storage->Commit(STGC_DEFAULT);
        }
        return hr;
    }

  private:
    IStorage* storage;
    std::shared_ptr<const MsgOrigin> origin;
    StorageMessageTerms terms;
    IMessage* message = nullptr;
};

} // namespace

std::shared_ptr<const MsgOrigin> HeldStorageOrigin(IStorage* storage) {
    return std::make_shared<HeldStorage>(storage);
}

} // namespace embedded

// The session only groups messages for the caller; each message keeps what it needs itself.
struct _MSGSESS {
    LPMALLOC allocator;
};

SCODE STDAPICALLTYPE OpenIMsgSession(LPMALLOC lpMalloc, ULONG ulFlags, LPMSGSESS* lppMsgSess) {
    HRESULT hr = embedded::EnterOperation("OpenIMsgSession", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppMsgSess == nullptr || lpMalloc == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsgSess = new _MSGSESS{lpMalloc};
    return S_OK;
}

void STDAPICALLTYPE CloseIMsgSession(LPMSGSESS lpMsgSess) {
    embedded::EnterOperation("CloseIMsgSession");
    delete lpMsgSess;
}

SCODE STDAPICALLTYPE OpenIMsgOnIStg(LPMSGSESS lpMsgSess, LPALLOCATEBUFFER lpAllocateBuffer,
                                    LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer,
                                    LPMALLOC lpMalloc, LPVOID, LPSTORAGE lpStg,
                                    MSGCALLRELEASE* lpfMsgCallRelease, ULONG ulCallerData,
                                    ULONG ulFlags, LPMESSAGE* lppMsg) {
    HRESULT hr = embedded::EnterOperation("OpenIMsgOnIStg", ulFlags);
    if (FAILED(hr)) {
        return hr;
    }
    if (lppMsg == nullptr || lpMsgSess == nullptr || lpStg == nullptr ||
        lpAllocateBuffer == nullptr || lpAllocateMore == nullptr || lpFreeBuffer == nullptr ||
        lpMalloc == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsg = nullptr;
    // A storage that already holds a message opens with it; an empty one gives a new message.
    embedded::MessageData data;
    std::shared_ptr<const embedded::MsgOrigin> origin;
    embedded::InnerCalls inner;
    ComPtr<IEnumSTATSTG> elements;
    hr = lpStg->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG first{};
    ULONG fetched = 0;
    hr = elements->Next(1, &first, &fetched);
    if (fetched > 0) {
        CoTaskMemFree(first.pwcsName);
    }
    if (fetched > 0 || FAILED(hr)) {
        origin = embedded::HeldStorageOrigin(lpStg);
        hr = embedded::ReadMsgStorage(lpStg, origin, data);
        if (FAILED(hr)) {
            return hr;
        }
    }
    const embedded::StorageMessageTerms terms{(ulFlags & IMSG_NO_ISTG_COMMIT) == 0,
                                              lpfMsgCallRelease, ulCallerData};
    auto home = std::make_unique<embedded::StorageMessageHome>(lpStg, std::move(origin), terms);
    embedded::StorageMessageHome* homeOfMessage = home.get();
    *lppMsg = embedded::NewMessageObject(std::move(data), std::move(home), true);
    homeOfMessage->BelongsTo(*lppMsg);
    return S_OK;
}
