// The ".msg" layout, the Outlook item file format, over any IStorage: a message read from a
// storage into the store's message form (msg_read.cpp), and written from that form into a
// storage (msg_write.cpp). The same code serves this platform's compound files and the
// system's own storages.
#pragma once

#include "platform/embedded/store/message_data.h"
#include "platform/ole_storage.h"

#include <cstdint>
#include <memory>

namespace embedded {

// Attachment contents, and other binary values from this size on, stay in their storage until
// they are asked for.
constexpr std::uint64_t kMsgValueInFileFrom = 64 * 1024;

// Where the storage of a message that was read comes from, so that the values left in it can be
// read later and the parts that were not interpreted copied when the message is written again:
// a file opened anew when needed, or a storage that the message holds.
class MsgOrigin {
  public:
    virtual ~MsgOrigin() = default;
    // The root storage as it was read, with one reference for the caller; a failure when it is
    // gone or has changed since.
    virtual HRESULT OpenRoot(IStorage** root) const = 0;
    // The most bytes that one stream of it can hold: a larger size is a damaged directory.
    virtual std::uint64_t Capacity() const = 0;
};

// The message in `root`, top-level, strings in UTF-8 or UTF-16 whatever width the storage has
// them in. `origin` gives `root` again later. MAPI_E_CORRUPT_DATA for a storage that is damaged
// or holds no message.
HRESULT ReadMsgStorage(IStorage* root, const std::shared_ptr<const MsgOrigin>& origin,
                       MessageData& message);

// An origin that holds `storage` (one reference) for as long as a value needs it.
std::shared_ptr<const MsgOrigin> HeldStorageOrigin(IStorage* storage);

// Puts `message` into `root` as a top-level message, in place of the streams and storages that
// were there. What the message read from a storage and did not change goes back as that storage
// held it, byte for byte: values in their types and bytes (an 8-bit string stays 8-bit),
// recipients and attachments under their storages' numbers, the header's counters unless the
// storages they count changed, the storages' classes (the root's among them). Values set anew
// are written with every string as PT_UNICODE; a new message leaves the root's class as it is.
// A root that holds elements already (a message may still read its values from them) is
// written through a temporary storage first.
HRESULT WriteMsgStorage(const MessageData& message, IStorage* root);

} // namespace embedded
