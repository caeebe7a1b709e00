// The full path of a saved file: target folder, subfolder, name parts, the attachment's own
// name, and a counter when the name is taken.
#pragma once

#include "base/unique_suffix.h"
#include "engine/message_context.h"
#include "platform/win32_files.h"

#include <cstddef>

// Counters tried for one name: 0 to 14,999.
constexpr int kMostUniqueCounters = 15000;

// A name chosen for a saved file, and how it was chosen.
struct SaveName {
    char path[MAX_PATH] = {};
    // The counter BuildSavePath gave it.
    int counter = 0;
    // Whether a file had the name when it was chosen: only such a file may be replaced.
    bool existed = false;
    // Picked by the user in the Save As dialog, which asked before naming an existing file.
    bool userChosen = false;
};

// Writes the path into `saved` from counter `firstCounter` on, with its counter and whether a
// file had the name, and creates the subfolder; false when the subfolder cannot be made or every
// counter is taken.
bool BuildSavePath(MessageContext& context, LPCSTR name, SaveName& saved, int firstCounter = 0);

// Gives the whole file at `partial` its name. A name taken since it was chosen is never replaced:
// the file takes the next counter, as does a name that is a message file of an open store (the
// platform keeps those in use). An existing file is replaced only where the user asked for that
// (overwriteExisting, or the dialog's answer), and only when it was there at the choice. `name` is
// the attachment's name the path was built from. On success `saved` holds the name taken; on
// failure the partial file is left.
HRESULT PlaceSavedFile(MessageContext& context, LPCSTR name, LPCSTR partial, SaveName& saved);
