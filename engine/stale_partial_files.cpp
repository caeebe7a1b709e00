// A partial file is removed only when everything says its writer is gone: its name is exactly
// ours, it is a plain file, its process is not running here, and nobody wrote it for a while.
// Any doubt keeps it: a failed look, a process that cannot be asked, a time in the future.
#include "engine/stale_partial_files.h"

#include "base/bounded_text.h"
#include "base/path_parts.h"
#include "base/trailing_backslash.h"
#include "engine/partial_file.h"
#include "platform/partial_names.h"
#include "platform/win32_files.h"
#include "platform/win32_processes.h"
#include "platform/win32_time.h"

#include <string>
#include <vector>

namespace {

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Gone when the system knows no process of that number, or its process has ended. A process
// that cannot be asked (another user's, a refused look) is taken as running.
bool ProcessIsGone(DWORD process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD code = STILL_ACTIVE;
    const bool ended = GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE;
    CloseHandle(handle);
    return ended;
}

bool IsStale(const WIN32_FIND_DATAA& found, ULONGLONG now) {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    const DWORD maker = MakerOfPartialName(found.cFileName);
    if (maker == 0) {
        return false;
    }
    const ULONGLONG written = Ticks(found.ftLastWriteTime);
    if (written > now || now - written < kStalePartialAge) {
        return false;
    }
    return ProcessIsGone(maker);
}

} // namespace

namespace {

// Removes the stale ones among `entries`, found in `base` (with its trailing backslash).
void RemoveStaleEntries(const std::string& base, const std::vector<WIN32_FIND_DATAA>& entries) {
    FILETIME nowTime{};
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now = Ticks(nowTime);
    for (const WIN32_FIND_DATAA& found : entries) {
        if (!IsStale(found, now)) {
            continue;
        }
        // Looked at again just before it goes: a folder or a link put at the name since the
        // search stays.
        const std::string path = base + found.cFileName;
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            DeleteFileA(path.c_str());
        }
    }
}

} // namespace

void RemoveStalePartialFiles(LPCSTR folder) {
    char pattern[MAX_PATH];
    if (folder == nullptr || folder[0] == '\0' ||
        FAILED(BoundedCopy(pattern, sizeof(pattern), folder)) ||
        !AddTrailingBackslash(pattern, sizeof(pattern))) {
        return;
    }
    const std::string base = pattern;
    if (FAILED(BoundedAppend(pattern, sizeof(pattern), kPartialNameMark)) ||
        FAILED(BoundedAppend(pattern, sizeof(pattern), "*"))) {
        return;
    }
    // The names are gathered first and removed after the search is closed.
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (MakerOfPartialName(found.cFileName) != 0) {
            entries.push_back(found);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    RemoveStaleEntries(base, entries);
}

void RemoveStalePartialFilesOnce(const SaveOptions& options, LPCSTR path) {
    char folder[MAX_PATH];
    if (path == nullptr || !FolderOfPath(path, folder) || !HasTrailingBackslash(folder)) {
        return;
    }
    if (options.writtenFiles && !options.writtenFiles->EnterFolder(folder)) {
        return;
    }
    // The run's listing of the folder, made for its names, shows the partial files too; a
    // folder it could not list is not searched a second time.
    if (options.folderNames) {
        std::vector<WIN32_FIND_DATAA> entries;
        if (options.folderNames->PartialEntries(folder, entries)) {
            RemoveStaleEntries(folder, entries);
        }
        return;
    }
    RemoveStalePartialFiles(folder);
}
