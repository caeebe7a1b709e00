// SHA-256 of a byte string, as lowercase hex: what manifests of test files give for contents,
// taken with the core's own digest.
#pragma once

#include "base/sha256.h"

#include <string>
#include <string_view>

namespace testing_support {

std::string Sha256Hex(std::string_view bytes);
// A digest as lowercase hex.
std::string HexOf(const Sha256Digest& digest);

} // namespace testing_support
