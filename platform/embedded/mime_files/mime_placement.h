// Where the new file of a rewritten MIME message goes, and how it takes the old one's place only
// when everything it relies on is on the disk: a ".eml" file through the durable replacement, a
// Maildir message under a new unique name in "cur" with its flags, an mbox file whole under the
// locks other mail programs take. Also what a killed Maildir rewrite leaves in "tmp".
#pragma once

#include "platform/embedded/mime_files/mime_rewrite.h"
#include "platform/win_types.h"

#include <cerrno>
#include <functional>
#include <string>
#include <unistd.h>

namespace embedded {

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

// Whether a new message file, written whole at its temporary name, reads as the message it is
// to be; a failure keeps the old file.
using ReadBackCheck = std::function<HRESULT(const std::string& nativePath)>;

// Writes a file whole and makes it durable as the run keeps durability: at once now, at
// barriers with the next barrier, which comes before any rewrite that relies on it takes its
// place.
HRESULT WriteDurableFile(const std::string& nativePath, const std::function<bool(Sink&)>& write);

// Everything this run wrote is on the disk: at barriers a barrier (after the rewrites that
// wait), at once nothing to do.
HRESULT DurableNow();

// The last element of a native path.
std::string NameOfPath(const std::string& nativePath);

// A Maildir message goes into "cur" with the information after ":2," it had (none for one of
// "new"), under a new unique name; the old name goes once the new one is on the disk, so that
// at no moment the message is under neither name. At barriers the new file waits in "tmp" and
// its rename and the old name's removal go with the group's barriers; the message is read from
// `readFrom` until then.
HRESULT RewriteMaildirMessage(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                              const ReadBackCheck& check, std::string& readFrom);

// A ".eml" file is replaced as the platform replaces a file: at barriers, the new file waits for
// a barrier after everything written before it, saved files among them.
HRESULT RewriteEmlFile(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                       const ReadBackCheck& check, std::string& readFrom);

// An mbox file is replaced whole, under its locks, once the saved files it relies on are on the
// disk; the messages after the rewritten one are found again where they moved to.
HRESULT RewriteMboxFile(MimeMessageFile& file, const std::function<bool(Sink&)>& write,
                        const ReadBackCheck& check);

// The locks other mail programs take before they change an mbox file: an fcntl lock on the file,
// then the dotlock "NAME.lock" beside it (as mail delivery agents take them). Both go with
// their owner.
class MboxLock {
  public:
    explicit MboxLock(const std::string& nativePath);
    ~MboxLock();
    MboxLock(const MboxLock&) = delete;
    MboxLock& operator=(const MboxLock&) = delete;
    HRESULT result = S_OK;

  private:
    std::string dotlock;
    int descriptor;
    bool dotlocked = false;
};

// Removes from the Maildir's "tmp" what a rewrite of this host left there when its process was
// killed: a file of the name it gives, whose process is gone, untouched for 36 hours as Maildir
// has it (another program may still look at a younger one). Any doubt keeps the file.
void RemoveStaleMaildirTemporaries(const std::string& maildir);

// Whether the file is a message of a Maildir (in its "cur" or "new" folder).
bool IsMaildirMessage(const std::string& nativePath);

} // namespace embedded
