// The roots are predefined keys of the registry: the current user's for the user's own options, the
// local machine's for the options an administrator set.
#include "options/registry_root.h"

HKEY PerUserRoot::RootKey() const {
    return HKEY_CURRENT_USER;
}

HKEY MachineRoot::RootKey() const {
    return HKEY_LOCAL_MACHINE;
}
