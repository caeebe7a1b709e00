// libFuzzer target for the registry file: any bytes as the export-format file of either root,
// read; a file read whole is written back and read again, and must give the same keys and
// values, in the same encoding and line ends. Built by scripts/fuzz, not by the normal build.
#include "platform/embedded/registry/registry_text.h"

#include <cstdlib>
#include <string>

namespace {

bool SameValue(const embedded::RegistryValue& a, const embedded::RegistryValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

bool SameKeys(const embedded::RegistryHive& a, const embedded::RegistryHive& b) {
    if (a.keys.size() != b.keys.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        const embedded::RegistryKey& first = a.keys[i];
        const embedded::RegistryKey& second = b.keys[i];
        if (first.path != second.path || first.values.size() != second.values.size()) {
            return false;
        }
        for (std::size_t j = 0; j < first.values.size(); ++j) {
            if (!SameValue(first.values[j], second.values[j])) {
                return false;
            }
        }
    }
    return true;
}

void ReadTwice(const std::string& bytes, embedded::RegistryRoot root) {
    const embedded::RegistryHive first = embedded::ParseRegistryFile(bytes, root);
    // A file not read whole is kept around the lines not understood; only the user's own is
    // ever written back that way, and then the same lines stay unread.
    const std::string written = embedded::RegistryFileBytes(first, root);
    const embedded::RegistryHive second = embedded::ParseRegistryFile(written, root);
    if (!first.unreadable.empty()) {
        return;
    }
    if (!second.unreadable.empty() || !SameKeys(first, second) ||
        first.encoding != second.encoding || first.crlf != second.crlf) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadTwice(bytes, embedded::RegistryRoot::CurrentUser);
    ReadTwice(bytes, embedded::RegistryRoot::LocalMachine);
    return 0;
}
