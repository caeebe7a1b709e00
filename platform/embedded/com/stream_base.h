// What every stream of the embedded platform shares: its interface table, CopyTo through a
// fixed chunk (so that copying content of any size holds no more than the chunk), and the
// operations that none of them supports. Read, Write, Seek, SetSize and Stat enter their fault
// point and check their arguments and the access here; a stream supplies how its bytes are
// read, written, positioned, measured and resized.
#pragma once

#include "platform/embedded/com/counted.h"
#include "platform/embedded/trace/operation_name.h"
#include "platform/ole_storage.h"

#include <cstdint>

namespace embedded {

constexpr std::size_t kStreamCopyChunk = 64 * 1024;

// Bytes of a stream as they lie in a native file: `length` bytes at `offset` of the file open
// as `descriptor`, which the stream keeps open while it lives.
struct NativeRun {
    int descriptor = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class StreamBase;
// The platform's own stream behind `stream`, asked through an interface only the platform's
// streams answer; null for any other stream. No reference is taken.
StreamBase* EmbeddedStreamOf(IStream* stream);

class StreamBase : public Counted<IStream> {
  public:
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) final;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) final;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) final;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) final;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) final;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

    // Where the bytes at `position` lie in a native file, the longest run of them that lies
    // there in one piece; false when they do not (held in memory, in a file's small sectors).
    virtual bool NativeRunAt(std::uint64_t position, NativeRun& run) {
        (void)position;
        (void)run;
        return false;
    }
    // Writes `run` at the stream's position by the system's own copy between files: S_OK with
    // `written` bytes; S_FALSE, nothing written, where the system cannot (the caller copies
    // the bytes itself); a failure as Write answers it.
    virtual HRESULT WriteNativeRun(const NativeRun& run, std::uint64_t& written) {
        (void)run;
        written = 0;
        return S_FALSE;
    }

  protected:
    bool Answers(REFIID riid) const override;

    // Whether the stream's calls are platform operations of their own (recorded, and failing
    // where a test asks). Streams that a room of this platform opens for its own work, such as
    // the parts of a ".msg" file being read or written, are not: they are part of a call.
    virtual bool Traced() const { return true; }
    HRESULT Enter(OperationName operation, std::uint64_t flags = 0) const;

    // Up to `cb` bytes at the stream's position; `done` says how many, also on a failure.
    virtual HRESULT ReadBytes(void* pv, ULONG cb, ULONG& done) = 0;
    virtual HRESULT WriteBytes(const void* pv, ULONG cb, ULONG& done) = 0;
    virtual bool Writable() const = 0;

    virtual std::uint64_t Position() const = 0;
    virtual void MoveTo(std::uint64_t position) = 0;
    virtual HRESULT SizeOf(std::uint64_t& size) const = 0;
    // Called for a writable stream only.
    virtual HRESULT Resize(std::uint64_t size) = 0;
    // A Write failed, at its fault point or in WriteBytes: the content is not what was asked.
    virtual void WriteFailed() {}

  private:
    // The position that a Seek moves to from `position` in a stream of `size` bytes, or
    // STG_E_INVALIDFUNCTION for an unknown origin or a place before the start.
    static HRESULT SeekTarget(LARGE_INTEGER move, DWORD origin, std::uint64_t position,
                              std::uint64_t size, std::uint64_t& target);
};

} // namespace embedded
