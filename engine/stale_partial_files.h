// Partial files that a killed run left in a folder the engine saves into: removed when a run
// first writes into that folder, so that they do not pile up in the user's folders.
#pragma once

#include "options/save_options.h"
#include "platform/win_types.h"

// How long a partial file of a gone process is left alone: a folder on a share may hold the
// partial files of a run on another computer, whose process number means nothing here, and such
// a run writes its file in far less.
inline constexpr ULONGLONG kStalePartialAge =
    10ull * 60 * 10000000; // 10 minutes, in FILETIME ticks

// Removes from `folder` (a whole folder path, with or without its trailing backslash) the files
// named exactly as partial files (engine/partial_file.h) whose maker no longer runs here and
// that nobody wrote for kStalePartialAge. Folders, links and every other name stay; a file that
// cannot be examined or removed stays too. Nothing is reported.
void RemoveStalePartialFiles(LPCSTR folder);

// Before the run's first file in the folder of `path`: that folder's stale partial files go,
// once per run (a record without the run's files cleans every time).
void RemoveStalePartialFilesOnce(const SaveOptions& options, LPCSTR path);
