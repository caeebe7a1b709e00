// The process's list of open store folders. Paths are compared in their canonical form, so a
// store opened by one spelling of its folder still holds the files named by another.
#include "platform/embedded/files/store_folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace embedded {
namespace {

std::mutex& FoldersLock() {
    static std::mutex lock;
    return lock;
}

// One entry per open store; a folder opened twice is listed twice.
std::vector<std::filesystem::path>& OpenFolders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

std::filesystem::path Canonical(const std::string& nativePath) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(nativePath, error);
    return error ? std::filesystem::path(nativePath).lexically_normal() : canonical;
}

bool IsMessageName(const std::string& name) {
    if (name.size() < 5 || name[0] == '.') {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".msg";
}

bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::string within = path.parent_path().string();
    const std::string top = folder.string();
    return within == top ||
           (within.size() > top.size() && within.compare(0, top.size(), top) == 0 &&
            (top.back() == '/' || within[top.size()] == '/'));
}

// Listed while it lives.
struct HeldFolder {
    explicit HeldFolder(std::filesystem::path folder) : folder(std::move(folder)) {
        std::lock_guard guard(FoldersLock());
        OpenFolders().push_back(this->folder);
    }
    ~HeldFolder() {
        std::lock_guard guard(FoldersLock());
        std::vector<std::filesystem::path>& folders = OpenFolders();
        const auto held = std::find(folders.begin(), folders.end(), folder);
        if (held != folders.end()) {
            folders.erase(held);
        }
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    std::filesystem::path folder;
};

} // namespace

std::shared_ptr<void> HoldStoreFolder(const std::string& nativeFolder) {
    return std::make_shared<HeldFolder>(Canonical(nativeFolder));
}

bool IsFileOfOpenStore(const std::string& nativePath) {
    const std::filesystem::path path = Canonical(nativePath);
    if (!IsMessageName(path.filename().string())) {
        return false;
    }
    std::lock_guard guard(FoldersLock());
    return std::any_of(OpenFolders().begin(), OpenFolders().end(),
                       [&](const std::filesystem::path& folder) { return IsBelow(path, folder); });
}

} // namespace embedded
