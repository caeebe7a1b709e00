// IStorage and its streams over a tree in memory, written out as a compound file at the root's
// Commit; StgCreateDocfile and WriteClassStg. A storage from StgCreateDocfile is transacted
// whatever the mode asks: nothing exists at its name until Commit, which replaces the file
// whole through a temporary file in the same folder. A Commit with nothing changed since the
// last one that wrote writes nothing: a message saved on the storage commits it, and its
// caller commits again. The message store's big written content waits in the same kind of
// unlinked temporary file as a big stream.
#include "platform/embedded/com/stream_base.h"
#include "platform/embedded/com/whole_streams.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/storage/compound_file_rewrite.h"
#include "platform/embedded/storage/storage_elements.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/embedded/store/message_data.h"
#include "platform/embedded/store/property_object.h"
#include "platform/embedded/storage/storage_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace embedded {

namespace {

constexpr std::size_t kInMemoryLimit = 64 * 1024;
// How a whole stream is created: anew, over an element of its name.
constexpr DWORD kWholeStreamMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

} // namespace

// ---- stream contents ----

SpillBuffer::~SpillBuffer() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

bool SpillBuffer::Spill(std::uint64_t needed) {
    if (file != nullptr || needed <= kInMemoryLimit) {
        return true;
    }
    file = std::tmpfile(); // unlinked: it goes away with the buffer, or with the process
    if (file == nullptr) {
        return false;
    }
    if (!memory.empty() && std::fwrite(memory.data(), 1, memory.size(), file) != memory.size()) {
        std::fclose(file);
        file = nullptr;
        return false;
    }
    memory.clear();
    memory.shrink_to_fit();
    return true;
}

bool SpillBuffer::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (offset > size || count > size - offset) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (file == nullptr) {
        std::memcpy(buffer, memory.data() + offset, count);
        return true;
    }
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(buffer, 1, count, file) == count;
}

bool SpillBuffer::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    const std::uint64_t end = offset + count;
    if (end < offset || !Spill(end)) {
        return false;
    }
    if (file == nullptr) {
        if (memory.size() == offset) {
            if (count > 0) {
                memory.append(static_cast<const char*>(data), count); // the usual: at the end
            }
        } else {
            if (memory.size() < end) {
                memory.resize(static_cast<std::size_t>(end));
            }
            if (count > 0) {
                std::memcpy(memory.data() + offset, data, count);
            }
        }
    } else if (count > 0) {
        if (offset > size && !Resize(offset)) {
            return false;
        }
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fwrite(data, 1, count, file) != count || std::fflush(file) != 0) {
            return false;
        }
    }
    size = std::max(size, end);
    return true;
}

bool SpillBuffer::Resize(std::uint64_t newSize) {
    if (!Spill(newSize)) {
        return false;
    }
    if (file == nullptr) {
        memory.resize(static_cast<std::size_t>(newSize));
    } else if (std::fflush(file) != 0 ||
               ftruncate(fileno(file), static_cast<off_t>(newSize)) != 0) {
        return false;
    }
    size = newSize;
    return true;
}

// ---- scratch bytes of the message store ----

namespace {

class SpilledBytes final : public ScratchBytes {
  public:
    std::uint64_t Size() const override { return buffer.Size(); }
    bool ReadAt(std::uint64_t offset, void* data, std::size_t count) const override {
        return buffer.ReadAt(offset, data, count);
    }

  protected:
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override {
        return buffer.WriteAt(offset, data, count);
    }
    bool ResizeTo(std::uint64_t size) override { return buffer.Resize(size); }

  private:
    SpillBuffer buffer;
};

std::shared_ptr<ScratchBytes> NewSpilledBytes() {
    return std::make_shared<SpilledBytes>();
}

// Set before main: a message's big written content goes where a storage's big streams go.
[[maybe_unused]] const bool scratchIsSpilled = (SetScratchMaker(&NewSpilledBytes), true);

} // namespace

// ---- writing the file ----

namespace {

bool WriteNode(const StorageNode& node, CompoundWriter& writer) {
    if (node.classId != ClassId{} && !writer.SetClassId(node.classId)) {
        return false;
    }
    for (const auto& [name, stream] : node.streams) {
        if (!writer.BeginStream(name)) {
            return false;
        }
        if (const std::string* memory = stream->content.Memory()) {
            // A small stream goes to the writer from where it is held.
            if ((!memory->empty() && !writer.Write(memory->data(), memory->size())) ||
                !writer.EndStream()) {
                return false;
            }
            continue;
        }
        std::string chunk;
        for (std::uint64_t at = 0; at < stream->content.Size();) {
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(kStreamCopyChunk, stream->content.Size() - at));
            chunk.resize(count);
            if (!stream->content.ReadAt(at, chunk.data(), count) ||
                !writer.Write(chunk.data(), count)) {
                return false;
            }
            at += count;
        }
        if (!writer.EndStream()) {
            return false;
        }
    }
    for (const auto& [name, storage] : node.storages) {
        if (!writer.BeginStorage(name) || !WriteNode(*storage, writer) || !writer.EndStorage()) {
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool WriteCompoundFile(const StorageNode& root, const std::string& nativePath,
                       unsigned sectorSize) {
    std::unique_ptr<CompoundWriter> writer = CompoundWriter::Create(nativePath, sectorSize);
    if (!writer) {
        return false;
    }
    const bool written = WriteNode(root, *writer);
    const bool closed = writer->Close();
    return written && closed;
}

namespace {

// How a compound file replaces another: its rename step, its expected old file, its errors.
ReplaceSteps CompoundSteps(std::optional<FileIdentity> expected) {
    ReplaceSteps steps;
    steps.rename = kCompoundRenameStep;
    steps.expected = expected;
    steps.resultOfErrno = StorageResultOfErrno;
    return steps;
}

// Writes `root` into the temporary file of a replacement.
std::function<HRESULT(const std::string&)> CompoundWrite(const StorageNode& root,
                                                         unsigned sectorSize) {
    return [&root, sectorSize](const std::string& temporary) {
        HRESULT hr = EnterOperation("CompoundFileWrite");
        if (SUCCEEDED(hr) && !WriteCompoundFile(root, temporary, sectorSize)) {
            hr = STG_E_WRITEFAULT;
        }
        return hr;
    };
}

HRESULT ToldWritten(HRESULT hr, const std::string& nativePath) {
    if (SUCCEEDED(hr)) {
        if (RunWatcher* watcher = CurrentRunWatcher()) {
            watcher->FileWritten(nativePath);
        }
    }
    return hr;
}

} // namespace

HRESULT ReplaceWithCompoundFile(const StorageNode& root, const std::string& nativePath,
                                std::optional<FileIdentity> expected, unsigned sectorSize) {
    return ToldWritten(
        ReplaceFileDurably(nativePath, CompoundWrite(root, sectorSize), CompoundSteps(expected)),
        nativePath);
}

HRESULT PlaceCompoundFileAtBarrier(const StorageNode& root, const std::string& nativePath,
                                   std::optional<FileIdentity> expected, unsigned sectorSize,
                                   const std::function<void(HRESULT)>& placed,
                                   std::string& temporary) {
    return ToldWritten(ReplaceFileAtBarrier(nativePath, CompoundWrite(root, sectorSize),
                                            CompoundSteps(expected), placed, temporary),
                       nativePath);
}

// ---- the COM objects ----

namespace {

std::string NameFrom(const OLECHAR* name) {
    return Utf8FromUtf16(std::u16string_view(name));
}

// Whether a tree has changed since its file was last written; shared by the root and every
// storage and stream open inside it. A new tree has its file still to write.
struct TreeChanges {
    bool pending = true;
};

class NodeStream final : public StreamBase {
  public:
    NodeStream(IStorage* root, std::shared_ptr<TreeChanges> changes,
               std::shared_ptr<StreamNode> node, bool writable, bool traced)
        : root(root), changes(std::move(changes)), node(std::move(node)), writable(writable),
          traced(traced) {
        root->AddRef();
    }
    ~NodeStream() override { root->Release(); }

    HRESULT ReadBytes(void* pv, ULONG cb, ULONG& done) override {
        const std::uint64_t size = node->content.Size();
        const std::size_t count =
            position < size ? static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - position))
                            : 0;
        if (!node->content.ReadAt(position, pv, count)) {
            return STG_E_READFAULT;
        }
        position += count;
        done = static_cast<ULONG>(count);
        return S_OK;
    }
    bool Writable() const override { return writable; }
    bool Traced() const override { return traced; }
    HRESULT WriteBytes(const void* pv, ULONG cb, ULONG& done) override {
        changes->pending = true;
        if (!node->content.WriteAt(position, pv, cb)) {
            return STG_E_MEDIUMFULL;
        }
        position += cb;
        done = cb;
        return S_OK;
    }

    std::uint64_t Position() const override { return position; }
    void MoveTo(std::uint64_t target) override { position = target; }
    HRESULT SizeOf(std::uint64_t& size) const override {
        size = node->content.Size();
        return S_OK;
    }
    HRESULT Resize(std::uint64_t size) override {
        changes->pending = true;
        return node->content.Resize(size) ? S_OK : STG_E_MEDIUMFULL;
    }

  private:
    IStorage* root;
    std::shared_ptr<TreeChanges> changes;
    std::shared_ptr<StreamNode> node;
    bool writable;
    bool traced;
    std::uint64_t position = 0;
};

class NodeStorage final : public Counted<IStorage>, public TakesWholeStreams {
  public:
    // `nativePath` is the file of a root storage; empty for a storage inside it, and for a
    // root that no file stands behind. An untraced storage is one that a room of this platform
    // works with inside a call: its calls and its streams' are no operations of their own.
    NodeStorage(IStorage* root, std::shared_ptr<TreeChanges> changes,
                std::shared_ptr<StorageNode> node, std::string nativePath, bool traced = true)
        : root(root), changes(std::move(changes)), node(std::move(node)),
          nativePath(std::move(nativePath)), traced(traced) {
        if (root != nullptr) {
            root->AddRef();
        }
    }
    ~NodeStorage() override {
        if (root != nullptr) {
            root->Release();
        }
    }

    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD,
                                           IStream** ppstm) override {
        HRESULT hr = Enter("CreateStream", grfMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *ppstm = nullptr;
        std::string name;
        hr = NewElementName(pwcsName, grfMode, name);
        if (FAILED(hr)) {
            return hr;
        }
        changes->pending = true;
        node->storages.erase(name);
        auto stream = std::make_shared<StreamNode>();
        *ppstm = new NodeStream(Root(), changes, stream, true, traced);
        node->streams.insert_or_assign(std::move(name), std::move(stream));
        return S_OK;
    }
    HRESULT PutWholeStream(std::string_view given, const void* data, std::size_t size) override {
        HRESULT hr = Enter("CreateStream", kWholeStreamMode);
        if (FAILED(hr)) {
            return hr;
        }
        std::string name(given);
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // An ASCII name is as many units as bytes.
        if (ascii ? !ValidName(std::string_view(name))
                  : !ValidName(std::u16string_view(Utf16FromUtf8(name)))) {
            return STG_E_INVALIDPARAMETER;
        }
        changes->pending = true;
        node->storages.erase(name);
        auto stream = std::make_shared<StreamNode>();
        StreamNode& content = *stream;
        // A message's streams come in the order of their names, mostly: each goes at the end.
        node->streams.insert_or_assign(node->streams.end(), std::move(name), std::move(stream));
        if (size == 0) {
            return S_OK;
        }
        // What the stream's Write checks and does.
        hr = Enter("Write", size);
        if (FAILED(hr)) {
            return hr;
        }
        if (data == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        return content.content.WriteAt(0, data, size) ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void*, DWORD grfMode, DWORD,
                                         IStream** ppstm) override {
        HRESULT hr = Enter("OpenStream", grfMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (pwcsName == nullptr || ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *ppstm = nullptr;
        auto it = node->streams.find(NameFrom(pwcsName));
        if (it == node->streams.end()) {
            return STG_E_FILENOTFOUND;
        }
        *ppstm = new NodeStream(Root(), changes, it->second,
                                (grfMode & (STGM_WRITE | STGM_READWRITE)) != 0, traced);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD,
                                            IStorage** ppstg) override {
        HRESULT hr = Enter("CreateStorage", grfMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (ppstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *ppstg = nullptr;
        std::string name;
        hr = NewElementName(pwcsName, grfMode, name);
        if (FAILED(hr)) {
            return hr;
        }
        changes->pending = true;
        node->streams.erase(name);
        auto storage = std::make_shared<StorageNode>();
        *ppstg = new NodeStorage(Root(), changes, storage, std::string(), traced);
        node->storages.insert_or_assign(std::move(name), std::move(storage));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage*, DWORD grfMode, SNB,
                                          DWORD, IStorage** ppstg) override {
        HRESULT hr = Enter("OpenStorage", grfMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (pwcsName == nullptr || ppstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *ppstg = nullptr;
        auto it = node->storages.find(NameFrom(pwcsName));
        if (it == node->storages.end()) {
            return STG_E_FILENOTFOUND;
        }
        *ppstg = new NodeStorage(Root(), changes, it->second, std::string(), traced);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override {
        return Unsupported("CopyTo");
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*,
                                            DWORD) override {
        return Unsupported("MoveElementTo");
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override {
        HRESULT hr = Enter("Commit", grfCommitFlags);
        if (FAILED(hr)) {
            return hr;
        }
        // A storage inside the file shares the root's tree: its changes are the root's already.
        if (nativePath.empty() || !changes->pending) {
            return S_OK;
        }
        hr = ReplaceWithCompoundFile(*node, nativePath);
        if (SUCCEEDED(hr)) {
            changes->pending = false;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return Unsupported("Revert"); }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override {
        HRESULT hr = Enter("EnumElements");
        if (FAILED(hr)) {
            return hr;
        }
        if (ppenum == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Names in the order of the file's writer; the list is taken now, as the platform does.
        std::vector<ElementStat> elements;
        for (const auto& [name, stream] : node->streams) {
            elements.push_back({Utf16FromUtf8(name), false, stream->content.Size(), {}});
        }
        for (const auto& [name, storage] : node->storages) {
            elements.push_back({Utf16FromUtf8(name), true, 0, storage->classId});
        }
        *ppenum = NewElementEnumerator(std::move(elements), S_FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) override {
        HRESULT hr = Enter("DestroyElement");
        if (FAILED(hr)) {
            return hr;
        }
        if (pwcsName == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        const std::string name = NameFrom(pwcsName);
        if (node->streams.erase(name) + node->storages.erase(name) == 0) {
            return STG_E_FILENOTFOUND;
        }
        changes->pending = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override {
        return Unsupported("RenameElement");
    }
    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                              const FILETIME*) override {
        return Enter("SetElementTimes");
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
        HRESULT hr = Enter("SetClass");
        if (FAILED(hr)) {
            return hr;
        }
        std::memcpy(node->classId.data(), &clsid, sizeof(CLSID));
        changes->pending = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return Enter("SetStateBits"); }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        HRESULT hr = Enter("Stat", grfStatFlag);
        if (FAILED(hr)) {
            return hr;
        }
        if (pstatstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STORAGE;
        pstatstg->grfMode = STGM_READWRITE | STGM_TRANSACTED;
        std::memcpy(&pstatstg->clsid, node->classId.data(), sizeof(CLSID));
        return S_OK;
    }

    std::shared_ptr<StorageNode> Tree() const { return node; }

  protected:
    bool Answers(REFIID riid) const override { return AnyOf(riid, {&IID_IUnknown, &IID_IStorage}); }

  private:
    IStorage* Root() { return root != nullptr ? root : this; }
    HRESULT Enter(OperationName operation, std::uint64_t flags = 0) const {
        return traced ? EnterOperation(operation, flags) : S_OK;
    }
    // What a storage in memory does not do.
    HRESULT Unsupported(OperationName operation) const {
        HRESULT hr = Enter(operation);
        return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
    }
    // The name of a stream or storage to create here: given, valid, and free unless the
    // caller asked to replace what has it.
    HRESULT NewElementName(const OLECHAR* given, DWORD grfMode, std::string& name) const {
        if (given == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        const std::u16string_view units(given);
        name = Utf8FromUtf16(units);
        if (!ValidName(units)) {
            return STG_E_INVALIDPARAMETER;
        }
        if ((grfMode & STGM_CREATE) == 0 && Exists(name)) {
            return STG_E_FILEALREADYEXISTS;
        }
        return S_OK;
    }
    bool Exists(const std::string& name) const {
        return node->streams.count(name) > 0 || node->storages.count(name) > 0;
    }
    // The compound file format holds names of at most 31 characters, without these four. The
    // units are the caller's own: a name goes to UTF-8 and back unchanged, lone halves too.
    template <class Unit> static bool ValidName(std::basic_string_view<Unit> units) {
        if (units.empty() || units.size() > 31) {
            return false;
        }
        return std::none_of(units.begin(), units.end(), [](Unit unit) {
            return unit == '/' || unit == '\\' || unit == ':' || unit == '!';
        });
    }

    IStorage* root;
    std::shared_ptr<TreeChanges> changes;
    std::shared_ptr<StorageNode> node;
    std::string nativePath;
    bool traced;
};

} // namespace

IStorage* NewTreeStorage(std::shared_ptr<StorageNode> tree) {
    return new NodeStorage(nullptr, std::make_shared<TreeChanges>(), std::move(tree), std::string(),
                           false);
}

std::shared_ptr<StorageNode> TreeOf(IStorage* storage) {
    auto* ours = dynamic_cast<NodeStorage*>(storage);
    return ours != nullptr ? ours->Tree() : nullptr;
}

} // namespace embedded

HRESULT WINAPI StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
    HRESULT hr = embedded::EnterOperation("StgCreateDocfile", grfMode);
    if (FAILED(hr)) {
        return hr;
    }
    if (ppstgOpen == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstgOpen = nullptr;
    if (pwcsName == nullptr) {
        // A temporary compound file: a tree that goes with its last reference, its big
        // streams in unlinked temporary files.
        *ppstgOpen =
            new embedded::NodeStorage(nullptr, std::make_shared<embedded::TreeChanges>(),
                                      std::make_shared<embedded::StorageNode>(), std::string());
        return S_OK;
    }
    if ((grfMode & STGM_DELETEONRELEASE) != 0) {
        return STG_E_INVALIDFLAG; // a named file that goes at release is not needed here
    }
    const std::optional<std::string> nativePath =
        embedded::ToNativePath(embedded::Utf8FromUtf16(std::u16string(pwcsName)));
    if (!nativePath) {
        return STG_E_FILENOTFOUND;
    }
    if ((grfMode & STGM_CREATE) == 0 && access(nativePath->c_str(), F_OK) == 0) {
        return STG_E_FILEALREADYEXISTS;
    }
    // The folder must exist and take new files, as the platform checks at creation.
    const std::string folder = embedded::FolderOf(*nativePath);
    if (access(folder.c_str(), W_OK) != 0) {
        return errno == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    }
    *ppstgOpen = new embedded::NodeStorage(nullptr, std::make_shared<embedded::TreeChanges>(),
                                           std::make_shared<embedded::StorageNode>(), *nativePath);
    return S_OK;
}

HRESULT WINAPI WriteClassStg(IStorage* pStg, REFCLSID rclsid) {
    HRESULT hr = embedded::EnterOperation("WriteClassStg");
    if (FAILED(hr)) {
        return hr;
    }
    if (pStg == nullptr) {
        return E_INVALIDARG;
    }
    return pStg->SetClass(rclsid);
}
