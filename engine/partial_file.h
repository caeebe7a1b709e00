// Where a saved file is written before it takes its name.
#pragma once

#include "platform/win_types.h"

// A path in the folder of `finalPath` (into `out`, MAX_PATH characters) that no other process
// and no other file of this one writes at: ".filvex-<process>-<six characters>", hidden, and
// found by name and maker when a store folder is next opened after a killed run. False when the
// folder's path leaves no room for it.
bool MakePartialPath(LPCSTR finalPath, LPSTR out);
