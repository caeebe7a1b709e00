// The held files: held folders by their real path, the source's files by their identity.
#include "platform/embedded/files/held_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace {

struct HeldFolders {
    std::mutex lock;
    // Real paths, one for each hold (a folder held twice is there twice).
    std::vector<std::string> folders;
};

HeldFolders& Held() {
    static HeldFolders held;
    return held;
}

std::atomic<embedded::HeldFileSource> heldFileSource{nullptr};

// The real place of a folder; one that is not there (yet) as far as it is.
std::string RealFolderOf(const std::string& nativeFolder) {
    char resolved[PATH_MAX];
    if (::realpath(nativeFolder.c_str(), resolved) != nullptr) {
        return resolved;
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(nativeFolder, error);
    std::string folder =
        (error ? std::filesystem::path(nativeFolder).lexically_normal() : canonical).string();
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

bool IsBelow(std::string_view path, std::string_view top) {
    if (!top.empty() && top.back() == '/') {
        top.remove_suffix(1); // the root folder
    }
    return path.size() > top.size() + 1 && path.substr(0, top.size()) == top &&
           path[top.size()] == '/';
}

// Whether `realPath`, real up to its folder, is a message file below a held folder.
bool IsMessageFileOfHeldFolder(std::string_view realPath) {
    const std::size_t slash = realPath.find_last_of('/');
    if (slash == std::string_view::npos ||
        !embedded::IsStoreMessageName(realPath.substr(slash + 1))) {
        return false;
    }
    HeldFolders& held = Held();
    std::lock_guard guard(held.lock);
    return std::any_of(held.folders.begin(), held.folders.end(),
                       [&](const std::string& folder) { return IsBelow(realPath, folder); });
}

void ReleaseMessageFolder(const std::string& realFolder) {
    HeldFolders& held = Held();
    std::lock_guard guard(held.lock);
    const auto it = std::find(held.folders.begin(), held.folders.end(), realFolder);
    if (it != held.folders.end()) {
        held.folders.erase(it);
    }
}

} // namespace

namespace embedded {

bool IsStoreMessageName(std::string_view name) {
    constexpr std::string_view kExtension = ".msg";
    if (name.size() <= kExtension.size() || name.front() == '.') {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::shared_ptr<void> HoldMessageFolder(const std::string& nativeFolder) {
    std::string realFolder = RealFolderOf(nativeFolder);
    HeldFolders& held = Held();
    {
        std::lock_guard guard(held.lock);
        held.folders.push_back(realFolder);
    }
    return std::shared_ptr<void>(
        nullptr, [realFolder = std::move(realFolder)](void*) { ReleaseMessageFolder(realFolder); });
}

void SetHeldFileSource(HeldFileSource source) {
    heldFileSource.store(source, std::memory_order_release);
}

bool IsFileOfOpenStore(const std::string& nativePath) {
    const std::size_t slash = nativePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    if (!IsStoreMessageName(name)) {
        return false;
    }
    // The folder by its real place; the name as it is, since a move replaces a link itself.
    const std::string folder = RealFolderOf(
        slash == std::string::npos ? "." : (slash == 0 ? "/" : nativePath.substr(0, slash)));
    return IsMessageFileOfHeldFolder(folder + (folder == "/" ? "" : "/") + name);
}

bool IsHeldFile(int descriptor, const struct stat& opened) {
    if (!S_ISREG(opened.st_mode)) {
        return false;
    }
    if (const HeldFileSource source = heldFileSource.load(std::memory_order_acquire)) {
        for (const std::string& file : source()) {
            struct stat status {};
            if (::stat(file.c_str(), &status) == 0 && status.st_dev == opened.st_dev &&
                status.st_ino == opened.st_ino) {
                return true;
            }
        }
    }
    // The system's link for the descriptor names the file's real place.
    char real[PATH_MAX];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), real, sizeof real);
    return length > 0 && static_cast<std::size_t>(length) < sizeof real &&
           IsMessageFileOfHeldFolder(std::string_view(real, static_cast<std::size_t>(length)));
}

} // namespace embedded
