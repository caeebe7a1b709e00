// A file of the native file system as a stream, for OpenStreamOnFile.
#include "platform/embedded/files/barriers.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/embedded/files/held_files.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/com/stream_base.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using embedded::EnterOperation;

HRESULT ResultOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return MAPI_E_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return MAPI_E_NO_ACCESS;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    default:
        return MAPI_E_CALL_FAILED;
    }
}

class FileStream final : public embedded::StreamBase {
  public:
    FileStream(int fd, bool writable, std::string nativePath, std::uint64_t size)
        : fd(fd), writable(writable), nativePath(std::move(nativePath)), size(size) {}

    HRESULT ReadBytes(void* pv, ULONG cb, ULONG& total) override {
        while (total < cb) {
            const ssize_t got = ::read(fd, static_cast<char*>(pv) + total, cb - total);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return STG_E_READFAULT;
            }
            if (got == 0) {
                break;
            }
            total += static_cast<ULONG>(got);
            position += static_cast<std::uint64_t>(got);
        }
        return S_OK;
    }

    bool Writable() const override { return writable; }
    HRESULT WriteBytes(const void* pv, ULONG cb, ULONG& total) override {
        while (total < cb) {
            const ssize_t put = ::write(fd, static_cast<const char*>(pv) + total, cb - total);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                embedded::NoteFailedCall("IStream::Write", nativePath, errno);
                return errno == ENOSPC || errno == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            total += static_cast<ULONG>(put);
            Advance(static_cast<std::uint64_t>(put));
        }
        return S_OK;
    }

    void WriteFailed() override { writeFailed = true; }

    // Bytes that lie in another file go over by the system's copy between files, which may
    // share the blocks, and pass through no buffer of the process.
    HRESULT WriteNativeRun(const embedded::NativeRun& run, std::uint64_t& written) override {
        written = 0;
        HRESULT hr = Enter("Write");
        if (FAILED(hr)) {
            writeFailed = true;
            return hr;
        }
        if (!writable) {
            return STG_E_ACCESSDENIED;
        }
        auto from = static_cast<off_t>(run.offset);
        while (written < run.length) {
            const ssize_t put =
                ::copy_file_range(run.descriptor, &from, fd, nullptr, run.length - written, 0);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && written == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                 errno == EBADF)) {
                return S_FALSE; // these files cannot: the caller copies through its chunk
            }
            if (put < 0) {
                embedded::NoteFailedCall("IStream::Write", nativePath, errno);
                writeFailed = true;
                return errno == ENOSPC || errno == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            if (put == 0) {
                break; // the source ends before the run: the caller reads what is missing
            }
            written += static_cast<std::uint64_t>(put);
            Advance(static_cast<std::uint64_t>(put));
        }
        return S_OK;
    }

    // The descriptor is this stream's alone: its offset moves only by the stream's own reads,
    // writes and seeks, and is kept here instead of being asked for.
    std::uint64_t Position() const override { return position; }
    void MoveTo(std::uint64_t target) override {
        const off_t at =
            ::lseek(fd, static_cast<off_t>(std::min<std::uint64_t>(target, INT64_MAX)), SEEK_SET);
        if (at >= 0) {
            position = static_cast<std::uint64_t>(at);
        }
    }
    HRESULT SizeOf(std::uint64_t& size) const override {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return STG_E_ACCESSDENIED;
        }
        size = static_cast<std::uint64_t>(info.st_size);
        return S_OK;
    }
    HRESULT Resize(std::uint64_t size) override {
        if (size > static_cast<std::uint64_t>(INT64_MAX) ||
            ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            return STG_E_MEDIUMFULL;
        }
        this->size = size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override {
        HRESULT hr = EnterOperation("Commit", grfCommitFlags);
        // At barriers, the data is made durable by the next one, before anything relies on it.
        const bool sync = writable && !embedded::DurableAtBarriers();
        if (FAILED(hr) || (sync && ::fsync(fd) != 0)) {
            writeFailed = true;
            return FAILED(hr) ? hr : STG_E_WRITEFAULT;
        }
        // The data only, as the platform's flush of a file: the name a file keeps is made
        // durable by whoever gives it that name (a saved file is written at a partial name and
        // moved to its own with MOVEFILE_WRITE_THROUGH, which syncs the folder), so a folder
        // sync here would be a second one for every saved file.
        return S_OK;
    }

  private:
    ~FileStream() override {
        if (writable) {
            embedded::NoteUnsynced(nativePath);
        }
        if (::close(fd) == 0 && writable && !writeFailed) {
            if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
                watcher->FileWrittenOfSize(nativePath, size);
            }
        }
    }

    void Advance(std::uint64_t count) {
        position += count;
        size = std::max(size, position);
    }

    int fd;
    bool writable;
    std::string nativePath;
    bool writeFailed = false;
    std::uint64_t position = 0;
    // As this stream made it: the size at the opening, then its own writes and cuts.
    std::uint64_t size;
};

} // namespace

namespace {

HRESULT OpenFileStream(ULONG ulFlags, LPSTR lpszFileName, LPSTREAM* lppStream) {
    if (lpszFileName == nullptr || lppStream == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // A unique temporary name is not asked for by the module; refuse it rather than guess.
    if ((ulFlags & SOF_UNIQUEFILENAME) != 0) {
        return MAPI_E_NO_SUPPORT;
    }
    const auto nativePath = embedded::ToNativePath(lpszFileName);
    if (!nativePath) {
        return MAPI_E_NOT_FOUND;
    }
    const DWORD access = ulFlags & 0x3;
    const bool writable = access == STGM_WRITE || access == STGM_READWRITE;
    int flags = access == STGM_READWRITE ? O_RDWR : (access == STGM_WRITE ? O_WRONLY : O_RDONLY);
    if ((ulFlags & STGM_CREATE) != 0) {
        if (!writable) {
            return MAPI_E_INVALID_PARAMETER;
        }
        flags |= O_CREAT | O_TRUNC;
    }
    // A file written here is the one at the name, never a link's target elsewhere; a file read
    // here is the one at the name too, and a named pipe never holds the open up.
    flags |= O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(nativePath->c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        embedded::NoteFailedCall("OpenStreamOnFile", *nativePath, error);
        return error == ELOOP ? MAPI_E_NO_ACCESS : ResultOfErrno(error);
    }
    struct stat info {};
    // A stream on a file holds a file's bytes: a folder, a device, a pipe or a socket is none.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return MAPI_E_NO_ACCESS;
    }
    if (!writable && embedded::IsHeldFile(fd, info)) {
        ::close(fd);
        return STG_E_SHAREVIOLATION;
    }
    if ((flags & O_CREAT) != 0) {
        embedded::NoteNameAdded(*nativePath);
    }
    *lppStream =
        new FileStream(fd, writable, *nativePath, static_cast<std::uint64_t>(info.st_size));
    return S_OK;
}

// The system error a caller reads after a failed open, as the file layer would leave it.
DWORD LastErrorOf(HRESULT hr) {
    if (hr == MAPI_E_NOT_FOUND) {
        return ERROR_FILE_NOT_FOUND;
    }
    return embedded::Win32CodeOf(hr);
}

} // namespace

HRESULT STDMETHODCALLTYPE OpenStreamOnFile(LPALLOCATEBUFFER, LPFREEBUFFER, ULONG ulFlags,
                                           LPSTR lpszFileName, LPSTR, LPSTREAM* lppStream) {
    if (lppStream != nullptr) {
        *lppStream = nullptr;
    }
    HRESULT hr = EnterOperation("OpenStreamOnFile", ulFlags);
    if (SUCCEEDED(hr)) {
        hr = OpenFileStream(ulFlags, lpszFileName, lppStream);
    }
    if (FAILED(hr)) {
        SetLastError(LastErrorOf(hr));
    }
    return hr;
}
