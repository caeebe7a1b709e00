// Where each registry root's file is, and the hive of each root as last read or written: read
// again only when its file changed, written back through the durable replacement.
#include "platform/embedded/registry/registry_file.h"

#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/files/held_files.h"
#include "platform/embedded/files/native_files.h"
#include "platform/win32_registry.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace embedded {
namespace {

std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

} // namespace

std::string RegistryFileOf(RegistryRoot root) {
    const bool user = root == RegistryRoot::CurrentUser;
    const char* chosen = std::getenv(user ? "FILVEX_USER_REGISTRY" : "FILVEX_MACHINE_REGISTRY");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    if (!user) {
        return "/etc/filvex/machine.reg";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0') {
        return std::string(config) + "/filvex/user.reg";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/filvex/user.reg";
}

namespace {

// The hive of each root as last read or written, so that the many reads of one run parse the
// file once. The file's status vouches for it only when the file had not changed for a while
// before it was read: a change within the same tick of the clock would leave the status as it
// was. Otherwise the bytes are read again and compared.
struct CachedHive {
    std::string file;
    struct stat status {};
    bool statusVouches = false;
    std::string bytes;
    // Shared with the readers: a value read needs no copy of the whole root.
    std::shared_ptr<const RegistryHive> hive;
};

std::mutex& CacheLock() {
    static std::mutex lock;
    return lock;
}

std::map<RegistryRoot, CachedHive>& Cache() {
    static std::map<RegistryRoot, CachedHive> cache;
    return cache;
}

bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the file's last change lies safely before now.
bool SettledBefore(const struct stat& status) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec& changed =
        status.st_ctim.tv_sec > status.st_mtim.tv_sec ? status.st_ctim : status.st_mtim;
    return changed.tv_sec + 2 < now.tv_sec;
}

void Remember(RegistryRoot root, const std::string& file, const struct stat* status,
              std::string bytes, std::shared_ptr<const RegistryHive> hive) {
    CachedHive& cached = Cache()[root];
    cached.file = file;
    cached.statusVouches = status != nullptr && SettledBefore(*status);
    if (status != nullptr) {
        cached.status = *status;
    }
    cached.bytes = std::move(bytes);
    cached.hive = std::move(hive);
}

std::vector<std::string> RegistryFiles() {
    return {RegistryFileOf(RegistryRoot::CurrentUser), RegistryFileOf(RegistryRoot::LocalMachine)};
}

// The registry's files are held as the system holds its hives, from the first use on.
void HoldRegistryFiles() {
    static const bool held = (SetHeldFileSource(&RegistryFiles), true);
    (void)held;
}

// The hive of the root's file as it is now, read around the lines it does not understand;
// null, with the error and its words, when the file is there but cannot be read.
std::shared_ptr<const RegistryHive> ReadRegistryFile(RegistryRoot root, DWORD& error,
                                                     std::string& fault) {
    const std::string file = RegistryFileOf(root);
    struct stat status {};
    const bool known = ::stat(file.c_str(), &status) == 0;
    if (!known && (errno == ENOENT || errno == ENOTDIR)) {
        return std::make_shared<const RegistryHive>(); // no file: an empty root, as below
    }
    auto cached = Cache().find(root);
    if (known && cached != Cache().end() && cached->second.file == file &&
        cached->second.statusVouches && SameStatus(cached->second.status, status)) {
        return cached->second.hive;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::make_shared<const RegistryHive>();
        }
        const int failure = errno;
        fault = std::string("it cannot be opened: ") + std::strerror(failure);
        error = Win32CodeOfErrno(failure, file);
        return nullptr;
    }
    std::ostringstream read;
    read << in.rdbuf();
    std::string bytes = read.str();
    if (cached != Cache().end() && cached->second.file == file && cached->second.bytes == bytes) {
        auto same = cached->second.hive;
        Remember(root, file, known ? &status : nullptr, std::move(bytes), same);
        return same;
    }
    auto hive = std::make_shared<const RegistryHive>(ParseRegistryFile(bytes, root));
    Remember(root, file, known ? &status : nullptr, std::move(bytes), hive);
    return hive;
}

// The hive as ReadRegistry answers it, with why it cannot be read in words. The cache's lock is
// held.
std::shared_ptr<const RegistryHive> ReadRegistryLocked(RegistryRoot root, DWORD& error,
                                                       std::string& fault) {
    HoldRegistryFiles();
    auto hive = ReadRegistryFile(root, error, fault);
    // The administrator's settings are taken whole or not at all: read around a line it does
    // not understand, the file would lose that setting without a word.
    if (hive && root == RegistryRoot::LocalMachine && !hive->unreadable.empty()) {
        fault = hive->unreadable;
        error = ERROR_REGISTRY_CORRUPT;
        hive = nullptr;
    }
    return hive;
}

} // namespace

std::shared_ptr<const RegistryHive> ReadRegistry(RegistryRoot root, DWORD& error) {
    std::lock_guard guard(CacheLock());
    std::string fault;
    return ReadRegistryLocked(root, error, fault);
}

std::string RegistryFault(RegistryRoot root) {
    std::lock_guard guard(CacheLock());
    DWORD error = ERROR_SUCCESS;
    std::string fault;
    ReadRegistryLocked(root, error, fault);
    return fault;
}

std::optional<RegistryHive> LoadRegistry(RegistryRoot root, DWORD& error) {
    auto hive = ReadRegistry(root, error);
    if (!hive) {
        return std::nullopt;
    }
    return *hive;
}

DWORD StoreRegistry(RegistryRoot root, const RegistryHive& hive) {
    HoldRegistryFiles();
    const std::string file = RegistryFileOf(root);
    const std::string folder = FolderOf(file);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string text = RegistryFileBytes(hive, root);
    ReplaceSteps steps;
    // The last step on its own, so that a test can make the replacement itself fail.
    steps.rename = "ReplaceRegistryFile";
    steps.resultOfErrno = [&](int error) {
        return HRESULT_FROM_WIN32(Win32CodeOfErrno(error, file));
    };
    const HRESULT hr = ReplaceFileDurably(
        file,
        [&](const std::string& temporary) {
            const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (descriptor < 0) {
                return steps.resultOfErrno(errno);
            }
            bool written = true;
            for (std::size_t done = 0; written && done < text.size();) {
                const ssize_t put = ::write(descriptor, text.data() + done, text.size() - done);
                written = put > 0;
                done += written ? static_cast<std::size_t>(put) : 0;
            }
            const int error = written ? 0 : errno;
            const bool closed = ::close(descriptor) == 0;
            if (!written || !closed) {
                return steps.resultOfErrno(written ? errno : error);
            }
            return S_OK;
        },
        steps);
    std::lock_guard guard(CacheLock());
    if (SUCCEEDED(hr)) {
        // Just written: its status vouches for nothing.
        Remember(root, file, nullptr, text, std::make_shared<const RegistryHive>(hive));
    } else {
        Cache().erase(root);
    }
    return SUCCEEDED(hr) ? ERROR_SUCCESS : Win32CodeOf(hr);
}

bool CanStoreRegistry(RegistryRoot root) {
    const std::string file = RegistryFileOf(root);
    if (::access(file.c_str(), F_OK) == 0) {
        return ::access(file.c_str(), W_OK) == 0 && ::access(FolderOf(file).c_str(), W_OK) == 0;
    }
    std::string folder = FolderOf(file);
    while (::access(folder.c_str(), F_OK) != 0 && folder != "/" && folder != ".") {
        folder = FolderOf(folder);
    }
    return ::access(folder.c_str(), W_OK) == 0;
}

} // namespace embedded
