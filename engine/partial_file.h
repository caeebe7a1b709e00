// Where a saved file is written before it takes its name.
#pragma once

#include "platform/win_types.h"

// A path in the folder of `finalPath` (into `out`, MAX_PATH characters) that no other process
// and no other file of this one writes at: ".filvex-<process>-<six characters>"
// (platform/partial_names.h), hidden. One left by a killed run is removed, known by its name and
// its gone maker, only where a folder store is next opened on that very folder. False when the
// folder's path leaves no room for it.
bool MakePartialPath(LPCSTR finalPath, LPSTR out);
