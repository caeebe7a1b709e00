// The end of a run that wrote: what it wrote is made durable before the run says how it went.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Commits the rewrites that wait for a barrier and makes every file system the run changed
// durable. Empty when all is on the disk; else what could not be, one line each.
std::vector<std::string> FinishRunDurably();

// The durability of a run of the command-line client: at barriers (files/barriers.h). An
// interrupt or a termination asked of the run (SIGINT, SIGTERM) stops it at the module's next
// platform call, once what it wrote is durable; a second one ends it at once.
void KeepDurabilityAtBarriers();

} // namespace cli
