// The module's own record of the folders it saved files into and left links to: the target
// folders of the runs that left links, and the folders Batch-Update Links moved such links to.
// A link is text anyone can write, so only this record tells a file the module put there from
// any other file a link may name. The record is a move-to-front list of at most
// kSavedFolderCount folders, each with its trailing backslash, in the user's options key as the
// values "LF1", "LF2", ... (REG_SZ); a folder that falls off the end only makes its files kept
// rather than deleted after a reattach.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <vector>

inline constexpr int kSavedFolderCount = 16;

// Puts `folder` (a trailing backslash is added) first in the record; a folder already in it
// moves to the front, and the oldest of a full record goes. What cannot be written is lost.
void RecordSavedFolder(LPCSTR folder);

// The folder part of `path` (up to its last backslash) put first in the record.
void RecordFolderOf(LPCSTR path);

// For a file saved with a link left to it: the target folder when the file lies below it (its
// subfolders are then the module's too), else the file's own folder.
void RecordFolderOfSavedFile(LPCSTR targetFolder, LPCSTR path);

// The folders of the record, newest first.
std::vector<std::string> SavedFolders();

// Whether `path` names a file below one of `folders` (the record as SavedFolders read it),
// subfolders included: a file below such a folder is the module's own. A path that is not a
// whole path of its own (no drive or share, a "." or ".." part, a forward slash, an empty part)
// is never inside: it could lead anywhere.
bool IsInSavedFolder(LPCSTR path, const std::vector<std::string>& folders);
