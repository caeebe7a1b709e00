// The names of a compound file's entries: decoded from the directory, as UTF-16 units for it,
// and the order in which a storage lists its children.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace embedded {

// The name of the directory entry at `entry` in UTF-8. A name stored as single-byte text (some
// writers do that) is taken as it is when it is valid UTF-8 of exactly the stored length.
std::string CompoundEntryName(const unsigned char* entry);

// A name's UTF-16 units as the directory holds them; a malformed byte is U+FFFD.
std::u16string CompoundNameUnits(const std::string& name);

// Puts entry indices in the compound file's own order of names (shorter first, then by UTF-16
// unit, letters in upper case); of equal names the one given first stays first.
void SortForListing(std::vector<std::uint32_t>& indices,
                    const std::function<const std::string&(std::uint32_t)>& nameOf);

} // namespace embedded
