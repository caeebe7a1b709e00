// The held files: held folders by their real path, held files by their identity.
#include "platform/embedded/files/held_files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Held {
    std::mutex lock;
    std::vector<std::string> folders;
    std::vector<std::function<std::vector<std::string>()>> sources;
};

Held& HeldState() {
    static Held held;
    return held;
}

std::string RealPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool EndsWithMsg(const std::string& path) {
    return path.size() > 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".msg") == 0;
}

// The real place of a path whose last parts need not exist yet.
std::filesystem::path Canonical(const std::string& nativePath) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(nativePath, error);
    return error ? std::filesystem::path(nativePath).lexically_normal() : canonical;
}

bool IsBelow(const std::string& path, const std::string& top) {
    return path.size() > top.size() + 1 && path.compare(0, top.size(), top) == 0 &&
           path[top.size()] == '/';
}

void ReleaseMessageFolder(const std::string& nativeFolder) {
    Held& held = HeldState();
    std::lock_guard guard(held.lock);
    const auto it = std::find(held.folders.begin(), held.folders.end(), nativeFolder);
    if (it != held.folders.end()) {
        held.folders.erase(it);
    }
}

} // namespace

namespace embedded {

std::shared_ptr<void> HoldMessageFolder(const std::string& nativeFolder) {
    Held& held = HeldState();
    {
        std::lock_guard guard(held.lock);
        held.folders.push_back(nativeFolder);
    }
    return std::shared_ptr<void>(nullptr,
                                 [nativeFolder](void*) { ReleaseMessageFolder(nativeFolder); });
}

bool IsFileOfOpenStore(const std::string& nativePath) {
    const std::filesystem::path path = Canonical(nativePath);
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithMsg(name)) {
        return false;
    }
    std::vector<std::string> folders;
    {
        Held& held = HeldState();
        std::lock_guard guard(held.lock);
        folders = held.folders;
    }
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return IsBelow(path.string(), Canonical(folder).string());
    });
}

void AddHeldFileSource(std::function<std::vector<std::string>()> source) {
    Held& held = HeldState();
    std::lock_guard guard(held.lock);
    held.sources.push_back(std::move(source));
}

bool IsHeldFile(int descriptor) {
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return false;
    }
    Held& held = HeldState();
    std::vector<std::string> folders;
    std::vector<std::function<std::vector<std::string>()>> sources;
    {
        std::lock_guard guard(held.lock);
        folders = held.folders;
        sources = held.sources;
    }
    for (const auto& source : sources) {
        for (const std::string& file : source()) {
            struct stat status {};
            if (::stat(file.c_str(), &status) == 0 && status.st_dev == opened.st_dev &&
                status.st_ino == opened.st_ino) {
                return true;
            }
        }
    }
    if (folders.empty()) {
        return false;
    }
    const std::string real = RealPathOf("/proc/self/fd/" + std::to_string(descriptor));
    if (real.empty() || !EndsWithMsg(real)) {
        return false;
    }
    for (const std::string& folder : folders) {
        const std::string top = RealPathOf(folder);
        if (!top.empty() && real.size() > top.size() + 1 && real.compare(0, top.size(), top) == 0 &&
            real[top.size()] == '/') {
            return true;
        }
    }
    return false;
}

} // namespace embedded
