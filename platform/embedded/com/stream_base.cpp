// How the shared stream calls keep the platform's contracts: arguments and access checked after the
// fault point, CopyTo through one fixed chunk, and Commit and Revert with nothing to do, since
// every stream writes through at once.
#include "platform/embedded/com/stream_base.h"

#include "platform/embedded/trace/fault_injection.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace embedded {

namespace {

// Answered by the platform's own streams only: {9C1B27E4-5A0D-4F63-8E2B-7D41C6A90F15}.
const IID kEmbeddedStreamId = {
    0x9c1b27e4, 0x5a0d, 0x4f63, {0x8e, 0x2b, 0x7d, 0x41, 0xc6, 0xa9, 0x0f, 0x15}};

} // namespace

StreamBase* EmbeddedStreamOf(IStream* stream) {
    void* found = nullptr;
    if (stream == nullptr || FAILED(stream->QueryInterface(kEmbeddedStreamId, &found)) ||
        found == nullptr) {
        return nullptr;
    }
    auto* own = static_cast<StreamBase*>(static_cast<IStream*>(found));
    own->Release();
    return own;
}

HRESULT STDMETHODCALLTYPE StreamBase::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    HRESULT hr = Enter("Read", cb);
    if (FAILED(hr)) {
        return hr;
    }
    if (pv == nullptr && cb > 0) {
        return STG_E_INVALIDPOINTER;
    }
    ULONG done = 0;
    hr = ReadBytes(pv, cb, done);
    if (pcbRead != nullptr) {
        *pcbRead = done;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE StreamBase::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    HRESULT hr = Enter("Write", cb);
    if (FAILED(hr)) {
        WriteFailed();
        return hr;
    }
    if (!Writable()) {
        return STG_E_ACCESSDENIED;
    }
    if (pv == nullptr && cb > 0) {
        return STG_E_INVALIDPOINTER;
    }
    ULONG done = 0;
    hr = WriteBytes(pv, cb, done);
    if (pcbWritten != nullptr) {
        *pcbWritten = done;
    }
    if (FAILED(hr)) {
        WriteFailed();
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE StreamBase::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER* plibNewPosition) {
    HRESULT hr = Enter("Seek", dwOrigin);
    if (FAILED(hr)) {
        return hr;
    }
    std::uint64_t size = 0;
    if (dwOrigin == STREAM_SEEK_END) {
        hr = SizeOf(size);
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::uint64_t target = 0;
    hr = SeekTarget(dlibMove, dwOrigin, Position(), size, target);
    if (FAILED(hr)) {
        return hr;
    }
    MoveTo(target);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = target;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamBase::SetSize(ULARGE_INTEGER libNewSize) {
    HRESULT hr = Enter("SetSize");
    if (FAILED(hr)) {
        return hr;
    }
    if (!Writable()) {
        return STG_E_ACCESSDENIED;
    }
    return Resize(libNewSize.QuadPart);
}

HRESULT STDMETHODCALLTYPE StreamBase::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    HRESULT hr = Enter("Stat", grfStatFlag);
    if (FAILED(hr)) {
        return hr;
    }
    if (pstatstg == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    std::uint64_t size = 0;
    hr = SizeOf(size);
    if (FAILED(hr)) {
        return hr;
    }
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size;
    pstatstg->grfMode = Writable() ? STGM_READWRITE : STGM_READ;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamBase::CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                             ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    HRESULT hr = Enter("CopyTo");
    if (FAILED(hr)) {
        return hr;
    }
    if (pstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // Bytes that lie in one piece of a native file go to a file stream by the system's copy,
    // through no buffer of the process; the rest through one chunk. Each piece still enters
    // the Read and Write fault points, as a copy through the chunk does.
    StreamBase* target = EmbeddedStreamOf(pstm);
    // Not cleared first: only what Read put in it is written on.
    std::unique_ptr<char[]> chunk;
    while (read < cb.QuadPart) {
        NativeRun run;
        if (target != nullptr && NativeRunAt(Position(), run) && run.length > 0) {
            run.length = std::min<std::uint64_t>(run.length, cb.QuadPart - read);
            hr = Enter("Read");
            if (FAILED(hr)) {
                break;
            }
            std::uint64_t done = 0;
            hr = target->WriteNativeRun(run, done);
            if (hr == S_OK) {
                MoveTo(Position() + done);
                read += done;
                written += done;
                if (done == 0) {
                    break;
                }
                continue;
            }
            if (FAILED(hr)) {
                break;
            }
            // The system cannot copy between these files: the chunk copies from here on.
            target = nullptr;
            hr = S_OK;
        }
        if (!chunk) {
            chunk.reset(new char[kStreamCopyChunk]);
        }
        const ULONG want =
            static_cast<ULONG>(std::min<std::uint64_t>(kStreamCopyChunk, cb.QuadPart - read));
        ULONG got = 0;
        hr = Read(chunk.get(), want, &got);
        if (FAILED(hr) || got == 0) {
            break;
        }
        read += got;
        ULONG put = 0;
        hr = pstm->Write(chunk.get(), got, &put);
        written += put;
        if (FAILED(hr)) {
            break;
        }
    }
    if (pcbRead != nullptr) {
        pcbRead->QuadPart = read;
    }
    if (pcbWritten != nullptr) {
        pcbWritten->QuadPart = written;
    }
    return FAILED(hr) ? hr : S_OK;
}

// Streams here write through at once: there is nothing to commit or revert.
HRESULT STDMETHODCALLTYPE StreamBase::Commit(DWORD grfCommitFlags) {
    return Enter("Commit", grfCommitFlags);
}

HRESULT STDMETHODCALLTYPE StreamBase::Revert() {
    return Enter("Revert");
}

HRESULT STDMETHODCALLTYPE StreamBase::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    HRESULT hr = Enter("LockRegion");
    return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE StreamBase::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    HRESULT hr = Enter("UnlockRegion");
    return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE StreamBase::Clone(IStream** ppstm) {
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    HRESULT hr = Enter("Clone");
    return FAILED(hr) ? hr : E_NOTIMPL;
}

HRESULT StreamBase::Enter(OperationName operation, std::uint64_t flags) const {
    return Traced() ? EnterOperation(operation, flags) : S_OK;
}

bool StreamBase::Answers(REFIID riid) const {
    return AnyOf(riid, {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream, &kEmbeddedStreamId});
}

HRESULT StreamBase::SeekTarget(LARGE_INTEGER move, DWORD origin, std::uint64_t position,
                               std::uint64_t size, std::uint64_t& target) {
    std::int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
        base = static_cast<std::int64_t>(position);
    } else if (origin == STREAM_SEEK_END) {
        base = static_cast<std::int64_t>(size);
    } else if (origin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    if ((move.QuadPart > 0 && base > INT64_MAX - move.QuadPart) || base + move.QuadPart < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    target = static_cast<std::uint64_t>(base + move.QuadPart);
    return S_OK;
}

} // namespace embedded
