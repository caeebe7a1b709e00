#include "tests/support/sha256.h"

#include "base/sha256.h"

#include <cstdio>

namespace testing_support {

std::string Sha256Hex(std::string_view bytes) {
    return HexOf(Sha256Of(bytes.data(), bytes.size()));
}

std::string HexOf(const Sha256Digest& digest) {
    std::string hex;
    char digits[3];
    for (BYTE byte : digest) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

} // namespace testing_support
