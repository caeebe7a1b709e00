// How a replacement is carried out: the old file's rights and extended attributes go to the new
// one, every step is synced to disk, and a temporary file is removed only when the process that
// made it is gone.
#include "platform/embedded/files/durable_replace.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_types.h"
#include "platform/partial_names.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace embedded {
namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool SyncFolder(const std::string& folder) {
    return SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

// A file manager's tags, an origin mark, the creation time kept beside the file.
void CopyExtendedAttributes(const std::string& from, int to) {
    ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::llistxattr(from.c_str(), names.data(), names.size());
    for (const char* name = names.data(); size > 0 && name < names.data() + size;
         name += std::strlen(name) + 1) {
        ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) {
            continue;
        }
        std::vector<char> value(static_cast<std::size_t>(length));
        length = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (length >= 0) {
            // Some (security ones) only the system may set; the rest still go.
            ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0);
        }
    }
}

// The old file's rights, owner and attributes, else those of any new file.
void TakeOverRights(const std::string& nativePath, int temporary) {
    struct stat old {};
    if (::lstat(nativePath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(temporary, old.st_mode & 07777);
        // Only the owner's own files can be given away; the file stays the writer's.
        if (::fchown(temporary, old.st_uid, old.st_gid) != 0) {
        }
        CopyExtendedAttributes(nativePath, temporary);
        return;
    }
    // The mask is read once: reading it means setting it, twice, for every file otherwise.
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    ::fchmod(temporary, 0666 & ~mask);
}

// The process that made a temporary file, from its name; nothing for a name that is not ours.
std::optional<pid_t> MakerOf(const std::string& name) {
    if (name.empty() || name[0] != '.') {
        return std::nullopt;
    }
    const std::size_t mark = name.rfind(kPartialNameMark);
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    const char* digits = name.c_str() + mark + std::strlen(kPartialNameMark);
    char* end = nullptr;
    const long process = std::strtol(digits, &end, 10);
    if (end == digits || process <= 0 || *end != '-' ||
        std::strlen(end + 1) != static_cast<std::size_t>(kPartialSuffixLength)) {
        return std::nullopt;
    }
    return static_cast<pid_t>(process);
}

} // namespace

std::optional<FileIdentity> IdentityOfFile(const std::string& nativePath) {
    struct stat info {};
    if (::lstat(nativePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{
        info.st_dev, info.st_ino, info.st_size,
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

namespace {

// The new file, written whole by `write` under a temporary name beside `nativePath` and given
// the old file's rights: open for reading at `written` (its size in `bytes`), its path in
// `temporary`. On failure nothing is left.
HRESULT WriteTemporary(const std::string& nativePath,
                       const std::function<HRESULT(const std::string& temporary)>& write,
                       const ReplaceSteps& steps, std::string& temporary, int& written,
                       std::uint64_t& bytes) {
    const auto failure = [&](int error) {
        return steps.resultOfErrno ? steps.resultOfErrno(error) : E_FAIL;
    };
    // ".<name>.filvex-<process>-XXXXXX": mkostemp fills exactly six characters.
    static_assert(kPartialSuffixLength == 6);
    temporary = FolderOf(nativePath) + "/." + NameOf(nativePath) + kPartialNameMark +
                std::to_string(::getpid()) + "-XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return failure(errno);
    }
    ::close(descriptor);
    NoteUnsynced(temporary);

    HRESULT hr = write(temporary);
    // A writer may have put a file of its own at the temporary name: the rights go to the file
    // that is there now.
    written = -1;
    if (SUCCEEDED(hr)) {
        written = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (written < 0 || ::fstat(written, &status) != 0) {
            hr = failure(errno);
        } else {
            TakeOverRights(nativePath, written);
            bytes = static_cast<std::uint64_t>(status.st_size);
        }
    }
    if (FAILED(hr)) {
        if (written >= 0) {
            ::close(written);
            written = -1;
        }
        ::unlink(temporary.c_str());
    }
    return hr;
}

// A name of this process's own partial files: one that the writer renames to its final name once
// the file is whole.
bool IsOwnPartialName(const std::string& name) {
    const std::optional<pid_t> maker = MakerOf(name);
    return maker && *maker == ::getpid();
}

// A partial file of ours where nothing is yet: a temporary of its own would only be renamed to
// this name, which is a temporary already. Nothing at the name can be lost, and a file left
// there by a kill is removed as any stale partial file is; one left by a failure goes here.
HRESULT WriteAtPartialName(const std::string& nativePath,
                           const std::function<HRESULT(const std::string& temporary)>& write,
                           bool syncs, const std::function<HRESULT(int)>& failure) {
    // The writer makes the file itself, with the rights of any new file. One made empty here
    // first would be cut by the writer's opening, and the file system then writes a file cut to
    // nothing to the disk as soon as it is closed, to keep a replacement's old data safe.
    NoteUnsynced(nativePath);
    HRESULT hr = write(nativePath);
    if (SUCCEEDED(hr)) {
        NoteNameAdded(nativePath);
        hr = EnterOperation(kReplaceSyncStep);
    }
    if (SUCCEEDED(hr) && syncs && !SyncFileAndName(nativePath)) {
        hr = failure(errno);
    }
    if (FAILED(hr)) {
        ::unlink(nativePath.c_str());
    }
    return hr;
}

} // namespace

HRESULT ReplaceFileDurably(const std::string& nativePath,
                           const std::function<HRESULT(const std::string& temporary)>& write,
                           const ReplaceSteps& steps) {
    const auto failure = [&](int error) {
        return steps.resultOfErrno ? steps.resultOfErrno(error) : E_FAIL;
    };
    // At barriers, a file that nothing durable can rely on (none at the name, or one that this
    // process wrote since the last barrier) takes the name without syncs of its own: the next
    // barrier makes the new file and its name durable together.
    struct stat old {};
    const bool there = ::lstat(nativePath.c_str(), &old) == 0;
    const bool missing = !there && errno == ENOENT;
    const bool syncs = !DurableAtBarriers() || (there && !WrittenSinceBarrier(nativePath));
    if (missing && !steps.expected && IsOwnPartialName(NameOf(nativePath))) {
        return WriteAtPartialName(nativePath, write, syncs, failure);
    }
    std::string temporary;
    int written = -1;
    std::uint64_t bytes = 0;
    HRESULT hr = WriteTemporary(nativePath, write, steps, temporary, written, bytes);
    if (FAILED(hr)) {
        return hr;
    }
    hr = EnterOperation(kReplaceSyncStep);
    if (SUCCEEDED(hr) && syncs) {
        if (::fsync(written) != 0) {
            hr = failure(errno);
        }
    }
    ::close(written);
    if (SUCCEEDED(hr)) {
        hr = EnterOperation(steps.rename);
    }
    // As late as it can be: another program's file, put there while this one was being written,
    // is not overwritten with what was read before it came.
    if (SUCCEEDED(hr) && steps.expected && IdentityOfFile(nativePath) != steps.expected) {
        hr = MAPI_E_OBJECT_CHANGED;
    }
    if (SUCCEEDED(hr) && ::rename(temporary.c_str(), nativePath.c_str()) != 0) {
        hr = failure(errno);
    }
    if (FAILED(hr)) {
        ::unlink(temporary.c_str());
        return hr;
    }
    NoteNameAdded(nativePath);
    NoteUnsynced(nativePath);
    // The rename is the moment the old file goes; until the folder is on disk it may come back.
    hr = EnterOperation(kReplaceFolderSyncStep);
    if (SUCCEEDED(hr) && syncs && !SyncFolder(FolderOf(nativePath))) {
        hr = failure(errno);
    }
    return hr;
}

HRESULT ReplaceFileAtBarrier(const std::string& nativePath,
                             const std::function<HRESULT(const std::string& temporary)>& write,
                             const ReplaceSteps& steps, const std::function<void(HRESULT)>& placed,
                             std::string& temporary) {
    int written = -1;
    std::uint64_t bytes = 0;
    HRESULT hr = WriteTemporary(nativePath, write, steps, temporary, written, bytes);
    if (FAILED(hr)) {
        return hr;
    }
    ::close(written);
    // A file of another program at the name now is not replaced later: the writer hears it now.
    if (steps.expected && IdentityOfFile(nativePath) != steps.expected) {
        ::unlink(temporary.c_str());
        return MAPI_E_OBJECT_CHANGED;
    }
    Placement placement;
    placement.temporary = temporary;
    placement.final = nativePath;
    placement.steps = steps;
    placement.bytes = bytes;
    placement.placed = placed;
    return PlaceAtBarrier(std::move(placement));
}

void RemoveStaleReplacements(const std::string& nativeFolder) {
    DIR* listing = ::opendir(nativeFolder.c_str());
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> maker = MakerOf(entry->d_name);
        // A process that is gone (or never ran here) left it; a living one is still writing.
        if (maker && ::kill(*maker, 0) != 0 && errno == ESRCH) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : stale) {
        const std::string path = nativeFolder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(path.c_str());
        }
    }
}

bool SyncFolderOf(const std::string& nativePath) {
    return SyncFolder(FolderOf(nativePath));
}

bool SyncFileAndName(const std::string& nativePath) {
    return SyncPath(nativePath, O_RDONLY) && SyncFolder(FolderOf(nativePath));
}

} // namespace embedded
