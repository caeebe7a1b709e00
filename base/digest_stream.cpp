// The digest stream forwards every call to the stream it writes into; only Write looks at the
// bytes, and only the bytes the target took are counted. Reading back or moving the position
// would make the digest another file's, so a digest stream is written front to back only.
#include "base/digest_stream.h"

#include "platform/interlocked.h"
#include "platform/win32_files.h"

#include <cstring>
#include <vector>

namespace {

// Wraps a target stream. Write passes bytes on and hashes and counts only what the target reports
// taking; reads, seeks, copies and clones are refused, and the other calls are forwarded
// unchanged.
class DigestStream final : public IStream {
  public:
    // The wrapper holds its own reference on the target for its whole life, released in the
    // destructor.
    explicit DigestStream(IStream* target) : target(target) { target->AddRef(); }
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream)) {
            AddRef();
            *ppvObject = static_cast<IStream*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refCount));
    }
    // The destructor is private, so the last Release is the only way the object is deleted. The
    // count starts at 1 for the caller that NewDigestStream returns it to.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refCount);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
        if (pcbRead != nullptr) {
            *pcbRead = 0;
        }
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        ULONG put = 0;
        const HRESULT hr = target->Write(pv, cb, &put);
        // A target that reports taking more than it was given is clamped to cb, so the hash never
        // reads past the caller's buffer.
        if (put > cb) {
            put = cb;
        }
        // The target's result is passed back unchanged. On a partial or failed write, only the
        // bytes the target reports taking enter the digest and the count.
        if (pv != nullptr) {
            hash.Add(pv, put);
            written += put;
        }
        if (pcbWritten != nullptr) {
            *pcbWritten = put;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
        return target->SetSize(libNewSize);
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override {
        return target->Commit(grfCommitFlags);
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return target->Revert(); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) override {
        return target->LockRegion(libOffset, cb, dwLockType);
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                           DWORD dwLockType) override {
        return target->UnlockRegion(libOffset, cb, dwLockType);
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        return target->Stat(pstatstg, grfStatFlag);
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (ppstm != nullptr) {
            *ppstm = nullptr;
        }
        return STG_E_INVALIDFUNCTION;
    }

    // Sha256::Finish resets the hash and written is zeroed here, so a second Finish gives the
    // digest of the bytes written since the first.
    FileDigest Finish() {
        FileDigest digest;
        digest.size = written;
        digest.sha256 = hash.Finish();
        written = 0;
        return digest;
    }

  private:
    ~DigestStream() { target->Release(); }

    LONG refCount = 1;
    IStream* const target;
    Sha256 hash;
    ULONGLONG written = 0;
};

} // namespace

IStream* NewDigestStream(IStream* target) {
    return target == nullptr ? nullptr : new DigestStream(target);
}

FileDigest FinishDigest(IStream* stream) {
    return static_cast<DigestStream*>(stream)->Finish();
}

bool DigestOfOpenFile(HANDLE file, FileDigest& digest) {
    Sha256 hash;
    ULONGLONG total = 0;
    std::vector<BYTE> block(64 * 1024);
    for (;;) {
        DWORD read = 0;
        // Reads 64 KiB at a time from the file's current position. A zero-byte read is the end,
        // and a failed read returns false with digest left untouched.
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        hash.Add(block.data(), read);
        total += read;
    }
    digest.size = total;
    digest.sha256 = hash.Finish();
    return true;
}

HRESULT DigestOfFile(LPCSTR path, FileDigest& digest) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // The error is taken before CloseHandle can change it. A failed read later is reported as
    // ERROR_READ_FAULT, since DigestOfOpenFile gives back only a bool.
    if (file == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    const bool read = DigestOfOpenFile(file, digest);
    CloseHandle(file);
    return read ? S_OK : HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

bool IsCompoundFile(LPCSTR path) {
    static const BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BYTE head[8] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, head, sizeof(head), &read, nullptr);
    CloseHandle(file);
    // A failed open, a failed read, or a file shorter than eight bytes all answer false.
    return ok && read == sizeof(head) && std::memcmp(head, kSignature, sizeof(head)) == 0;
}
