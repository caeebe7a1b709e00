// The names in the folders a run saves into: each folder is listed once, and the names this run
// gives or removes are noted, so that finding the first free counter of a name looks at no file
// per candidate. A name that another program takes after the listing is found when the file
// takes its name (a move that replaces nothing refuses it) and the next counter is tried.
#pragma once

#include "platform/win32_files.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class FolderNames {
  public:
    // What GetFileAttributesA answers for `path`: its attributes, or INVALID_FILE_ATTRIBUTES
    // with the reason in `error` (ERROR_FILE_NOT_FOUND for a free name in a listed folder).
    // A folder that cannot be listed, or holds too many names to keep, is asked every time.
    DWORD AttributesOf(LPCSTR path, DWORD& error);
    // This run put a file (or folder) at `path`, or removed the one there.
    void Added(LPCSTR path, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    void Removed(LPCSTR path);
    // The entries of `folder` whose names begin with the partial files' mark, as the folder's
    // listing found them: the one look at the folder serves both the names and the clearing of
    // a killed run's partial files. False when the folder could not be listed.
    bool PartialEntries(LPCSTR folder, std::vector<WIN32_FIND_DATAA>& entries);
    // For the first free counter of a name, so that the k-th file of one name in a folder is not
    // k lookups: `basePath` is the name's path without a counter, and the counters below the
    // one last found free for it are taken still while no name of its folder went. 0 when none
    // was found, or the folder's names are not known.
    int CountersTakenBelow(LPCSTR basePath);
    void FoundFreeCounter(LPCSTR basePath, int counter);

  private:
    struct Listing {
        // False when the folder could not be listed.
        bool listed = true;
        // False when the folder holds more names than are kept: each is asked then.
        bool namesKnown = true;
        std::unordered_map<std::string, DWORD> names;
        std::vector<WIN32_FIND_DATAA> partials;
        // Folded name without a counter -> the counter found free for it last.
        std::unordered_map<std::string, int> freeCounters;
    };
    // The listing of the folder of `path`, when it was listed, with the path's folded name in
    // `name`; nothing is listed here.
    Listing* ListedFolderOf(LPCSTR path, std::string& name);
    // `folder` folded as the key, `written` as the caller wrote it.
    Listing* ListingOf(const std::string& folder, const std::string& written);
    // Folded folder path to its listing; a folder past the bounds is not kept.
    std::map<std::string, Listing> folders;
};
