// A folder chosen again moves to the front without a second entry; a new one pushes out the oldest
// of a full list.
#include "options/recent_folders.h"

#include "base/trailing_backslash.h"
#include "base/bounded_text.h"
#include "platform/win32_text.h"

void AddRecentFolder(SaveOptions& options, LPCSTR folder) {
    // Through a copy of its own: the folder may be one of the record's own texts.
    char chosen[MAX_PATH - 1];
    BoundedCopy(chosen, sizeof chosen, folder);
    BoundedCopy(options.targetFolder, MAX_PATH, chosen);
    AddTrailingBackslash(options.targetFolder, MAX_PATH);

    auto& recent = options.recentFolders;
    if (lstrcmpiA(options.targetFolder, recent[0]) == 0) {
        return;
    }
    std::size_t found = kRecentFolderCount - 1;
    for (std::size_t i = 0; i < kRecentFolderCount; ++i) {
        if (lstrcmpiA(options.targetFolder, recent[i]) == 0) {
            found = i;
            break;
        }
    }
    // The duplicate, or the oldest entry of a full list, is overwritten; nothing else is lost.
    for (std::size_t j = found; j-- > 0;) {
        if (recent[j][0] != '\0') {
            BoundedCopy(recent[j + 1], MAX_PATH, recent[j]);
        }
    }
    BoundedCopy(recent[0], MAX_PATH, options.targetFolder);
}
