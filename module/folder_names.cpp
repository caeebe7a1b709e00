// Names are compared as the platform's file system finds them: either separator alike, letter
// case ignored. Only the ASCII letters are folded here; a name that differs from a listed one in
// another letter's case only is taken for free, and the move that would take it is refused and
// moves on to the next counter, so nothing is replaced.
#include "module/folder_names.h"

#include "base/bounded_text.h"
#include "platform/partial_names.h"
#include "platform/win32_files.h"

#include <cstring>

namespace {

// Bounds: a run over many folders, or into one huge folder, keeps no more than this; past them
// a folder is asked directly, as before it was listed.
constexpr std::size_t kMostFolders = 64;
constexpr std::size_t kMostNames = 100000;
// Partial files kept from one listing; more are cleared by a later run.
constexpr std::size_t kMostPartials = 1024;

std::string Folded(const char* text, std::size_t length) {
    std::string folded(text, length);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '/') {
            c = '\\';
        }
    }
    return folded;
}

// Splits `path` at its last separator into its folded folder and name, and the folder as
// written (for the listing: the platform finds it as it is written); false for a path without a
// folder or a name.
bool Split(LPCSTR path, std::string& folder, std::string& name, std::string* written = nullptr) {
    if (path == nullptr) {
        return false;
    }
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            last = p;
        }
    }
    if (last == nullptr || last[1] == '\0') {
        return false;
    }
    folder = Folded(path, static_cast<std::size_t>(last - path));
    name = Folded(last + 1, std::strlen(last + 1));
    if (written != nullptr) {
        written->assign(path, static_cast<std::size_t>(last - path));
    }
    return true;
}

// `folder` without its trailing separators, as Split gives a folder.
std::string WithoutTrailingSeparators(LPCSTR folder) {
    std::size_t length = std::strlen(folder);
    while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) {
        --length;
    }
    return std::string(folder, length);
}

} // namespace

FolderNames::Listing* FolderNames::ListingOf(const std::string& folder,
                                             const std::string& written) {
    auto known = folders.find(folder);
    if (known != folders.end()) {
        return &known->second;
    }
    char pattern[MAX_PATH];
    if (FAILED(BoundedFormat(pattern, sizeof(pattern), "%s\\*", written.c_str()))) {
        return nullptr;
    }
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern, &found);
    Listing listing;
    if (search == INVALID_HANDLE_VALUE) {
        // Only an empty folder is known by a failed search; any other is asked name by name
        // for the rest of the run, and not searched again.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            listing.listed = false;
            listing.namesKnown = false;
        }
    } else {
        const std::size_t markLength = sizeof(kPartialNameMark) - 1;
        do {
            if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) {
                continue;
            }
            if (std::strncmp(found.cFileName, kPartialNameMark, markLength) == 0 &&
                listing.partials.size() < kMostPartials) {
                listing.partials.push_back(found);
            }
            if (listing.names.size() >= kMostNames) {
                listing.namesKnown = false;
                listing.names.clear();
            }
            if (listing.namesKnown) {
                listing.names[Folded(found.cFileName, std::strlen(found.cFileName))] =
                    found.dwFileAttributes;
            }
        } while (FindNextFileA(search, &found));
        const DWORD ended = GetLastError();
        FindClose(search);
        if (ended != ERROR_NO_MORE_FILES) {
            listing = Listing{};
            listing.listed = false;
            listing.namesKnown = false;
        }
    }
    if (folders.size() >= kMostFolders) {
        folders.clear();
    }
    return &folders.emplace(folder, std::move(listing)).first->second;
}

DWORD FolderNames::AttributesOf(LPCSTR path, DWORD& error) {
    std::string folder;
    std::string name;
    std::string written;
    Listing* listing = Split(path, folder, name, &written) ? ListingOf(folder, written) : nullptr;
    if (listing == nullptr || !listing->namesKnown) {
        const DWORD attributes = GetFileAttributesA(path);
        error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        return attributes;
    }
    auto found = listing->names.find(name);
    if (found == listing->names.end()) {
        error = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    error = ERROR_SUCCESS;
    return found->second;
}

FolderNames::Listing* FolderNames::ListedFolderOf(LPCSTR path, std::string& name) {
    std::string folder;
    if (!Split(path, folder, name)) {
        return nullptr;
    }
    auto known = folders.find(folder);
    return known == folders.end() ? nullptr : &known->second;
}

void FolderNames::Added(LPCSTR path, DWORD attributes) {
    std::string name;
    Listing* listing = ListedFolderOf(path, name);
    if (listing == nullptr) {
        return;
    }
    if (listing->names.size() >= kMostNames) {
        listing->namesKnown = false;
        listing->names.clear();
        listing->freeCounters.clear();
    }
    if (listing->namesKnown) {
        listing->names[name] = attributes;
    }
}

void FolderNames::Removed(LPCSTR path) {
    std::string name;
    if (Listing* listing = ListedFolderOf(path, name)) {
        listing->names.erase(name);
        // A name that went may be the first free one of any counted name.
        listing->freeCounters.clear();
    }
}

int FolderNames::CountersTakenBelow(LPCSTR basePath) {
    std::string name;
    Listing* listing = ListedFolderOf(basePath, name);
    if (listing == nullptr || !listing->namesKnown) {
        return 0;
    }
    auto found = listing->freeCounters.find(name);
    return found == listing->freeCounters.end() ? 0 : found->second;
}

void FolderNames::FoundFreeCounter(LPCSTR basePath, int counter) {
    std::string name;
    Listing* listing = ListedFolderOf(basePath, name);
    if (listing != nullptr && listing->namesKnown) {
        listing->freeCounters[name] = counter;
    }
}

bool FolderNames::PartialEntries(LPCSTR folder, std::vector<WIN32_FIND_DATAA>& entries) {
    if (folder == nullptr) {
        return false;
    }
    const std::string written = WithoutTrailingSeparators(folder);
    Listing* listing = ListingOf(Folded(written.c_str(), written.size()), written);
    if (listing == nullptr || !listing->listed) {
        return false;
    }
    entries = listing->partials;
    return true;
}
