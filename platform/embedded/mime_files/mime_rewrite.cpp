// A splice of a MIME message's file: the changed attachments are paired with the parts they
// replace, the stubs and restored parts are made, and the new file takes the old one's place
// only when every saved file and kept part it relies on is on the disk.
#include "platform/embedded/mime_files/mime_rewrite.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_stub.h"
#include "platform/embedded/storage/compound_file_rewrite.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/ole_storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <glib.h>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <optional>
#include <signal.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace embedded {
namespace {

constexpr std::size_t kBlock = 1 << 16;

// A failed system call as the platform's files answer it.
HRESULT ResultOfErrno(int error) {
    return StorageResultOfErrno(error);
}

// A native file open for reading, closed with its owner.
class ReadFile {
  public:
    explicit ReadFile(const std::string& nativePath)
        : descriptor(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool Open() const { return descriptor >= 0; }
    // Exactly `count` bytes at `offset`.
    bool Read(std::uint64_t offset, std::size_t count, std::string& bytes) const {
        bytes.resize(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor, bytes.data() + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // The bytes [from, to) handed on block by block.
    bool Each(std::uint64_t from, std::uint64_t to,
              const std::function<bool(const std::string&)>& take) const {
        std::string block;
        for (std::uint64_t at = from; at < to;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at));
            if (!Read(at, count, block) || !take(block)) {
                return false;
            }
            at += count;
        }
        return true;
    }
    std::optional<std::uint64_t> Size() const {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(status.st_size);
    }

  private:
    int descriptor;
};

// The bytes of a value (in memory or left in its file) handed on block by block.
bool EachOfValue(const PropertyValue& value, const std::function<bool(const std::string&)>& take) {
    if (!value.source) {
        return take(value.bytes);
    }
    const std::uint64_t size = value.source->Size();
    std::string block;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
        block.resize(count);
        if (!value.source->ReadAt(at, block.data(), count) || !take(block)) {
            return false;
        }
        at += count;
    }
    return true;
}

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
};

std::optional<Digest> DigestOfValue(const PropertyValue& value) {
    Sha256Text sha;
    Digest digest;
    if (!EachOfValue(value, [&](const std::string& block) {
            sha.Feed(block.data(), block.size());
            digest.size += block.size();
            return true;
        })) {
        return std::nullopt;
    }
    digest.sha256 = sha.Finish();
    return digest;
}

std::optional<Digest> DigestOfFile(const std::string& nativePath) {
    ReadFile file(nativePath);
    const std::optional<std::uint64_t> size = file.Open() ? file.Size() : std::nullopt;
    if (!size) {
        return std::nullopt;
    }
    Sha256Text sha;
    if (!file.Each(0, *size, [&](const std::string& block) {
            sha.Feed(block.data(), block.size());
            return true;
        })) {
        return std::nullopt;
    }
    return Digest{*size, sha.Finish()};
}

// Writes into a native file, remembering the first failure.
class Sink {
  public:
    explicit Sink(int descriptor) : descriptor(descriptor) {}
    bool Put(const std::string& bytes) {
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                error = errno != 0 ? errno : EIO;
                ok = false;
            } else {
                done += static_cast<std::size_t>(wrote);
            }
        }
        return ok;
    }
    bool ok = true;
    int error = 0;

  private:
    int descriptor;
};

// What takes the place of the bytes [begin, end) of the old file.
struct Replacement {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::function<bool(Sink&)> write;
    // How many bytes `write` puts out.
    std::uint64_t size = 0;
};

// Whether a new message file, written whole at its temporary name, reads as the message it is
// to be; a failure keeps the old file.
using ReadBackCheck = std::function<HRESULT(const std::string& nativePath)>;

bool WriteSplice(const ReadFile& original, std::uint64_t size,
                 const std::vector<Replacement>& replacements, Sink& sink) {
    std::uint64_t at = 0;
    for (const Replacement& replacement : replacements) {
        const auto begin = static_cast<std::uint64_t>(replacement.begin);
        if (!original.Each(at, begin, [&](const std::string& block) { return sink.Put(block); }) ||
            !replacement.write(sink)) {
            return false;
        }
        at = static_cast<std::uint64_t>(replacement.end);
    }
    return original.Each(at, size, [&](const std::string& block) { return sink.Put(block); }) &&
           sink.ok;
}

// How the content bytes [contentBegin, end) come back from the decoded content: as they are,
// as base64 in lines, or not at all (then they are to be kept).
void ChooseForm(const ReadFile& original, const MimePartPlace& place, const PropertyValue& decoded,
                DetachedPart& part) {
    const auto begin = static_cast<std::uint64_t>(place.contentBegin);
    const auto end = static_cast<std::uint64_t>(place.end);
    const std::string& lineEnd = place.lineEnd;
    // The line ends at the very end of the content, which an encoder does not write.
    std::uint64_t core = end;
    std::uint32_t trailing = 0;
    std::string tail;
    while (core - begin >= lineEnd.size() &&
           original.Read(core - lineEnd.size(), lineEnd.size(), tail) && tail == lineEnd) {
        core -= lineEnd.size();
        ++trailing;
    }
    Sha256Text whole;
    Sha256Text withoutTrailing;
    std::uint64_t firstLine = 0;
    bool lineFound = false;
    std::uint64_t at = begin;
    original.Each(begin, end, [&](const std::string& block) {
        whole.Feed(block.data(), block.size());
        const std::uint64_t inCore =
            core > at ? std::min<std::uint64_t>(core - at, block.size()) : 0;
        withoutTrailing.Feed(block.data(), static_cast<std::size_t>(inCore));
        if (!lineFound) {
            const std::size_t newline = block.find('\n');
            if (newline != std::string::npos) {
                firstLine += newline;
                lineFound = true;
            } else {
                firstLine += block.size();
            }
        }
        at += block.size();
        return true;
    });
    part.encodedSha256 = whole.Finish();
    const std::string coreSha = withoutTrailing.Finish();
    if (part.encodedSha256 == part.sha256 && end - begin == part.size) {
        part.form = ContentForm::kIdentity;
        return;
    }
    if (lineFound && lineEnd == "\r\n" && firstLine > 0) {
        --firstLine;
    }
    const auto lineLength = static_cast<std::uint32_t>(lineFound ? firstLine : core - begin);
    if (lineLength > 0 && lineLength % 4 == 0) {
        Base64Lines encoder(lineLength, lineEnd);
        Sha256Text encoded;
        EachOfValue(decoded, [&](const std::string& block) {
            const std::string out = encoder.Feed(block.data(), block.size());
            encoded.Feed(out.data(), out.size());
            return true;
        });
        const std::string last = encoder.Finish();
        encoded.Feed(last.data(), last.size());
        if (encoded.Finish() == coreSha) {
            part.form = ContentForm::kBase64;
            part.lineLength = lineLength;
            part.trailingLineEnds = trailing;
            return;
        }
    }
    part.form = ContentForm::kKept;
}

// Writes a file whole and makes it durable as the run keeps durability: at once now, at
// barriers with the next barrier, which comes before any rewrite that relies on it takes its
// place.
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

// Everything this run wrote is on the disk: at barriers a barrier (after the rewrites that
// wait), at once nothing to do.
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

std::string FolderOfPath(const std::string& nativePath) {
    const std::size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? std::string(".") : nativePath.substr(0, slash);
}

std::string NameOfPath(const std::string& nativePath) {
    const std::size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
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
    const auto writeTemporary = [&](const std::string& temporary) -> HRESULT {
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0) {
            return ResultOfErrno(errno);
        }
        Sink sink(descriptor);
        const bool ok = write(sink) && sink.ok;
        ::close(descriptor);
        return ok ? check(temporary) : ResultOfErrno(sink.error != 0 ? sink.error : EIO);
    };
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

// The locks other mail programs take before they change an mbox file: an fcntl lock on the file,
// then the dotlock "NAME.lock" beside it (as mail delivery agents take them). Both go with
// their owner.
class MboxLock {
  public:
    explicit MboxLock(const std::string& nativePath)
        : dotlock(nativePath + ".lock"),
          descriptor(::open(nativePath.c_str(), O_RDWR | O_CLOEXEC)) {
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
    ~MboxLock() {
        if (dotlocked) {
            ::unlink(dotlock.c_str());
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    MboxLock(const MboxLock&) = delete;
    MboxLock& operator=(const MboxLock&) = delete;
    HRESULT result = S_OK;

  private:
    std::string dotlock;
    int descriptor;
    bool dotlocked = false;
};

// The digits of the message's Content-Length field (mbox writers that count the body's bytes
// put it there), as [begin, end) of the file, when its header block from `begin` has one.
struct CountField {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t value = 0;
    // The digits are the value as a count is written anew (no leading zero), so that a count
    // changed and changed back is the field it was.
    bool plain = true;
};
std::optional<CountField> ContentLengthField(const ReadFile& file, std::uint64_t begin,
                                             std::uint64_t end) {
    std::string headers;
    const std::uint64_t count = std::min<std::uint64_t>(end - begin, 1 << 20);
    if (!file.Read(begin, static_cast<std::size_t>(count), headers)) {
        return std::nullopt;
    }
    const std::size_t blockEnd = std::min(headers.find("\n\n"), headers.find("\n\r\n"));
    std::string lower = "\n" + headers.substr(0, blockEnd);
    for (char& c : lower) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    const std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // `lower` starts one byte before the file's header block.
    std::size_t digits = at + 16;
    while (digits < lower.size() && (lower[digits] == ' ' || lower[digits] == '\t')) {
        ++digits;
    }
    std::size_t last = digits;
    while (last < lower.size() && g_ascii_isdigit(lower[last])) {
        ++last;
    }
    if (last == digits || last - digits > 18) {
        return std::nullopt;
    }
    CountField field;
    field.begin = begin + digits - 1;
    field.end = begin + last - 1;
    field.value = std::stoull(lower.substr(digits, last - digits));
    field.plain = lower[digits] != '0' || last - digits == 1;
    return field;
}

// The stub of a whole message holds the message's fields, its Content-Length among them: it
// counts the stub's body, from the count it had moved by what the body gained or lost.
bool CountStubBody(std::string& stub, const std::string& lineEnd, const CountField& count,
                   std::int64_t oldBody) {
    const std::size_t blockEnd = stub.find(lineEnd + lineEnd);
    if (blockEnd == std::string::npos) {
        return false;
    }
    const std::size_t bodyStart = blockEnd + 2 * lineEnd.size();
    const std::int64_t counted = static_cast<std::int64_t>(count.value) +
                                 static_cast<std::int64_t>(stub.size() - bodyStart) - oldBody;
    std::string lower = "\n" + stub.substr(0, blockEnd);
    for (char& c : lower) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    const std::size_t at = lower.find("\ncontent-length:");
    if (counted < 0 || at == std::string::npos) {
        return false;
    }
    // `lower` starts one byte before the stub.
    std::size_t digits = at + 16 - 1;
    while (digits < stub.size() && (stub[digits] == ' ' || stub[digits] == '\t')) {
        ++digits;
    }
    std::size_t last = digits;
    while (last < stub.size() && g_ascii_isdigit(stub[last])) {
        ++last;
    }
    stub.replace(digits, last - digits, std::to_string(counted));
    return true;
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
    hr = ReplaceFileDurably(
        file.nativePath,
        [&](const std::string& temporary) -> HRESULT {
            const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (descriptor < 0) {
                return ResultOfErrno(errno);
            }
            Sink sink(descriptor);
            const bool ok = write(sink) && sink.ok;
            ::close(descriptor);
            return ok ? check(temporary) : ResultOfErrno(sink.error != 0 ? sink.error : EIO);
        },
        steps);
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

// A change the file cannot take: the run is told why, and the file stays as it was.
HRESULT Refuse(const MimeMessageFile& file, const char* reason) {
    if (RunWatcher* watcher = CurrentRunWatcher()) {
        watcher->CallFailed("SaveChanges", file.nativePath, reason);
    }
    return MAPI_E_NO_SUPPORT;
}

bool IsLink(const AttachmentData& attachment) {
    const LONG method = attachment.Method();
    return method == ATTACH_BY_REFERENCE || method == ATTACH_BY_REF_RESOLVE;
}

} // namespace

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

HRESULT RewriteMimeMessage(MimeMessageFile& file, MessageData& data) {
    // A rewrite of this file that still waits for a barrier is the file now.
    if (PlacementWaiting(file.nativePath)) {
        const HRESULT committed = CommitPlacements();
        if (FAILED(committed)) {
            return committed;
        }
    }
    std::optional<MboxLock> locked;
    const MboxMessageRange* range = nullptr;
    if (file.mbox) {
        if (file.index >= file.mbox->size()) {
            return MAPI_E_OBJECT_CHANGED;
        }
        range = &(*file.mbox)[file.index];
        locked.emplace(file.nativePath);
        if (FAILED(locked->result)) {
            return locked->result;
        }
    }
    if (IdentityOfFile(file.nativePath) != *file.identity) {
        return MAPI_E_OBJECT_CHANGED;
    }
    MessageData original;
    MimePartPlaces places;
    HRESULT hr = ReadMimeMessage(file.nativePath, range, original, &places);
    if (FAILED(hr)) {
        return hr;
    }
    ReadFile source(file.nativePath);
    const std::optional<std::uint64_t> size = source.Open() ? source.Size() : std::nullopt;
    if (!size) {
        return MAPI_E_NO_ACCESS;
    }
    const std::optional<CountField> contentLength = ContentLengthField(
        source, range != nullptr ? range->begin : 0, range != nullptr ? range->end : *size);
    // Attachments made since the message was read, in the order they were made. One made in
    // place of another may hold its number (an attachment rebuilt from its link's record takes
    // the number it had once the link has gone): a link where a part was, or a part where a
    // link was, is new.
    const auto madeInPlace = [&](ULONG number, const AttachmentData& attachment) {
        const auto was = original.attachments.find(number);
        return was != original.attachments.end() && IsLink(was->second) != IsLink(attachment);
    };
    std::vector<ULONG> added;
    for (const auto& [number, attachment] : data.attachments) {
        if (original.attachments.count(number) == 0 || madeInPlace(number, attachment)) {
            added.push_back(number);
        }
    }
    std::set<ULONG> used;
    std::vector<Replacement> replacements;
    // Kept content bytes to write before the message, and kept bytes that go with their stubs.
    std::vector<std::pair<std::string, Replacement>> keptBytes;
    std::vector<std::string> keptBytesGone;
    for (const auto& [number, was] : original.attachments) {
        const MimePartPlace& place = places[number];
        const auto now = data.attachments.find(number);
        if (now != data.attachments.end() && !madeInPlace(number, now->second)) {
            const AttachmentData& attachment = now->second;
            if (attachment.embedded &&
                attachment.embedded->attachments.size() != place.embeddedAttachments) {
                // An embedded message's own attachments are not taken out of MIME mail.
                return Refuse(file,
                              "an attachment of an embedded message does not leave MIME mail");
            }
            const std::optional<std::string> path = attachment.Text(PR_ATTACH_LONG_PATHNAME);
            if (IsLink(attachment) && place.detached && place.replaceable && path &&
                *path != place.detached->path) {
                // A link moved with its file: the stub names the new place.
                DetachedPart moved = *place.detached;
                moved.path = *path;
                const std::string native = ToNativePath(*path).value_or(*path);
                std::string stub = StubPart(moved, native, place.lineEnd, place.wholeMessage);
                if (place.wholeMessage && contentLength &&
                    !CountStubBody(stub, place.lineEnd, *contentLength,
                                   place.end - place.contentBegin)) {
                    return Refuse(file, "its Content-Length cannot be kept right");
                }
                replacements.push_back({place.begin, place.end,
                                        [stub](Sink& sink) { return sink.Put(stub); },
                                        stub.size()});
            } else if (IsLink(attachment) && path != was.Text(PR_ATTACH_LONG_PATHNAME)) {
                return Refuse(file, "a link of another program cannot be changed");
            }
            continue;
        }
        if (!place.replaceable) {
            return Refuse(file, "the part's bytes are not where the parser found them");
        }
        if (place.detached) {
            // A stub whose file came back: the attachment made of the file's bytes is the one.
            const DetachedPart detached = *place.detached;
            std::optional<ULONG> match;
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
                if (used.count(candidate) > 0) {
                    continue;
                }
                // A message comes back as an embedded message of the file it was saved as; its
                // bytes as they came are the kept ones.
                if (detached.message && attachment.Method() == ATTACH_EMBEDDED_MSG) {
                    match = candidate;
                    break;
                }
                if (attachment.Method() != ATTACH_BY_VALUE || content == nullptr) {
                    continue;
                }
                const std::optional<Digest> digest = DigestOfValue(*content);
                // The file as the link's target holds it: the content, or the content as the
                // save changed it (summary properties written into it).
                if (digest &&
                    ((digest->sha256 == detached.sha256 && digest->size == detached.size) ||
                     (!detached.fileSha256.empty() && digest->sha256 == detached.fileSha256))) {
                    match = candidate;
                    break;
                }
            }
            if (!match) {
                return Refuse(
                    file, "no attachment made of its saved file brings the part of a stub back");
            }
            used.insert(*match);
            const PropertyValue* found = data.attachments.at(*match).Find(PR_ATTACH_DATA_BIN);
            const PropertyValue content = found != nullptr ? *found : PropertyValue();
            if (detached.form != ContentForm::kKept && found == nullptr) {
                return Refuse(
                    file, "no attachment made of its saved file brings the part of a stub back");
            }
            const std::string lineEnd = place.lineEnd;
            std::string keptPath;
            std::uint64_t restored = detached.headers.size() + detached.size;
            if (detached.form == ContentForm::kKept) {
                keptPath = KeptBytesPath(ToNativePath(detached.path).value_or(detached.path));
                const std::optional<Digest> kept = DigestOfFile(keptPath);
                if (!kept || kept->sha256 != detached.encodedSha256) {
                    return Refuse(file,
                                  "the bytes kept beside the saved file are missing or changed");
                }
                keptBytesGone.push_back(keptPath);
                restored = detached.headers.size() + kept->size;
            } else if (detached.form == ContentForm::kBase64) {
                const std::uint64_t characters = (detached.size + 2) / 3 * 4;
                const std::uint64_t lines =
                    detached.lineLength == 0
                        ? 1
                        : (characters + detached.lineLength - 1) / detached.lineLength;
                restored = detached.headers.size() + characters +
                           (lines > 0 ? lines - 1 : 0) * lineEnd.size() +
                           detached.trailingLineEnds * lineEnd.size();
            }
            replacements.push_back(
                {place.begin, place.end,
                 [detached, content, lineEnd, keptPath](Sink& sink) {
                     if (!sink.Put(detached.headers)) {
                         return false;
                     }
                     switch (detached.form) {
                     case ContentForm::kIdentity:
                         return EachOfValue(
                             content, [&](const std::string& block) { return sink.Put(block); });
                     case ContentForm::kBase64: {
                         Base64Lines encoder(detached.lineLength, lineEnd);
                         if (!EachOfValue(content, [&](const std::string& block) {
                                 return sink.Put(encoder.Feed(block.data(), block.size()));
                             })) {
                             return false;
                         }
                         std::string last = encoder.Finish();
                         for (std::uint32_t i = 0; i < detached.trailingLineEnds; ++i) {
                             last += lineEnd;
                         }
                         return sink.Put(last);
                     }
                     default: {
                         ReadFile kept(keptPath);
                         const std::optional<std::uint64_t> keptSize =
                             kept.Open() ? kept.Size() : std::nullopt;
                         return keptSize && kept.Each(0, *keptSize, [&](const std::string& block) {
                             return sink.Put(block);
                         });
                     }
                     }
                 },
                 restored});
            continue;
        }
        if (IsLink(was)) {
            // Another program's stub whose file came back: the part is made anew, base64, from
            // the attachment made of the file; what the part was byte for byte nobody kept.
            const std::optional<std::string> path = was.Text(PR_ATTACH_LONG_PATHNAME);
            const std::optional<Digest> linked =
                path ? DigestOfFile(ToNativePath(*path).value_or(*path)) : std::nullopt;
            std::optional<ULONG> match;
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
                if (used.count(candidate) > 0 || attachment.Method() != ATTACH_BY_VALUE ||
                    content == nullptr) {
                    continue;
                }
                const std::optional<Digest> digest = DigestOfValue(*content);
                if (digest && linked && digest->sha256 == linked->sha256) {
                    match = candidate;
                    break;
                }
            }
            if (!match) {
                return Refuse(
                    file, "no attachment made of its linked file brings the part of a stub back");
            }
            if (place.wholeMessage && contentLength) {
                return Refuse(file, "its Content-Length cannot be kept right");
            }
            used.insert(*match);
            std::string stubHeaders;
            if (!source.Read(static_cast<std::uint64_t>(place.begin),
                             static_cast<std::size_t>(place.contentBegin - place.begin),
                             stubHeaders)) {
                return MAPI_E_NO_ACCESS;
            }
            const std::string lineEnd = place.lineEnd;
            const std::string headers = HeadersOfReturningPart(stubHeaders, lineEnd);
            constexpr std::uint32_t kLineLength = 76;
            const std::uint64_t characters = (linked->size + 2) / 3 * 4;
            const std::uint64_t lines = (characters + kLineLength - 1) / kLineLength;
            const PropertyValue content = *data.attachments.at(*match).Find(PR_ATTACH_DATA_BIN);
            replacements.push_back(
                {place.begin, place.end,
                 [headers, content, lineEnd](Sink& sink) {
                     Base64Lines encoder(kLineLength, lineEnd);
                     return sink.Put(headers) &&
                            EachOfValue(content,
                                        [&](const std::string& block) {
                                            return sink.Put(
                                                encoder.Feed(block.data(), block.size()));
                                        }) &&
                            sink.Put(encoder.Finish());
                 },
                 headers.size() + characters + (lines > 0 ? lines - 1 : 0) * lineEnd.size()});
            continue;
        }
        // A part taken out: the link made for its saved file, which holds its content.
        const PropertyValue* decoded = was.Find(PR_ATTACH_DATA_BIN);
        const std::optional<Digest> digest =
            decoded != nullptr ? DigestOfValue(*decoded) : std::nullopt;
        const bool message = was.Method() == ATTACH_EMBEDDED_MSG;
        if (!digest || (was.Method() != ATTACH_BY_VALUE && !message)) {
            return Refuse(file, "the attachment's content cannot be read");
        }
        std::optional<ULONG> match;
        std::string savedNative;
        std::optional<Digest> savedDigest;
        for (int pass = 0; pass < 2 && !match; ++pass) {
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const std::optional<std::string> path = attachment.Text(PR_ATTACH_LONG_PATHNAME);
                if (used.count(candidate) > 0 || !IsLink(attachment) || !path) {
                    continue;
                }
                const std::string native = ToNativePath(*path).value_or(*path);
                // The file as saved first; else the next link made, in the order made (a
                // command run on the saved file may have changed it).
                const std::optional<Digest> saved = pass == 0 ? DigestOfFile(native) : std::nullopt;
                if (pass == 1 || (saved && saved->sha256 == digest->sha256)) {
                    match = candidate;
                    savedNative = native;
                    savedDigest = pass == 0 ? saved : DigestOfFile(native);
                    break;
                }
            }
        }
        if (!match) {
            // Taken out without a link: nothing would bring it back.
            return Refuse(file, "an attachment without a link to its saved file would be lost");
        }
        used.insert(*match);
        DetachedPart part;
        part.path = *data.attachments.at(*match).Text(PR_ATTACH_LONG_PATHNAME);
        // The part's own name; for a message without one, the name its link shows.
        part.fileName = was.Text(PR_ATTACH_LONG_FILENAME)
                            .value_or(was.Text(PR_DISPLAY_NAME).value_or(std::string()));
        if (part.fileName.empty()) {
            const std::string shown =
                data.attachments.at(*match).Text(PR_DISPLAY_NAME).value_or(std::string());
            part.fileName = shown.rfind("LinkTo_", 0) == 0 ? shown.substr(7) : shown;
        }
        if (part.fileName.empty()) {
            part.fileName = NameOfPath(savedNative);
        }
        part.message = message;
        // The values are keyed by property identifier; each holds its whole tag.
        for (const auto& [id, value] : data.attachments.at(*match).Values()) {
            if (PROP_TYPE(value.tag) == PT_BINARY &&
                PROP_ID(value.tag) != PROP_ID(PR_ATTACH_DATA_BIN)) {
                part.carried.emplace_back(value.tag, value.Bytes() != nullptr ? *value.Bytes()
                                                                              : std::string());
            }
        }
        part.size = digest->size;
        part.sha256 = digest->sha256;
        if (!source.Read(static_cast<std::uint64_t>(place.begin),
                         static_cast<std::size_t>(place.contentBegin - place.begin),
                         part.headers)) {
            return MAPI_E_NO_ACCESS;
        }
        ChooseForm(source, place, *decoded, part);
        if (file.mbox) {
            // The part's bytes in an mbox file are escaped as the file escapes them: the kept
            // bytes bring them back as they were.
            part.form = ContentForm::kKept;
        }
        if (message || !savedDigest || savedDigest->sha256 != digest->sha256) {
            // The saved file is not the content as it came: only the bytes kept bring it back.
            part.form = ContentForm::kKept;
            part.fileSha256 = savedDigest ? savedDigest->sha256 : std::string();
        }
        if (part.form == ContentForm::kKept) {
            const std::int64_t begin = place.contentBegin;
            const std::int64_t end = place.end;
            const ReadFile* from = &source;
            keptBytes.push_back(
                {KeptBytesPath(savedNative), Replacement{begin, end,
                                                         [from, begin, end](Sink& sink) {
                                                             return from->Each(
                                                                 static_cast<std::uint64_t>(begin),
                                                                 static_cast<std::uint64_t>(end),
                                                                 [&](const std::string& block) {
                                                                     return sink.Put(block);
                                                                 });
                                                         },
                                                         static_cast<std::uint64_t>(end - begin)}});
        }
        std::string stub = StubPart(part, savedNative, place.lineEnd, place.wholeMessage);
        if (place.wholeMessage && contentLength &&
            !CountStubBody(stub, place.lineEnd, *contentLength, place.end - place.contentBegin)) {
            return Refuse(file, "its Content-Length cannot be kept right");
        }
        replacements.push_back(
            {place.begin, place.end, [stub](Sink& sink) { return sink.Put(stub); }, stub.size()});
    }
    if (used.size() != added.size()) {
        // An attachment added that replaces no part.
        return Refuse(file, "an attachment was added that replaces no stub");
    }
    if (replacements.empty()) {
        return S_OK;
    }
    const bool countInStub =
        std::any_of(replacements.begin(), replacements.end(), [&](const Replacement& r) {
            return contentLength && r.begin <= static_cast<std::int64_t>(contentLength->begin) &&
                   static_cast<std::int64_t>(contentLength->end) <= r.end;
        });
    if (contentLength && !countInStub && !contentLength->plain) {
        return Refuse(file, "its Content-Length cannot be kept right");
    }
    if (contentLength && !countInStub) {
        // The body's count follows what the body gained or lost.
        std::int64_t change = 0;
        for (const Replacement& replacement : replacements) {
            change +=
                static_cast<std::int64_t>(replacement.size) - (replacement.end - replacement.begin);
        }
        const std::int64_t counted = static_cast<std::int64_t>(contentLength->value) + change;
        if (counted < 0) {
            return Refuse(file, "its Content-Length cannot be kept right");
        }
        const std::string digits = std::to_string(counted);
        replacements.push_back({static_cast<std::int64_t>(contentLength->begin),
                                static_cast<std::int64_t>(contentLength->end),
                                [digits](Sink& sink) { return sink.Put(digits); }, digits.size()});
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    for (auto& [path, bytes] : keptBytes) {
        hr = WriteDurableFile(path, bytes.write);
        if (FAILED(hr)) {
            return hr;
        }
    }
    const auto write = [&](Sink& sink) { return WriteSplice(source, *size, replacements, sink); };
    // The new file must read as the message written: every other message of an mbox file where
    // it was, and this one with as many attachments as it has (each part given way to its stub,
    // each stub to its part). A splice the parser would read otherwise is refused before the
    // new file takes the old one's place.
    const ReadBackCheck check = [&](const std::string& written) -> HRESULT {
        std::optional<std::vector<MboxMessageRange>> ranges;
        const MboxMessageRange* at = nullptr;
        if (file.mbox) {
            ranges = ListMboxMessages(written);
            if (!ranges || ranges->size() != file.mbox->size()) {
                return Refuse(file, "the new file would not hold its messages where they were");
            }
            at = &(*ranges)[file.index];
        }
        MessageData readBack;
        if (FAILED(ReadMimeMessage(written, at, readBack)) ||
            readBack.attachments.size() != original.attachments.size()) {
            return Refuse(file, "the new message would not read as the one written");
        }
        return S_OK;
    };
    std::string readFrom;
    if (file.mbox) {
        hr = RewriteMboxFile(file, write, check);
        readFrom = file.nativePath;
        range = SUCCEEDED(hr) ? &(*file.mbox)[file.index] : nullptr;
    } else if (IsMaildirMessage(file.nativePath)) {
        readFrom = file.nativePath;
        hr = RewriteMaildirMessage(file, write, check, readFrom);
    } else {
        hr = RewriteEmlFile(file, write, check, readFrom);
    }
    if (FAILED(hr)) {
        return hr;
    }
    MessageData saved;
    hr = ReadMimeMessage(readFrom, range, saved);
    if (FAILED(hr)) {
        return hr;
    }
    data = std::move(saved);
    // The parts kept beside their files are back in the message: they go once it is on the disk.
    if (!keptBytesGone.empty()) {
        hr = DurableNow();
        if (FAILED(hr)) {
            return hr;
        }
        for (const std::string& path : keptBytesGone) {
            if (::unlink(path.c_str()) == 0) {
                NoteUnsynced(path);
                if (!DurableAtBarriers()) {
                    SyncFolderOf(path);
                }
            }
        }
    }
    return S_OK;
}

} // namespace embedded
