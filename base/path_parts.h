// The parts of a path: its folder, its name, and whether it names a folder.
#pragma once

#include "platform/win_types.h"

// Copies `path` into `out` (room for MAX_PATH characters) and ends it just after its last
// backslash, stepping whole characters; a path without one is copied whole.
bool FolderOfPath(LPCSTR path, LPSTR out);

// The name part of a path: after its last backslash, stepping whole characters; the whole
// path when it has none.
LPCSTR FileNamePart(LPCSTR path);

// True when the path's last slash or last backslash is its final character: how an archive
// tells a folder entry from a file.
bool EndsWithSeparator(LPCSTR path);
