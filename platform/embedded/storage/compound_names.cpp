// The names of a compound file's entries: the directory's UTF-16 names decoded to UTF-8 and
// encoded back, and the order of a storage's children, which the reader lists them in and the
// writer chains them in.
#include "platform/embedded/storage/compound_names.h"

#include "platform/embedded/storage/compound_file_format.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/embedded/unicode/utf8.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <string_view>

namespace embedded {

std::string CompoundEntryName(const unsigned char* entry) {
    const unsigned length = Le16(entry + kEntryNameLength);
    if (length == 0 || length > kEntryNameBytes) {
        return {};
    }
    std::size_t end = 0;
    while (end < kEntryNameBytes && entry[kEntryName + end] != 0) {
        ++end;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(entry + kEntryName), end);
    if (end + 1 == length && IsWellFormedUtf8(bytes)) {
        return std::string(bytes);
    }
    // The units up to the terminator, of the 32 that the entry has room for. Nearly every
    // name is ASCII, which is its own UTF-8.
    const std::size_t count = std::min<std::size_t>((length + 1) / 2, kEntryNameBytes / 2);
    std::size_t ascii = 0;
    while (ascii < count && Le16(entry + 2 * ascii) != 0 && Le16(entry + 2 * ascii) < 0x80) {
        ++ascii;
    }
    if (ascii == count || Le16(entry + 2 * ascii) == 0) {
        std::string name(ascii, '\0');
        for (std::size_t i = 0; i < ascii; ++i) {
            name[i] = static_cast<char>(entry[2 * i]);
        }
        return name;
    }
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<char16_t>(Le16(entry + 2 * i));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return Utf8FromUtf16(units, Malformed::Replace);
}

namespace {

// The order in which a storage lists its children: the compound file's own order of names
// (shorter first, then by UTF-16 unit, letters in upper case), the order libgsf lists them in
// too, so that what follows from it, a copied file's layout, is the same as libgsf's.
std::u16string SortingKey(const std::string& name) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const std::u16string units = CompoundNameUnits(name);
    std::u16string key;
    key.reserve(units.size());
    for (std::size_t at = 0; at < units.size();) {
        char32_t c = NextUtf16(units, at);
        if (c >= 'a' && c <= 'z') {
            c = c - U'a' + U'A';
        } else if (c >= 0x80 && unicode != static_cast<locale_t>(0)) {
            c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        }
        AppendUtf16(key, c);
    }
    return key;
}

char16_t UpperAscii(unsigned char c) {
    return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// A name as the listing order compares it: an ASCII name, nearly every one, by its own bytes
// with letters in upper case; another by its sorting key.
struct ListingKey {
    const std::string* name;
    bool ascii;
    std::u16string key;

    std::size_t Units() const { return ascii ? name->size() : key.size(); }
    char16_t UnitAt(std::size_t i) const {
        if (!ascii) {
            return key[i];
        }
        return UpperAscii(static_cast<unsigned char>((*name)[i]));
    }
};

bool ListedBefore(const ListingKey& a, const ListingKey& b) {
    if (a.Units() != b.Units()) {
        return a.Units() < b.Units();
    }
    if (a.ascii && b.ascii) {
        const auto* x = reinterpret_cast<const unsigned char*>(a.name->data());
        const auto* y = reinterpret_cast<const unsigned char*>(b.name->data());
        for (std::size_t i = 0; i < a.name->size(); ++i) {
            if (x[i] != y[i] && UpperAscii(x[i]) != UpperAscii(y[i])) {
                return UpperAscii(x[i]) < UpperAscii(y[i]);
            }
        }
        return false;
    }
    for (std::size_t i = 0; i < a.Units(); ++i) {
        const char16_t x = a.UnitAt(i);
        const char16_t y = b.UnitAt(i);
        if (x != y) {
            return x < y;
        }
    }
    return false;
}

} // namespace

void SortForListing(std::vector<std::uint32_t>& indices,
                    const std::function<const std::string&(std::uint32_t)>& nameOf) {
    // The keys stay where they are made; only their places move while sorting.
    std::vector<ListingKey> keys;
    keys.reserve(indices.size());
    for (std::uint32_t index : indices) {
        const std::string& name = nameOf(index);
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        keys.push_back(ListingKey{&name, ascii, ascii ? std::u16string() : SortingKey(name)});
    }
    std::vector<std::uint32_t> places(indices.size());
    for (std::uint32_t i = 0; i < places.size(); ++i) {
        places[i] = i;
    }
    std::stable_sort(places.begin(), places.end(), [&](std::uint32_t a, std::uint32_t b) {
        return ListedBefore(keys[a], keys[b]);
    });
    const std::vector<std::uint32_t> given = indices;
    for (std::size_t i = 0; i < places.size(); ++i) {
        indices[i] = given[places[i]];
    }
}

std::u16string CompoundNameUnits(const std::string& name) {
    // The name ends at a NUL byte, as the directory's names do.
    return Utf16FromUtf8(std::string_view(name.c_str()), Malformed::Replace);
}

} // namespace embedded
