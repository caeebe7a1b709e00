// The held files: held folders by their real path, held files by their identity.
#include "platform/embedded/files/held_files.h"

#include <climits>
#include <cstdlib>
#include <mutex>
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

} // namespace

namespace embedded {

void HoldMessageFolder(const std::string& nativeFolder) {
    Held& held = HeldState();
    std::lock_guard guard(held.lock);
    held.folders.push_back(nativeFolder);
}

void ReleaseMessageFolder(const std::string& nativeFolder) {
    Held& held = HeldState();
    std::lock_guard guard(held.lock);
    for (auto it = held.folders.begin(); it != held.folders.end(); ++it) {
        if (*it == nativeFolder) {
            held.folders.erase(it);
            return;
        }
    }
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
