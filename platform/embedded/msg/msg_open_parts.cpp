// The parts of messages' storages kept open for the values read on demand: the roots, the
// storages below them and the value streams, the few used last, and the one lock they share.
#include "platform/embedded/msg/msg_open_parts.h"

#include "platform/embedded/trace/fault_injection.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <map>

namespace embedded::layout {
namespace {

// The lock of the lists below, held while a part is found, opened, read or let go. A spin lock
// on std::atomic_flag rather than a std::mutex: this room is built for Windows too, with
// mingw-w64's compilers of the win32 thread model (scripts/check-windows, the test
// MAPI32.DLL), whose standard library has no std::mutex; and the room makes no system call of
// its own, so no critical section either.
class SpinLock {
  public:
    void lock() {
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

class Locked {
  public:
    explicit Locked(SpinLock& lock) : lock(lock) { lock.lock(); }
    ~Locked() { lock.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    SpinLock& lock;
};

// The roots and streams that values read on demand keep open: only the few used last stay open,
// so that a folder of many messages does not run out of descriptors, and the streams of one
// message read one after another find its root open (reading its directory again for each
// would make a message's time grow with the square of its attachments). The storages between
// a root and its streams stay open with the root: a system storage reverts the streams of a
// storage that is let go, and opens each storage only once at a time.
struct OpenRoot {
    std::shared_ptr<const MsgOrigin> origin;
    ComPtr<IStorage> root;
    std::map<StoragePath, ComPtr<IStorage>> storages;
};
struct OpenStream {
    const void* owner;
    const MsgOrigin* origin;
    ComPtr<IStream> stream;
};
constexpr std::size_t kOpenRootsKept = 4;
constexpr std::size_t kOpenStreamsKept = 16;

SpinLock& OpenPartsLock() {
    static SpinLock lock;
    return lock;
}
std::list<OpenRoot>& OpenRoots() {
    static std::list<OpenRoot> roots;
    return roots;
}
std::list<OpenStream>& OpenStreams() {
    static std::list<OpenStream> streams;
    return streams;
}

// Lets go of every open part: the streams first, then the storages they lie in.
void CloseAllParts() {
    OpenStreams().clear();
    OpenRoots().clear();
}

// Lets go of the open parts of one origin, the same way. Called with the lock held.
void ClosePartsOf(const MsgOrigin* origin) {
    OpenStreams().remove_if([&](const OpenStream& open) { return open.origin == origin; });
    OpenRoots().remove_if([&](const OpenRoot& open) { return open.origin.get() == origin; });
}

// The root of `origin`, open; null when it cannot be opened. Called with the lock held.
OpenRoot* RootOf(const std::shared_ptr<const MsgOrigin>& origin) {
    std::list<OpenRoot>& roots = OpenRoots();
    auto it = std::find_if(roots.begin(), roots.end(),
                           [&](const OpenRoot& open) { return open.origin == origin; });
    if (it != roots.end()) {
        roots.splice(roots.begin(), roots, it);
        return &roots.front();
    }
    ComPtr<IStorage> root;
    if (FAILED(origin->OpenRoot(root.Out()))) {
        return nullptr;
    }
    if (roots.size() == kOpenRootsKept) {
        ClosePartsOf(roots.back().origin.get());
    }
    roots.push_front({origin, std::move(root), {}});
    return &roots.front();
}

// The storage at `path` below the root of `origin`, with one reference. Called with the lock
// held.
HRESULT StorageAt(const std::shared_ptr<const MsgOrigin>& origin, const StoragePath& path,
                  IStorage** storage) {
    OpenRoot* open = RootOf(origin);
    if (open == nullptr) {
        return MAPI_E_CORRUPT_DATA; // the file changed under the message: its old bytes are gone
    }
    IStorage* at = open->root.Get();
    StoragePath below;
    for (const Name& name : path) {
        below.push_back(name);
        ComPtr<IStorage>& child = open->storages[below];
        if (!child && FAILED(OpenChildStorage(at, name, child.Out()))) {
            open->storages.erase(below);
            return MAPI_E_CORRUPT_DATA;
        }
        at = child.Get();
    }
    at->AddRef();
    *storage = at;
    return S_OK;
}

// A value stream of a message, found again by its path inside the storage when it is read.
class StreamSource final : public ByteSource {
  public:
    StreamSource(std::shared_ptr<const MsgOrigin> origin, StoragePath storages, Name stream,
                 std::uint64_t size)
        : origin(std::move(origin)), storages(std::move(storages)), stream(std::move(stream)),
          size(size) {}
    ~StreamSource() override {
        Locked locked(OpenPartsLock());
        OpenStreams().remove_if([&](const OpenStream& open) { return open.owner == this; });
    }
    std::uint64_t Size() const override { return size; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const override {
        if (offset > size || count > size - offset) {
            return false;
        }
        InnerCalls inner;
        Locked locked(OpenPartsLock());
        IStream* reader = OpenReader();
        return reader != nullptr && (count == 0 || layout::ReadAt(reader, offset, buffer, count));
    }
    bool NativeRunAt(std::uint64_t offset, NativeRun& run) const override {
        if (offset >= size) {
            return false;
        }
        InnerCalls inner;
        Locked locked(OpenPartsLock());
        StreamBase* own = EmbeddedStreamOf(OpenReader());
        if (own == nullptr || !own->NativeRunAt(offset, run)) {
            return false;
        }
        run.length = std::min<std::uint64_t>(run.length, size - offset);
        return true;
    }

  private:
    // The stream, opened again when it is not among those kept open, and put first among them;
    // null when it cannot be. Called with the lock held.
    IStream* OpenReader() const {
        std::list<OpenStream>& open = OpenStreams();
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const OpenStream& entry) { return entry.owner == this; });
        if (it == open.end()) {
            ComPtr<IStream> reader = Reopen();
            if (!reader) {
                return nullptr;
            }
            open.push_front({this, origin.get(), std::move(reader)});
            if (open.size() > kOpenStreamsKept) {
                open.pop_back();
            }
        } else if (it != open.begin()) {
            open.splice(open.begin(), open, it);
        }
        return open.front().stream.Get();
    }

    ComPtr<IStream> Reopen() const {
        ComPtr<IStorage> storage;
        ComPtr<IStream> reader;
        if (FAILED(StorageAt(origin, storages, storage.Out())) ||
            FAILED(OpenChildStream(storage.Get(), stream, reader.Out())) ||
            SizeOf(reader.Get()) != size) {
            return ComPtr<IStream>();
        }
        return reader;
    }

    std::shared_ptr<const MsgOrigin> origin;
    StoragePath storages;
    Name stream;
    std::uint64_t size;
};

} // namespace

std::shared_ptr<const ByteSource> NewStreamSource(std::shared_ptr<const MsgOrigin> origin,
                                                  StoragePath storages, Name stream,
                                                  std::uint64_t size) {
    return std::make_shared<StreamSource>(std::move(origin), std::move(storages), std::move(stream),
                                          size);
}

HRESULT OpenStorageAt(const std::shared_ptr<const MsgOrigin>& origin, const StoragePath& path,
                      IStorage** storage) {
    Locked locked(OpenPartsLock());
    return StorageAt(origin, path, storage);
}

void CloseOpenParts() {
    Locked locked(OpenPartsLock());
    CloseAllParts();
}

void CloseOpenPartsOf(const MsgOrigin* origin) {
    Locked locked(OpenPartsLock());
    ClosePartsOf(origin);
}

} // namespace embedded::layout
