// Where a saved file is written before it takes its name.
#pragma once

#include "platform/win_types.h"

// A path in the folder of `finalPath` (into `out`, MAX_PATH characters) that no other process
// and no other file of this one writes at: ".filvex-<process>-<six characters>"
// (platform/partial_names.h), hidden. One left by a killed run is removed when a later run first
// saves into its folder (engine/stale_partial_files.h). False when the folder's path leaves no
// room for it.
bool MakePartialPath(LPCSTR finalPath, LPSTR out);

// The process that made the partial file named `name` (a bare name): exactly the form
// MakePartialPath gives, else 0. A look-alike of any other form is never taken for ours.
DWORD MakerOfPartialName(LPCSTR name);
