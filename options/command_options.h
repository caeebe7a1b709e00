// The options a command runs with: the administrator's when the machine key is there, the
// user's otherwise. This is the one place that rule is decided; every client asks here.
#pragma once

#include "options/save_options.h"

#include <memory>

// The record is the administrator's: it reads and writes the machine-wide key, whose values,
// once in force, are the administrator's and not the user's.
bool IsAdministratorsRecord(const SaveOptions& options);

// Loads the record in force, without making it the module's current record: what a command
// would run with, for a client that shows it. The machine record is loaded first, the user's
// only when the machine key is not there. Null when the administrator's machine key is there
// but cannot be read: an administrator's settings never give way to the user's unseen, so no
// command runs; `error`, when given, then gets the registry's error (else ERROR_SUCCESS).
std::shared_ptr<SaveOptions> LoadCommandOptions(LONG* error = nullptr);

// Loads the record in force, or null (with `error`), as LoadCommandOptions; it becomes the
// module's current record.
// A record returned earlier stays valid for as long as its holder keeps it, also after a later
// call has replaced it as the current one.
std::shared_ptr<SaveOptions> AcquireCommandOptions(LONG* error = nullptr);

// The record the last AcquireCommandOptions returned, or null.
std::shared_ptr<SaveOptions> CurrentCommandOptions();

// Lets go of the current record, as the module does when it is unloaded.
void ReleaseCommandOptions();
