// How a path element is found whatever its letter case: through a listing of its folder that is
// read again only when the folder changed, kept up to date by the platform's own creations and
// removals, and bounded in number.
#include "platform/embedded/files/native_paths.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <unordered_map>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

namespace embedded {
namespace {

namespace fs = std::filesystem;

std::mutex& DriveLock() {
    static std::mutex lock;
    return lock;
}

std::map<char, std::string>& Drives() {
    static std::map<char, std::string> drives{{'Z', "/"}};
    return drives;
}

char DriveKey(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// A folder's names by their letter-case-folded form, as last listed. A lookup of a name that
// is not there must look at every name of the folder; the listing makes that one look per
// change of the folder instead of one per lookup, so saving many files into one folder does
// not grow with the square of their number.
struct FolderListing {
    timespec modified{};
    ino_t inode = 0;
    dev_t device = 0;
    // Names that differ only in letter case can lie side by side on this file system: each
    // is kept, and a lookup takes the first.
    std::unordered_multimap<std::string, std::string> spellings;
};

std::mutex& ListingLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, FolderListing>& Listings() {
    static std::unordered_map<std::string, FolderListing> listings;
    return listings;
}

// Bounds the listings kept, so that a run over many folders cannot grow them without end.
constexpr std::size_t kMostListings = 256;

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

bool SameState(const FolderListing& listing, const struct stat& status) {
    return listing.inode == status.st_ino && listing.device == status.st_dev &&
           listing.modified.tv_sec == status.st_mtim.tv_sec &&
           listing.modified.tv_nsec == status.st_mtim.tv_nsec;
}

void Remember(FolderListing& listing, const struct stat& status) {
    listing.modified = status.st_mtim;
    listing.inode = status.st_ino;
    listing.device = status.st_dev;
}

// `element` under `folder`, joined as a native path (strings, not std::filesystem::path: a
// save probes many names and this is on its way every time).
std::string Joined(const std::string& folder, std::string_view element) {
    std::string joined;
    joined.reserve(folder.size() + 1 + element.size());
    joined = folder;
    if (joined.empty() || joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(element);
    return joined;
}

// The element as it is spelled on disk when one exists under `folder` in another letter case.
// `folderStatus`, when given, is the folder's status just read and says that the element does
// not exist as spelled; then `missing` tells whether the folder's listing has it in no case.
std::string ExistingSpelling(const std::string& folder, std::string_view element,
                             const struct stat* folderStatus = nullptr, bool* missing = nullptr) {
    std::error_code error;
    struct stat status {};
    if (folderStatus != nullptr) {
        status = *folderStatus;
    } else if (::lstat(Joined(folder, element).c_str(), &status) == 0 ||
               ::stat(folder.c_str(), &status) != 0) {
        return std::string(element);
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::string(element);
    }
    std::lock_guard guard(ListingLock());
    auto& listings = Listings();
    auto found = listings.find(folder);
    if (found == listings.end() || !SameState(found->second, status)) {
        if (found == listings.end() && listings.size() >= kMostListings) {
            listings.clear();
        }
        FolderListing listing;
        Remember(listing, status);
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            listing.spellings.emplace(Folded(name), name);
        }
        if (error) {
            return std::string(element);
        }
        found = listings.insert_or_assign(folder, std::move(listing)).first;
    }
    auto spelling = found->second.spellings.find(Folded(element));
    if (spelling == found->second.spellings.end()) {
        if (missing != nullptr) {
            *missing = true;
        }
        return std::string(element);
    }
    return spelling->second;
}

} // namespace

namespace {

// Puts the name in or takes it out of a folder's listing, as the platform's own change did.
void ChangeSpelling(FolderListing& listing, const std::string& name, bool added) {
    auto& spellings = listing.spellings;
    const std::string folded = Folded(name);
    auto [first, last] = spellings.equal_range(folded);
    auto same = std::find_if(first, last, [&](const auto& entry) { return entry.second == name; });
    if (added && same == last) {
        spellings.emplace(folded, name);
    } else if (!added && same != last) {
        spellings.erase(same);
    }
}

// The changes are the platform's own, all in one folder: the folder's status is read once,
// after them, so that the listing counts as current without being read again.
void NoteNameChanges(const std::string& folder,
                     std::initializer_list<std::pair<std::string, bool>> changes) {
    struct stat status {};
    std::lock_guard guard(ListingLock());
    auto found = Listings().find(folder);
    if (found == Listings().end()) {
        return;
    }
    if (::stat(folder.c_str(), &status) != 0) {
        Listings().erase(found);
        return;
    }
    for (const auto& [name, added] : changes) {
        ChangeSpelling(found->second, name, added);
    }
    Remember(found->second, status);
}

// The folder and the name of a native path, split at its last separator (a save notes every
// file it writes: no std::filesystem::path for this).
std::pair<std::string, std::string> FolderAndName(const std::string& nativePath) {
    const std::size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), nativePath};
    }
    return {nativePath.substr(0, slash == 0 ? 1 : slash), nativePath.substr(slash + 1)};
}

void NoteNameChange(const std::string& nativePath, bool added) {
    auto [folder, name] = FolderAndName(nativePath);
    NoteNameChanges(folder, {{std::move(name), added}});
}

} // namespace

void NoteNameAdded(const std::string& nativePath) {
    NoteNameChange(nativePath, true);
}

void NoteNameRemoved(const std::string& nativePath) {
    NoteNameChange(nativePath, false);
}

void NoteNameMoved(const std::string& from, const std::string& to) {
    auto [sourceFolder, sourceName] = FolderAndName(from);
    auto [targetFolder, targetName] = FolderAndName(to);
    if (sourceFolder != targetFolder) {
        NoteNameRemoved(from);
        NoteNameAdded(to);
        return;
    }
    NoteNameChanges(sourceFolder, {{std::move(sourceName), false}, {std::move(targetName), true}});
}

void MapDrive(char letter, const std::string& nativeFolder) {
    std::lock_guard guard(DriveLock());
    Drives()[DriveKey(letter)] = nativeFolder;
}

void UnmapDrive(char letter) {
    std::lock_guard guard(DriveLock());
    Drives().erase(DriveKey(letter));
}

void ResetDriveMap() {
    std::lock_guard guard(DriveLock());
    Drives() = {{'Z', "/"}};
}

std::optional<std::string> ToNativePath(std::string_view windowsPath) {
    return ToNativePath(windowsPath, nullptr);
}

std::optional<std::string> ToNativePath(std::string_view windowsPath, NativePathProbe* probe) {
    std::string root;
    std::string_view rest = windowsPath;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        std::lock_guard guard(DriveLock());
        auto drive = Drives().find(DriveKey(rest[0]));
        if (drive == Drives().end()) {
            return std::nullopt;
        }
        root = drive->second;
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        return std::nullopt; // a network share
    } else if (!rest.empty() && IsSeparator(rest[0])) {
        std::lock_guard guard(DriveLock());
        auto drive = Drives().find('Z');
        if (drive == Drives().end()) {
            return std::nullopt;
        }
        root = drive->second;
    } else {
        std::error_code error;
        root = fs::current_path(error).string();
        if (error) {
            return std::nullopt;
        }
    }

    // The elements as views into the caller's text: a save probes many names, and this runs for
    // each of them.
    std::vector<std::string_view> kept;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::string_view element = rest.substr(at, end - at);
        if (element == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!element.empty() && element != ".") {
            kept.push_back(element);
        }
        at = end + 1;
    }

    // The leading part that exists as it is spelled needs no look-up of its letter case: one
    // lstat of the whole path serves the common case of a path that exists, instead of one per
    // element. (lstat, not stat: a link whose target is missing is still there by its name.)
    // The root keeps no final separator, so that a folder has one spelling as a listing's key.
    std::string native = std::move(root);
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    if (native.empty()) {
        native = "/";
    }
    const std::size_t rootLength = native.size();
    std::vector<std::size_t> ends; // the path's length up to each element
    ends.reserve(kept.size());
    for (std::string_view element : kept) {
        if (native.back() != '/') {
            native.push_back('/');
        }
        native.append(element);
        ends.push_back(native.size());
    }
    std::size_t exact = kept.size();
    struct stat status {};
    bool found = false;
    while (exact > 0 && !(found = ::lstat(native.c_str(), &status) == 0)) {
        --exact;
        native.resize(exact == 0 ? rootLength : ends[exact - 1]);
    }
    if (probe != nullptr && found && exact == kept.size()) {
        *probe = NativePathProbe{true, true, status};
    }
    for (std::size_t i = exact; i < kept.size(); ++i) {
        // The first missing element's folder was just read: its status serves the look-up.
        // (A link to a folder counts as one: the listing reads what it points to.)
        const bool first = i == exact && found;
        struct stat folder = status;
        if (first && S_ISLNK(folder.st_mode) && ::stat(native.c_str(), &folder) != 0) {
            folder.st_mode = 0;
        }
        bool missing = false;
        native =
            Joined(native, ExistingSpelling(native, kept[i], first ? &folder : nullptr, &missing));
        if (probe != nullptr && first && missing && i + 1 == kept.size()) {
            *probe = NativePathProbe{true, false, {}};
        }
    }
    std::string result = std::move(native);
    if (!rest.empty() && IsSeparator(rest.back()) && !kept.empty()) {
        result.push_back('/');
        if (probe != nullptr) {
            *probe = NativePathProbe{}; // a final separator follows a link: lstat was not that
        }
    }
    return result;
}

std::optional<std::string> ToWindowsPath(const std::string& nativePath) {
    std::lock_guard guard(DriveLock());
    const std::map<char, std::string>::value_type* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& drive : Drives()) {
        std::string folder = drive.second;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const bool isRoot = folder == "/";
        const bool under = isRoot || nativePath == folder ||
                           (nativePath.compare(0, folder.size(), folder) == 0 &&
                            nativePath.size() > folder.size() && nativePath[folder.size()] == '/');
        const std::size_t length = isRoot ? 0 : folder.size();
        if (under && (best == nullptr || length > bestLength)) {
            best = &drive;
            bestLength = length;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    std::string windows{best->first, ':'};
    std::string_view tail(nativePath);
    tail.remove_prefix(bestLength);
    if (tail.empty() || tail.front() != '/') {
        windows.push_back('\\');
    }
    for (char c : tail) {
        windows.push_back(c == '/' ? '\\' : c);
    }
    return windows;
}

} // namespace embedded
