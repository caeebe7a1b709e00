// The placing of a rewritten MIME message's new file: its durable writing, the Maildir names and
// renames, the ".eml" replacement and the mbox file under its locks.
#include "platform/embedded/mime_files/mime_placement.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/storage/compound_file_rewrite.h"
#include "platform/ole_storage.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/stat.h>

namespace embedded {
namespace {

// A failed system call as the platform's files answer it.
HRESULT ResultOfErrno(int error) {
    return StorageResultOfErrno(error);
}

std::string FolderOfPath(const std::string& nativePath) {
    const std::size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? std::string(".") : nativePath.substr(0, slash);
}

// This host's name as a Maildir name holds it, with "/" and ":" written out.
std::string MaildirHostName() {
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string hostName;
    for (const char* c = host; *c != '\0'; ++c) {
        hostName += *c == '/'   ? std::string("\\057")
                    : *c == ':' ? std::string("\\072")
                                : std::string(1, *c);
    }
    return hostName;
}

// A name no other message of any Maildir has: the time, this process and a counter, and the
// host (as Maildir writers do).
std::string UniqueMaildirName() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return std::to_string(micro / 1000000) + ".M" + std::to_string(micro % 1000000) + "P" +
           std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + MaildirHostName();
}

// The process that made a file of "tmp" with the name UniqueMaildirName gives on this host;
// nothing for any other name.
std::optional<pid_t> MaildirMakerOf(const std::string& name, const std::string& hostName) {
    const auto digits = [&name](std::size_t& at) {
        const std::size_t start = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
            ++at;
        }
        return at > start && at - start <= 18 ? std::stoll(name.substr(start, at - start)) : -1;
    };
    std::size_t at = 0;
    if (digits(at) < 0 || name.compare(at, 2, ".M") != 0) {
        return std::nullopt;
    }
    at += 2;
    if (digits(at) < 0 || name.compare(at, 1, "P") != 0) {
        return std::nullopt;
    }
    ++at;
    const long long process = digits(at);
    if (process <= 0 || process > std::numeric_limits<pid_t>::max() ||
        name.compare(at, 1, "Q") != 0) {
        return std::nullopt;
    }
    ++at;
    if (digits(at) < 0 || name.compare(at, std::string::npos, "." + hostName) != 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(process);
}

// Fills the temporary file of a replacement with `write` and checks that it reads back; both
// are used before the replacement returns.
std::function<HRESULT(const std::string&)> FillTemporary(const std::function<bool(Sink&)>& write,
                                                         const ReadBackCheck& check) {
    return [&write, &check](const std::string& temporary) -> HRESULT {
        // The replacement's temporary is empty: cutting it again would make ext4 write it to
        // the disk at its close, one wait per rewritten message instead of one at the barrier.
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) {
            return ResultOfErrno(errno);
        }
        Sink sink(descriptor);
        const bool ok = write(sink) && sink.ok;
        ::close(descriptor);
        return ok ? check(temporary) : ResultOfErrno(sink.error != 0 ? sink.error : EIO);
    };
}

} // namespace

HRESULT WriteDurableFile(const std::string& nativePath, const std::function<bool(Sink&)>& write) {
    const int descriptor =
        ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return ResultOfErrno(errno);
    }
    Sink sink(descriptor);
    bool ok = write(sink) && sink.ok;
    int error = sink.error;
    if (ok && !DurableAtBarriers()) {
        if (::fsync(descriptor) != 0) {
            ok = false;
            error = errno;
        }
    }
    ::close(descriptor);
    if (!ok) {
        ::unlink(nativePath.c_str());
        return ResultOfErrno(error != 0 ? error : EIO);
    }
    NoteUnsynced(nativePath);
    if (!DurableAtBarriers() && !SyncFolderOf(nativePath)) {
        return ResultOfErrno(errno);
    }
    return S_OK;
}

HRESULT DurableNow() {
    if (!DurableAtBarriers()) {
        return S_OK;
    }
    const HRESULT committed = CommitPlacements();
    if (FAILED(committed)) {
        return committed;
    }
    return Barrier() ? S_OK : ResultOfErrno(errno);
}

std::string NameOfPath(const std::string& nativePath) {
    const std::size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

// A Maildir message goes into "cur" with the information after ":2," it had (none for one of
// "new"), under a new unique name; the old name goes once the new one is on the disk, so that
// at no moment the message is under neither name. At barriers the new file waits in "tmp" and
// its rename and the old name's removal go with the group's barriers; the message is read from
// `readFrom` until then.
HRESULT RewriteMaildirMessage(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                              const ReadBackCheck& check, std::string& readFrom) {
    const std::string messages = FolderOfPath(file.nativePath);
    const std::string maildir = FolderOfPath(messages);
    const std::string oldName = NameOfPath(file.nativePath);
    const std::size_t info = oldName.find(":2,");
    const std::string flags = info == std::string::npos ? std::string() : oldName.substr(info + 3);
    const std::string unique = UniqueMaildirName();
    const std::string temporary = maildir + "/tmp/" + unique;
    const std::string final = maildir + "/cur/" + unique + ":2," + flags;
    HRESULT hr = WriteDurableFile(temporary, write);
    if (SUCCEEDED(hr)) {
        hr = check(temporary);
        if (FAILED(hr)) {
            ::unlink(temporary.c_str());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (DurableAtBarriers()) {
        Placement placement;
        placement.temporary = temporary;
        placement.final = final;
        placement.replaced = file.nativePath;
        placement.steps.expected = *file.identity;
        placement.steps.resultOfErrno = ResultOfErrno;
        if (const std::optional<FileIdentity> written = IdentityOfFile(temporary)) {
            placement.bytes = written->size;
        }
        auto placedAlready = std::make_shared<bool>(false);
        placement.placed = [identity = file.identity, final, placedAlready](HRESULT result) {
            if (SUCCEEDED(result)) {
                if (const std::optional<FileIdentity> now = IdentityOfFile(final)) {
                    *identity = *now;
                }
                *placedAlready = true;
            }
        };
        hr = PlaceAtBarrier(std::move(placement));
        if (FAILED(hr)) {
            return hr;
        }
        // The message is at its new name from now on: a reading of it waits for the rename.
        file.nativePath = final;
        readFrom = *placedAlready ? final : temporary;
        return S_OK;
    }
    // The saved files, the kept parts and the new message are on the disk before the new
    // message is in the folder.
    hr = DurableNow();
    if (SUCCEEDED(hr) && IdentityOfFile(file.nativePath) != *file.identity) {
        hr = MAPI_E_OBJECT_CHANGED;
    }
    if (SUCCEEDED(hr) && ::rename(temporary.c_str(), final.c_str()) != 0) {
        hr = ResultOfErrno(errno);
    }
    if (FAILED(hr)) {
        ::unlink(temporary.c_str());
        return hr;
    }
    NoteUnsynced(final);
    NoteUnsynced(temporary);
    if (!DurableAtBarriers() && (!SyncFolderOf(final) || !SyncFolderOf(temporary))) {
        return ResultOfErrno(errno);
    }
    hr = DurableNow();
    if (FAILED(hr)) {
        return hr;
    }
    // Both names hold the message now; the old one goes.
    if (::unlink(file.nativePath.c_str()) != 0 && errno != ENOENT) {
        return ResultOfErrno(errno);
    }
    NoteUnsynced(file.nativePath);
    if (!DurableAtBarriers() && !SyncFolderOf(file.nativePath)) {
        return ResultOfErrno(errno);
    }
    file.nativePath = final;
    readFrom = final;
    if (const std::optional<FileIdentity> now = IdentityOfFile(final)) {
        *file.identity = *now;
    }
    return S_OK;
}

// A ".eml" file is replaced as the platform replaces a file: at barriers, the new file waits for
// a barrier after everything written before it, saved files among them.
HRESULT RewriteEmlFile(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                       const ReadBackCheck& check, std::string& readFrom) {
    ReplaceSteps steps;
    steps.expected = *file.identity;
    steps.resultOfErrno = ResultOfErrno;
    const auto writeTemporary = FillTemporary(write, check);
    if (!DurableAtBarriers()) {
        const HRESULT hr = ReplaceFileDurably(file.nativePath, writeTemporary, steps);
        if (SUCCEEDED(hr)) {
            if (const std::optional<FileIdentity> now = IdentityOfFile(file.nativePath)) {
                *file.identity = *now;
            }
        }
        readFrom = file.nativePath;
        return hr;
    }
    // A rewrite of this file that still waits was made against the file before it.
    if (PlacementWaiting(file.nativePath)) {
        const HRESULT committed = CommitPlacements();
        if (FAILED(committed)) {
            return committed;
        }
    }
    auto placedAlready = std::make_shared<bool>(false);
    const std::shared_ptr<FileIdentity> identity = file.identity;
    const std::string nativePath = file.nativePath;
    const auto placed = [identity, nativePath, placedAlready](HRESULT result) {
        if (SUCCEEDED(result)) {
            if (const std::optional<FileIdentity> now = IdentityOfFile(nativePath)) {
                *identity = *now;
            }
            *placedAlready = true;
        }
    };
    std::string temporary;
    const HRESULT hr =
        ReplaceFileAtBarrier(file.nativePath, writeTemporary, steps, placed, temporary);
    readFrom = *placedAlready ? file.nativePath : temporary;
    return hr;
}

// An mbox file is replaced whole, under its locks, once the saved files it relies on are on the
// disk; the messages after the rewritten one are found again where they moved to.
HRESULT RewriteMboxFile(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                        const ReadBackCheck& check) {
    HRESULT hr = DurableNow();
    if (FAILED(hr)) {
        return hr;
    }
    ReplaceSteps steps;
    steps.expected = *file.identity;
    steps.resultOfErrno = ResultOfErrno;
    hr = ReplaceFileDurably(file.nativePath, FillTemporary(write, check), steps);
    if (FAILED(hr)) {
        return hr;
    }
    if (const std::optional<FileIdentity> now = IdentityOfFile(file.nativePath)) {
        *file.identity = *now;
    }
    const std::optional<std::vector<MboxMessageRange>> ranges = ListMboxMessages(file.nativePath);
    if (!ranges || ranges->size() != file.mbox->size()) {
        return MAPI_E_CORRUPT_DATA;
    }
    *file.mbox = *ranges;
    return S_OK;
}

MboxLock::MboxLock(const std::string& nativePath)
    : dotlock(nativePath + ".lock"), descriptor(::open(nativePath.c_str(), O_RDWR | O_CLOEXEC)) {
    if (descriptor < 0) {
        result = ResultOfErrno(errno);
        return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool locked = false;
    for (int attempt = 0; attempt < 50 && !locked; ++attempt) {
        locked = ::fcntl(descriptor, F_SETLK, &lock) == 0;
        if (!locked) {
            ::usleep(100000);
        }
    }
    for (int attempt = 0; attempt < 50 && locked && !dotlocked; ++attempt) {
        const int made = ::open(dotlock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made >= 0) {
            ::close(made);
            dotlocked = true;
            break;
        }
        if (errno != EEXIST) {
            break;
        }
        // A dotlock five minutes old was left by a program that is gone.
        struct stat status {};
        if (::stat(dotlock.c_str(), &status) == 0 && status.st_mtime + 300 < ::time(nullptr)) {
            ::unlink(dotlock.c_str());
            continue;
        }
        ::usleep(100000);
    }
    result = locked && dotlocked ? S_OK : STG_E_LOCKVIOLATION;
}

MboxLock::~MboxLock() {
    if (dotlocked) {
        ::unlink(dotlock.c_str());
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

void RemoveStaleMaildirTemporaries(const std::string& maildir) {
    // Maildir's own rule: a file of "tmp" untouched for 36 hours is left over.
    constexpr std::time_t kLeftOver = 36 * 3600;
    const std::string folder = maildir + "/tmp";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const std::string hostName = MaildirHostName();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> maker = MaildirMakerOf(entry->d_name, hostName);
        if (maker && ::kill(*maker, 0) != 0 && errno == ESRCH) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : stale) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime >= kLeftOver && now - info.st_atime >= kLeftOver) {
            ::unlink(path.c_str());
        }
    }
}

bool IsMaildirMessage(const std::string& nativePath) {
    const std::string folder = FolderOfPath(nativePath);
    const std::string name = NameOfPath(folder);
    if (name != "cur" && name != "new") {
        return false;
    }
    struct stat status {};
    return ::stat((FolderOfPath(folder) + "/tmp").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace embedded
