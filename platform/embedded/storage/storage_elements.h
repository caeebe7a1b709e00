// What the storages of this platform list of their elements: an IEnumSTATSTG over a list taken
// when EnumElements is called.
#pragma once

#include "platform/embedded/storage/compound_file.h"
#include "platform/ole_storage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace embedded {

struct ElementStat {
    std::u16string name;
    bool isStorage = false;
    std::uint64_t size = 0;
    ClassId classId{};
};

// Next hands out `elements` in order, then answers `end`: S_FALSE, or a failure when the
// storage names elements that it could not list (their sectors cannot be read).
IEnumSTATSTG* NewElementEnumerator(std::vector<ElementStat> elements, HRESULT end);

// Fills `stat` for one element; its name, unless `flags` has STATFLAG_NONAME, is allocated as
// CoTaskMemFree frees it. False when the name cannot be allocated.
bool FillStat(const ElementStat& element, DWORD flags, STATSTG& stat);

} // namespace embedded
