// Deleting, moving and copying files by name.
#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/trace/win32_entry.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/embedded/files/native_files.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/files/held_files.h"
#include "platform/win32_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL FailWithErrno(const std::string& native) {
    return Fail(embedded::Win32CodeOfErrno(errno, native));
}

// Before `nativePath` goes, at barriers: a file that an earlier barrier may have made durable
// can be what a message now relies on instead of the bytes it gave back; the rewrites waiting
// and all else written are made durable first. A file written since the last barrier is no
// copy that anything durable relies on. False with errno set.
bool BarrierBeforeLoss(const std::string& nativePath) {
    if (embedded::WrittenSinceBarrier(nativePath)) {
        return true;
    }
    if (FAILED(embedded::CommitPlacements())) {
        errno = EIO;
        return false;
    }
    return embedded::Barrier();
}

// Copies content, permissions and last write time. The destination is replaced, or, given
// `takenCode`, left as it is and the copy fails with that code: the caller's answer for a name
// that is taken.
BOOL CopyNativeFile(const std::string& from, const std::string& to,
                    std::optional<DWORD> takenCode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return FailWithErrno(from);
    }
    struct stat status {};
    if (::fstat(in, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    struct stat existing {};
    if (!takenCode && ::stat(to.c_str(), &existing) == 0 &&
        (S_ISDIR(existing.st_mode) || embedded::IsReadOnly(existing))) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Exclusive creation: a file that is there, or is put there meanwhile, is not written over.
    const int out =
        ::open(to.c_str(), O_WRONLY | O_CREAT | (takenCode ? O_EXCL : O_TRUNC) | O_CLOEXEC,
               status.st_mode & 07777);
    if (out < 0 && errno == EEXIST) {
        ::close(in);
        return Fail(*takenCode);
    }
    if (out < 0) {
        const BOOL result = FailWithErrno(to);
        ::close(in);
        return result;
    }
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got == 0) {
            break;
        }
        if (got < 0 || ::write(out, chunk.data(), static_cast<std::size_t>(got)) != got) {
            const BOOL result = FailWithErrno(to);
            ::close(in);
            ::close(out);
            return result;
        }
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ::futimens(out, times);
    ::close(in);
    embedded::NoteUnsynced(to);
    if (::close(out) != 0) {
        return FailWithErrno(to);
    }
    if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
        watcher->FileWritten(to);
    }
    return TRUE;
}

// The name taken in one step, so that a file put there by another process meanwhile is never
// replaced: where the file system cannot rename so, a regular file is linked at the new name
// (which fails when it is taken) and its old name removed. False with errno set.
bool MoveWithoutReplacing(const std::string& from, const std::string& to,
                          const struct stat& source) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (S_ISREG(source.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            return false;
        }
        ::unlink(from.c_str());
        return true;
    }
    // A folder cannot be linked; one that is there stops the move, as the rename would not.
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// `replaced`: a file was at `to` and is gone with the move.
BOOL Moved(const std::string& from, const std::string& to, DWORD flags, bool replaced) {
    embedded::NoteNameMoved(from, to);
    embedded::NoteUnsynced(from);
    embedded::NoteUnsynced(to);
    // Write-through returns once the move is on the disk: the folder's entry with it. At
    // barriers, a move that replaced nothing waits for the next one: until then the file is
    // only missing from its new name, and nothing relies on it there yet.
    const bool sync =
        (flags & MOVEFILE_WRITE_THROUGH) != 0 && (replaced || !embedded::DurableAtBarriers());
    if (sync && !embedded::SyncFolderOf(to)) {
        return FailWithErrno(to);
    }
    if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
        watcher->FileMoved(from, to);
    }
    return TRUE;
}

BOOL Move(embedded::OperationName operation, LPCSTR existing, LPCSTR destination, DWORD flags) {
    if (!embedded::EnterWin32Operation(operation, flags)) {
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    embedded::NativePathProbe fromProbe;
    const auto from = embedded::NativePathOf(existing, error, false, &fromProbe);
    if (!from) {
        return Fail(error);
    }
    embedded::NativePathProbe toProbe;
    const auto to = embedded::NativePathOf(destination, error, false, &toProbe);
    if (!to) {
        return Fail(error);
    }
    // The lookups have mostly just read both names' status: a move is not probed twice.
    struct stat source = fromProbe.status;
    if (!(fromProbe.known && fromProbe.exists) && ::lstat(from->c_str(), &source) != 0) {
        return FailWithErrno(*from);
    }
    struct stat target = toProbe.status;
    const bool taken = toProbe.known ? toProbe.exists : ::lstat(to->c_str(), &target) == 0;
    const bool sameFile = taken && source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    const bool replaces = (flags & MOVEFILE_REPLACE_EXISTING) != 0 && !sameFile;
    if (replaces && taken) {
        if (S_ISDIR(target.st_mode) || embedded::IsReadOnly(target)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // A store's message files are in use while it is open.
        if (embedded::IsFileOfOpenStore(*to)) {
            return Fail(ERROR_SHARING_VIOLATION);
        }
    }
    const bool mayReplace = replaces || sameFile;
    // A file that goes with the move may be the only copy of something: at barriers, all that
    // was written before, the moved file among it, is made durable first.
    if (replaces && taken && embedded::DurableAtBarriers() && !BarrierBeforeLoss(*to)) {
        return FailWithErrno(*to);
    }
    const bool moved = mayReplace ? ::rename(from->c_str(), to->c_str()) == 0
                                  : MoveWithoutReplacing(*from, *to, source);
    if (moved) {
        return Moved(*from, *to, flags, replaces && taken);
    }
    if (!mayReplace && errno == EEXIST) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) != 0 && !S_ISDIR(source.st_mode)) {
        // A rename across devices fails before it looks at the name: a name taken there answers
        // as a taken name does on one device.
        if (!CopyNativeFile(*from, *to,
                            replaces ? std::nullopt : std::optional<DWORD>(ERROR_ALREADY_EXISTS))) {
            return FALSE;
        }
        embedded::NoteNameAdded(*to);
        if (::unlink(from->c_str()) != 0) {
            return FailWithErrno(*from);
        }
        embedded::NoteNameRemoved(*from);
        if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
            watcher->FileRemoved(*from);
        }
        return TRUE;
    }
    return FailWithErrno(*from);
}

} // namespace

BOOL WINAPI DeleteFileA(LPCSTR path) {
    if (!embedded::EnterWin32Operation("DeleteFileA")) {
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    embedded::NativePathProbe probe;
    const auto native = embedded::NativePathOf(path, error, false, &probe);
    if (!native) {
        return Fail(error);
    }
    struct stat status = probe.status;
    if (probe.known && !probe.exists) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (!probe.known && ::lstat(native->c_str(), &status) != 0) {
        return FailWithErrno(*native);
    }
    // The platform deletes neither folders nor read-only files by this call.
    if (S_ISDIR(status.st_mode) || embedded::IsReadOnly(status)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (embedded::DurableAtBarriers() && !BarrierBeforeLoss(*native)) {
        return FailWithErrno(*native);
    }
    if (::unlink(native->c_str()) != 0) {
        return FailWithErrno(*native);
    }
    embedded::NoteNameRemoved(*native);
    embedded::NoteUnsynced(*native);
    if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
        watcher->FileRemoved(*native);
    }
    return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR destination) {
    return Move("MoveFileA", existing, destination, 0);
}

BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR destination, DWORD flags) {
    return Move("MoveFileExA", existing, destination, flags);
}

BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR destination, BOOL failIfExists) {
    if (!embedded::EnterWin32Operation("CopyFileA", failIfExists ? 1 : 0)) {
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    const auto from = embedded::NativePathOf(existing, error);
    if (!from) {
        return Fail(error);
    }
    const auto to = embedded::NativePathOf(destination, error);
    if (!to) {
        return Fail(error);
    }
    return CopyNativeFile(*from, *to,
                          failIfExists ? std::optional<DWORD>(ERROR_FILE_EXISTS) : std::nullopt);
}
