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

namespace embedded {

std::string CompoundEntryName(const unsigned char* entry) {
    const unsigned length = Le16(entry + 0x40);
    if (length == 0 || length > 64) {
        return {};
    }
    std::size_t end = 0;
    while (end < 64 && entry[end] != 0) {
        ++end;
    }
    if (end + 1 == length) {
        bool allValid = true;
        for (std::size_t at = 0; at < end && allValid;) {
            const std::size_t step = Utf8SequenceLength(entry + at);
            DecodeUtf8(entry + at, step, allValid);
            at += step;
        }
        if (allValid) {
            return std::string(reinterpret_cast<const char*>(entry), end);
        }
    }
    // The units up to the terminator, of the 32 that the entry has room for.
    std::u16string units;
    for (std::size_t i = 0; i < (length + 1) / 2 && i < 32; ++i) {
        const auto unit = static_cast<char16_t>(Le16(entry + 2 * i));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return Utf8FromUtf16(units, Malformed::Replace);
}

namespace {

// A name's UTF-16 units, each character through `map` first; a malformed byte is U+FFFD.
template <typename Map> std::u16string Utf16Units(const std::string& name, const Map& map) {
    std::u16string units;
    units.reserve(name.size());
    const auto* text = reinterpret_cast<const unsigned char*>(name.c_str());
    while (*text != 0) {
        char32_t c = *text;
        if (c < 0x80) { // nearly every name of a message's file
            ++text;
        } else {
            const std::size_t length = Utf8SequenceLength(text);
            bool valid = false;
            c = DecodeUtf8(text, length, valid);
            text += length;
            if (!valid) {
                c = 0xFFFD;
            }
        }
        AppendUtf16(units, map(c));
    }
    return units;
}

// The order in which a storage lists its children: the compound file's own order of names
// (shorter first, then by UTF-16 unit, letters in upper case), the order libgsf lists them in
// too, so that what follows from it, a copied file's layout, is the same as libgsf's.
std::u16string SortingKey(const std::string& name) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return Utf16Units(name, [](char32_t c) -> char32_t {
        if (c >= 'a' && c <= 'z') {
            return c - U'a' + U'A';
        }
        if (c >= 0x80 && unicode != static_cast<locale_t>(0)) {
            return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        }
        return c;
    });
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
    std::vector<std::pair<ListingKey, std::uint32_t>> keyed;
    keyed.reserve(indices.size());
    for (std::uint32_t index : indices) {
        const std::string& name = nameOf(index);
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        keyed.push_back(
            {ListingKey{&name, ascii, ascii ? std::u16string() : SortingKey(name)}, index});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return ListedBefore(a.first, b.first); });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        indices[i] = keyed[i].second;
    }
}

std::u16string CompoundNameUnits(const std::string& name) {
    return Utf16Units(name, [](char32_t c) { return c; });
}

} // namespace embedded
