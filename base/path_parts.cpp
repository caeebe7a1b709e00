// A path's folder is everything up to its last backslash; either separator at the end marks a
// folder.
#include "base/path_parts.h"

#include "base/bounded_text.h"
#include "platform/mapi_functions.h"
#include "platform/win32_files.h"
#include "platform/win32_text.h"

#include <cstring>

bool FolderOfPath(LPCSTR path, LPSTR out) {
    BoundedCopy(out, MAX_PATH, path);
    // Whole characters of the code page: a byte of the backslash's value inside a double-byte
    // character is no separator.
    LPSTR lastBackslash = nullptr;
    for (LPSTR at = out; *at != '\0'; at = CharNextA(at)) {
        if (*at == '\\') {
            lastBackslash = at;
        }
    }
    if (lastBackslash != nullptr) {
        lastBackslash[1] = '\0';
    }
    return true;
}

bool EndsWithSeparator(LPCSTR path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    LPCSTR last = path + std::strlen(path) - 1;
    return SzFindLastCh(path, '/') == last || SzFindLastCh(path, '\\') == last;
}

LPCSTR FileNamePart(LPCSTR path) {
    LPCSTR name = path;
    for (LPCSTR p = path; *p != '\0'; p = CharNextA(p)) {
        if (*p == '\\') {
            name = p + 1;
        }
    }
    return name;
}
