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
    FILETIME nowTime{};
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now = Ticks(nowTime);
    // The names are gathered first and removed after the search is closed.
    std::vector<std::string> stale;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (IsStale(found, now)) {
            stale.push_back(base + found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const std::string& path : stale) {
        // Looked at again just before it goes: a folder or a link put at the name since the
        // search stays.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            DeleteFileA(path.c_str());
        }
    }
}

void RemoveStalePartialFilesOnce(const SaveOptions& options, LPCSTR path) {
    char folder[MAX_PATH];
    if (path == nullptr || !FolderOfPath(path, folder) || !HasTrailingBackslash(folder)) {
        return;
    }
    if (!options.writtenFiles || options.writtenFiles->EnterFolder(folder)) {
        RemoveStalePartialFiles(folder);
    }
}
