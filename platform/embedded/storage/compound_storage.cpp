// IStorage, IStream and IEnumSTATSTG over the compound-file reader, read-only; StgOpenStorage.
// A storage keeps its part of the file open while it or a stream of it is held.
#include "platform/embedded/storage/compound_storage.h"

#include "platform/embedded/com/counted.h"
#include "platform/embedded/com/stream_base.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/storage/compound_file.h"
#include "platform/embedded/storage/storage_elements.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/unicode/utf16.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace embedded {
namespace {

bool Writes(DWORD mode) {
    return (mode & (STGM_WRITE | STGM_READWRITE)) != 0;
}

// The reader's name of an element. The names of a ".msg" file are ASCII, which take one step
// and no allocation.
class ReaderName {
  public:
    // Copies the name unit by unit into the 64-byte buffer; at the first unit of 0x80 or more, or
    // at the 65th unit, it converts the whole name to UTF-8 into `other` instead. The size test
    // comes before the store, so index 64 is never written. For example, a name of 70 ASCII units
    // reaches `length == 64` and is converted whole.
    explicit ReaderName(const OLECHAR* name) {
        std::size_t length = 0;
        for (; name[length] != 0; ++length) {
            if (name[length] >= 0x80 || length == sizeof ascii) {
                other = Utf8FromUtf16(std::u16string(name));
                view = other;
                return;
            }
            ascii[length] = static_cast<char>(name[length]);
        }
        view = std::string_view(ascii, length);
    }
    // `view` points into this object's own buffer or string, so a copy would point into the object
    // it was copied from.
    ReaderName(const ReaderName&) = delete;
    ReaderName& operator=(const ReaderName&) = delete;

    std::string_view View() const { return view; }

  private:
    char ascii[64];
    std::string other;
    std::string_view view;
};

// A stream that can only be read, over one stream of the reader. Its size is taken once when it is
// made, and `MoveTo` may place the position anywhere, past the end included.
class CompoundStream final : public StreamBase {
  public:
    CompoundStream(std::unique_ptr<CompoundStreamReader> reader, bool traced)
        : reader(std::move(reader)), size(this->reader->Size()), traced(traced) {}

  protected:
    bool Traced() const override { return traced; }
    // The count is the smaller of `cb` and the bytes left, and zero at or past the end. For
    // example, size 100, position 90 and `cb` 50 read 10 bytes and leave the position at 100. A
    // failed read reports no bytes and leaves the position where it was.
    HRESULT ReadBytes(void* pv, ULONG cb, ULONG& done) override {
        const std::size_t count =
            position < size ? static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - position))
                            : 0;
        done = 0;
        if (count > 0 && !reader->ReadAt(position, pv, count)) {
            return STG_E_READFAULT;
        }
        position += count;
        done = static_cast<ULONG>(count);
        return S_OK;
    }
    HRESULT WriteBytes(const void*, ULONG, ULONG& done) override {
        done = 0;
        return STG_E_ACCESSDENIED;
    }
    bool Writable() const override { return false; }
    std::uint64_t Position() const override { return position; }
    void MoveTo(std::uint64_t target) override { position = target; }
    HRESULT SizeOf(std::uint64_t& result) const override {
        result = size;
        return S_OK;
    }
    HRESULT Resize(std::uint64_t) override { return STG_E_ACCESSDENIED; }
    // The reader fills in the descriptor, offset and length of the run of file bytes at `at`; its
    // answer is returned as it is.
    bool NativeRunAt(std::uint64_t at, NativeRun& run) override {
        return reader->NativeRunAt(at, run.descriptor, run.offset, run.length);
    }

  private:
    std::unique_ptr<CompoundStreamReader> reader;
    std::uint64_t size;
    std::uint64_t position = 0;
    bool traced;
};

// A storage that can only be read, over one storage of the reader. `name` is what `Stat` reports,
// and `traced` decides whether every method first goes through `EnterOperation`.
class CompoundStorage final : public Counted<IStorage> {
  public:
    CompoundStorage(std::unique_ptr<CompoundStorageReader> reader, std::u16string name, bool traced)
        : reader(std::move(reader)), name(std::move(name)), traced(traced) {}

    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR*, DWORD grfMode, DWORD, DWORD,
                                           IStream** ppstm) override {
        // The output is cleared before the refusal, so a caller that ignores the result never sees
        // a stale pointer.
        if (ppstm != nullptr) {
            *ppstm = nullptr;
        }
        return Refuse("CreateStream", grfMode);
    }
    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void*, DWORD grfMode, DWORD,
                                         IStream** ppstm) override {
        // `Enter` comes before the argument checks, so a failure it reports wins even when the
        // pointers are null.
        HRESULT hr = Enter("OpenStream", grfMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (pwcsName == nullptr || ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *ppstm = nullptr;
        if (Writes(grfMode)) {
            return STG_E_ACCESSDENIED;
        }
        // The temporary `ReaderName` lives to the end of the full expression, so its view stays
        // valid for the whole `OpenStream` call.
        std::unique_ptr<CompoundStreamReader> stream =
            reader->OpenStream(ReaderName(pwcsName).View());
        if (!stream) {
            return STG_E_FILENOTFOUND;
        }
        *ppstm = new CompoundStream(std::move(stream), traced);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD grfMode, DWORD, DWORD,
                                            IStorage** ppstg) override {
        if (ppstg != nullptr) {
            *ppstg = nullptr;
        }
        return Refuse("CreateStorage", grfMode);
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
        if (Writes(grfMode)) {
            return STG_E_ACCESSDENIED;
        }
        std::unique_ptr<CompoundStorageReader> storage =
            reader->OpenStorage(ReaderName(pwcsName).View());
        if (!storage) {
            return STG_E_FILENOTFOUND;
        }
        *ppstg = new CompoundStorage(std::move(storage), pwcsName, traced);
        return S_OK;
    }
    // Copying is not offered: after `Enter` succeeds, the answer is always
    // `STG_E_INVALIDFUNCTION`.
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override {
        HRESULT hr = Enter("CopyTo");
        return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*,
                                            DWORD) override {
        return Refuse("MoveElementTo");
    }
    // Nothing is ever changed here: there is nothing to commit or revert.
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override {
        // With tracing off this is always `S_OK`.
        return Enter("Commit", grfCommitFlags);
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return Enter("Revert"); }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override {
        HRESULT hr = Enter("EnumElements");
        if (FAILED(hr)) {
            return hr;
        }
        if (ppenum == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        std::vector<ElementStat> elements;
        // `ChildCount` is the number of children the directory names; `ForEachEntry` may yield
        // fewer, and the comparison below counts on that.
        elements.reserve(reader->ChildCount());
        reader->ForEachEntry([&](const std::string& name, bool isStorage, std::uint64_t size) {
            elements.push_back({Utf16FromUtf8(name), isStorage, size, {}});
        });
        // Children that the directory names but whose sectors cannot be read end the list
        // with a failure, so that a copy of the storage knows it would lose them.
        const HRESULT end =
            elements.size() == reader->ChildCount() ? S_FALSE : STG_E_DOCFILECORRUPT;
        *ppenum = NewElementEnumerator(std::move(elements), end);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override {
        return Refuse("DestroyElement");
    }
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override {
        return Refuse("RenameElement");
    }
    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                              const FILETIME*) override {
        return Refuse("SetElementTimes");
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return Refuse("SetClass"); }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return Refuse("SetStateBits"); }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        HRESULT hr = Enter("Stat", grfStatFlag);
        if (FAILED(hr)) {
            return hr;
        }
        if (pstatstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // The storage reports itself with size 0 and the reader's class id. A failed `FillStat` is
        // taken as running out of memory.
        ElementStat self{name, true, 0, reader->GetClassId()};
        if (!FillStat(self, grfStatFlag, *pstatstg)) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        // The mode is always reported as read with writers denied, whatever flags opened the
        // storage.
        pstatstg->grfMode = STGM_READ | STGM_SHARE_DENY_WRITE;
        return S_OK;
    }

    // `CompoundSectorSize` uses this to give the sector size of the file that was read.
    unsigned SectorSize() const { return reader->SectorSize(); }

  protected:
    bool Answers(REFIID riid) const override { return AnyOf(riid, {&IID_IUnknown, &IID_IStorage}); }

  private:
    // An untraced storage skips `EnterOperation` entirely and always proceeds.
    HRESULT Enter(OperationName operation, std::uint64_t flags = 0) const {
        return traced ? EnterOperation(operation, flags) : S_OK;
    }
    // Nothing is ever written through a storage opened for reading.
    HRESULT Refuse(OperationName operation, std::uint64_t flags = 0) const {
        // Every change is refused with `STG_E_ACCESSDENIED`, unless `Enter` fails first, in which
        // case its own result is returned.
        HRESULT hr = Enter(operation, flags);
        return FAILED(hr) ? hr : STG_E_ACCESSDENIED;
    }

    std::unique_ptr<CompoundStorageReader> reader;
    std::u16string name;
    bool traced;
};

HRESULT OpenFileStorage(const std::string& nativePath, std::u16string name, bool traced,
                        IStorage** storage) {
    if (storage == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *storage = nullptr;
    // `stat` is checked first so that a missing file gives `STG_E_FILENOTFOUND`. A file that
    // exists but that the reader cannot open, for whatever reason, gives `STG_E_INVALIDHEADER`.
    struct stat info {};
    if (::stat(nativePath.c_str(), &info) != 0) {
        return STG_E_FILENOTFOUND;
    }
    std::unique_ptr<CompoundStorageReader> reader = CompoundStorageReader::OpenFile(nativePath);
    if (!reader) {
        return STG_E_INVALIDHEADER;
    }
    *storage = new CompoundStorage(std::move(reader), std::move(name), traced);
    return S_OK;
}

} // namespace

// Opens a file untraced, so none of its calls go through `EnterOperation`, and names the root
// after the native path.
HRESULT OpenCompoundStorage(const std::string& nativePath, IStorage** storage) {
    return OpenFileStorage(nativePath, Utf16FromUtf8(nativePath), false, storage);
}

unsigned CompoundSectorSize(IStorage* storage) {
    // A storage that is not a `CompoundStorage`, or a null one, gets 512.
    const auto* compound = dynamic_cast<const CompoundStorage*>(storage);
    return compound != nullptr ? compound->SectorSize() : 512;
}

} // namespace embedded

// This platform opens compound files for reading only; a storage to write is made whole with
// StgCreateDocfile and replaces the file at its Commit.
HRESULT WINAPI StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                              SNB snbExclude, DWORD, IStorage** ppstgOpen) {
    // The traced entry point checks its arguments in this order: `EnterOperation`, then the output
    // pointer, then priority and exclusion (neither supported), then the mode flags.
    HRESULT hr = embedded::EnterOperation("StgOpenStorage", grfMode);
    if (FAILED(hr)) {
        return hr;
    }
    if (ppstgOpen == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstgOpen = nullptr;
    if (pwcsName == nullptr || pstgPriority != nullptr || snbExclude != nullptr) {
        return STG_E_INVALIDPARAMETER;
    }
    // Any write, create or delete-on-release flag is refused, because only reading is offered
    // here.
    if (embedded::Writes(grfMode) || (grfMode & (STGM_CREATE | STGM_DELETEONRELEASE)) != 0) {
        return STG_E_INVALIDFLAG;
    }
    const std::u16string name(pwcsName);
    const std::optional<std::string> nativePath =
        embedded::ToNativePath(embedded::Utf8FromUtf16(name));
    // A name with no native path counts as a missing file.
    if (!nativePath) {
        return STG_E_FILENOTFOUND;
    }
    // The storage is traced and keeps the caller's name as given, not the native path.
    return embedded::OpenFileStorage(*nativePath, name, true, ppstgOpen);
}
