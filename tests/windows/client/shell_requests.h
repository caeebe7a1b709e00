// What the module asks of the shell (ShellExecuteA), as the stand-in client watches it: each
// request is written down and carried out, but for the opening of a folder, which under Wine
// starts an explorer window that outlives the test and holds the prefix open; that one is only
// written down.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace stand_in {

struct ShellRequest {
    std::string verb;
    std::string file;
    std::string parameters;
};

// Binds the module's ShellExecuteA to the watch. Returns whether the module imports it.
bool WatchShellRequests(HMODULE module);
// The requests so far, first to last, and forgetting them.
std::vector<ShellRequest> ShellRequests();
void ForgetShellRequests();

} // namespace stand_in
