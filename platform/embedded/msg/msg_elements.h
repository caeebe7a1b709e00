// The elements of a storage as the ".msg" layout reaches them, through IStorage, IStream and
// IEnumSTATSTG only: listed, opened, read, written whole and copied. Shared by the reader, the
// writer and the parts they keep open.
#pragma once

#include "platform/ole_storage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace embedded::layout {

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "element names are UTF-16");

using Name = std::u16string;
// The storages from a message's root down to one of its elements.
using StoragePath = std::vector<Name>;

// The names of the layout are ASCII.
inline Name Wide(const std::string& ascii) {
    return Name(ascii.begin(), ascii.end());
}

inline const OLECHAR* Ole(const Name& name) {
    return reinterpret_cast<const OLECHAR*>(name.c_str());
}

inline constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Embedded messages deeper than this are taken for a loop in a damaged file.
inline constexpr int kDeepestMessage = 64;

struct Element {
    Name name;
    bool isStorage = false;
    std::uint64_t size = 0;
};

struct Listing {
    std::vector<Element> elements;
    // False when the storage names elements that it could not list: a copy would lose them.
    bool whole = true;
};

HRESULT List(IStorage* storage, Listing& listing);
HRESULT OpenChildStorage(IStorage* storage, const Name& name, IStorage** child);
HRESULT OpenChildStream(IStorage* storage, const Name& name, IStream** stream);
std::uint64_t SizeOf(IStream* stream);
// Exactly `count` bytes at `offset`.
bool ReadAt(IStream* stream, std::uint64_t offset, void* buffer, std::size_t count);
// A stream written whole, or failing.
HRESULT WriteAll(IStream* stream, const void* data, std::size_t size);
// A new stream `name` of `to` holding the `size` bytes that `readAt(offset, buffer, count)`
// reads, taken over in pieces so that a big value is never held whole; MAPI_E_CORRUPT_DATA
// when a read fails.
HRESULT CreateStreamInPieces(IStorage* to, const Name& name, std::uint64_t size,
                             const std::function<bool(std::uint64_t, void*, std::size_t)>& readAt);
// `element` of `from` into `to`: a stream in pieces, a storage with everything in it and its
// class. `depth` counts the storages above it, a loop in a damaged file failing.
HRESULT CopyElement(IStorage* from, const Element& element, IStorage* to, int depth);

} // namespace embedded::layout
