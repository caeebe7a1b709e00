// A test's sandbox: the environment pointed at the test's own folder (the time zone UTC, the
// user's and the administrator's registry files, the home and documents folders) and put back
// after the test, so that tests run in any order and in parallel and never touch the
// machine's own registry or documents.
#pragma once

#include "tests/support/scoped_environment.h"

#include <string>

namespace testing_support {

// The registry files of a sandbox, relative to its folder.
inline constexpr char kUserRegistryFile[] = "user.reg";
inline constexpr char kMachineRegistryFile[] = "machine.reg";

class Sandbox : public ScopedEnvironment {
  public:
    // Points the environment below `folder`: the registry files above, HOME at "home" and the
    // documents folder at "Documents". A test may Set any of them again.
    void Enter(const std::string& folder) {
        Set("TZ", "UTC0");
        Set("FILVEX_USER_REGISTRY", folder + "/" + kUserRegistryFile);
        Set("FILVEX_MACHINE_REGISTRY", folder + "/" + kMachineRegistryFile);
        Set("HOME", folder + "/home");
        Set("XDG_DOCUMENTS_DIR", folder + "/Documents");
    }
};

} // namespace testing_support
