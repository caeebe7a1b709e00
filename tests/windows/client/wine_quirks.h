// Wine's own MAPI32 behaves unlike Windows' in ways the module meets before any message is
// opened; the test programs mend those in the module's imports when Wine's MAPI32 is the one
// loaded (the test MAPI32.DLL, where it is built, needs no mending).
#pragma once

#include <windows.h>

namespace stand_in {

// Whether this runs under Wine with Wine's own MAPI32 rather than the one beside the program.
bool WineMapi32Loaded();

// Wine forwards SzFindLastCh@8 to a function with another argument count, so that it returns
// null and unbalances the caller's stack. Binds the module's import of it to a correct one.
// Returns whether the import was found and rebound.
bool MendWineSzFindLastCh(HMODULE module);

} // namespace stand_in
