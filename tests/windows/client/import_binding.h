// Rebinding one import of a loaded module to a function of the test program's own: how the test
// programs mend a platform quirk in the module's imports and watch what the module asks of the
// shell.
#pragma once

#include <windows.h>

namespace stand_in {

// Binds the module's import of `name` from `library` (compared without regard to letter case)
// to `function`. Returns the function bound before, or null when the module imports no such
// name from that library.
void* BindImport(HMODULE module, const char* library, const char* name, void* function);

} // namespace stand_in
