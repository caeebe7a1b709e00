#include "platform/embedded/storage/compound_file.h"

#include "platform/embedded/unicode/utf16.h"
#include "platform/embedded/unicode/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace embedded {

// ---- reading ----
//
// The reader is our own: libgsf's input read a compound file sector by sector through stdio (a
// seek and a read for each 512 bytes) and statted the time zone for every directory entry. Here
// one open file answers with few preads: the allocation tables and the directory are read
// once, a stream's sectors that lie one after another are read in one call, and the small
// reads of the mini stream and the tables go through one window of the file.

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr unsigned kMiniShift = 6;
// Reads up to this size go through the window; larger ones go straight to the caller's buffer.
constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kDirectReadFrom = kWindowSize / 4;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

unsigned Le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

// Checks the header against the file's size before anything is allocated from it, so that
// counts and sector numbers that no file of this size can have are refused up front.
bool PlausibleHeader(const unsigned char* header, std::uint64_t fileSize, std::string& why) {
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(header, kSignature, 8) != 0) {
        why = "not a compound file";
        return false;
    }
    const unsigned major = Le16(header + 0x1A);
    const unsigned sectorShift = Le16(header + 0x1E);
    const unsigned miniShift = Le16(header + 0x20);
    if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12)) ||
        miniShift != kMiniShift) {
        why = "unknown compound file version or sector size";
        return false;
    }
    const std::uint64_t sectorSize = std::uint64_t{1} << sectorShift;
    const std::uint64_t sectors =
        fileSize > sectorSize ? (fileSize - sectorSize + sectorSize - 1) / sectorSize : 0;
    const std::uint32_t fatSectors = Le32(header + 0x2C);
    const std::uint32_t directoryStart = Le32(header + 0x30);
    const std::uint32_t miniFatStart = Le32(header + 0x3C);
    const std::uint32_t miniFatSectors = Le32(header + 0x40);
    const std::uint32_t difatStart = Le32(header + 0x44);
    const std::uint32_t difatSectors = Le32(header + 0x48);
    const bool fits = fatSectors >= 1 && fatSectors <= sectors && directoryStart < sectors &&
                      miniFatSectors <= sectors && difatSectors <= sectors &&
                      (miniFatSectors == 0 || miniFatStart < sectors) &&
                      (difatSectors == 0 || difatStart < sectors || difatStart == kEndOfChain);
    if (!fits) {
        why = "sector counts or numbers beyond the end of the file";
        return false;
    }
    return true;
}

struct DirectoryEntry {
    std::string name;
    std::uint8_t type = 0;
    std::uint32_t left = kNoEntry;
    std::uint32_t right = kNoEntry;
    std::uint32_t child = kNoEntry;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
    ClassId classId{};

    bool IsStorage() const { return type == kTypeStorage || type == kTypeRoot; }
};

// The name of a directory entry in UTF-8. A name stored as single-byte text (some writers do
// that) is taken as it is when it is valid UTF-8 of exactly the stored length.
std::string EntryName(const unsigned char* entry) {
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
// (shorter first, then by UTF-16 unit, letters in upper case), the order the earlier reader
// (libgsf) gave too, so that what follows it, a copied file's layout, stays as it was.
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

// Puts entry indices in listing order; of equal names the one given first stays first.
template <typename NameOf>
void SortForListing(std::vector<std::uint32_t>& indices, const NameOf& nameOf) {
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

// One open compound file: its tables and directory, shared by every storage and stream read
// from the same opening.
struct CompoundImage {
    int fd = -1;
    std::uint64_t fileSize = 0;
    unsigned shift = 9;
    std::uint32_t miniCutoff = 4096;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> miniFat;
    std::vector<DirectoryEntry> entries;
    // The children of each storage entry; empty for the rest.
    std::vector<std::vector<std::uint32_t>> children;
    // The big sectors of the mini stream, read when a small stream is first opened.
    std::optional<std::vector<std::uint32_t>> miniStream;
    // The sector chains of the streams opened so far; an empty optional for a chain that is
    // damaged.
    std::vector<std::optional<std::vector<std::uint32_t>>> chains;
    std::vector<bool> chainKnown;

    std::mutex mutex; // the window and the chains above
    // Left uninitialised: only the bytes read into it are ever copied out.
    std::unique_ptr<unsigned char[]> window;
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;

    ~CompoundImage() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::uint32_t SectorSize() const { return std::uint32_t{1} << shift; }
    std::uint64_t SectorOffset(std::uint32_t sector) const {
        return (static_cast<std::uint64_t>(sector) + 1) << shift;
    }

    bool ReadDirect(std::uint64_t offset, void* buffer, std::size_t count) const {
        auto* out = static_cast<unsigned char*>(buffer);
        while (count > 0) {
            const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // Called with the mutex held.
    bool ReadFile(std::uint64_t offset, void* buffer, std::size_t count) {
        if (offset > fileSize || count > fileSize - offset) {
            return false;
        }
        if (count >= kDirectReadFrom) {
            return ReadDirect(offset, buffer, count);
        }
        if (offset < windowStart || offset + count > windowStart + windowLength) {
            if (!window) {
                window.reset(new unsigned char[kWindowSize]);
            }
            windowStart = offset & ~std::uint64_t{4095};
            windowLength = static_cast<std::size_t>(
                std::min<std::uint64_t>(kWindowSize, fileSize - windowStart));
            if (!ReadDirect(windowStart, window.get(), windowLength)) {
                windowLength = 0;
                return false;
            }
        }
        std::memcpy(buffer, window.get() + (offset - windowStart), count);
        return true;
    }

    // The sectors of the chain from `start` in `table`; nothing when the chain leaves the table
    // or the file, or does not end.
    std::optional<std::vector<std::uint32_t>> Chain(const std::vector<std::uint32_t>& table,
                                                    std::uint32_t start,
                                                    std::size_t sizeHint = 0) const {
        std::vector<std::uint32_t> chain;
        chain.reserve(std::min<std::size_t>(sizeHint, table.size()));
        for (std::uint32_t sector = start; sector != kEndOfChain; sector = table[sector]) {
            if (sector >= table.size() || chain.size() >= table.size()) {
                return std::nullopt;
            }
            chain.push_back(sector);
        }
        return chain;
    }

    // Reads `count` bytes at `offset` of the stream whose units of 2^unitShift bytes are
    // `chain`, a run of adjacent units at a time; `readRun(unitOffset, out, part)` reads one run
    // from where units live (the file for big sectors, the mini stream for small ones).
    template <typename ReadRun>
    static bool ReadRuns(const std::vector<std::uint32_t>& chain, unsigned unitShift,
                         std::uint64_t offset, void* buffer, std::size_t count, ReadRun readRun) {
        auto* out = static_cast<unsigned char*>(buffer);
        const std::uint64_t unitSize = std::uint64_t{1} << unitShift;
        while (count > 0) {
            const std::uint64_t index = offset >> unitShift;
            const std::uint64_t within = offset & (unitSize - 1);
            if (index >= chain.size()) {
                return false;
            }
            std::uint64_t run = 1;
            while (index + run < chain.size() && chain[index + run] == chain[index] + run &&
                   (run << unitShift) - within < count) {
                ++run;
            }
            const std::size_t part = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, (run << unitShift) - within));
            if (!readRun(chain[index], within, out, part)) {
                return false;
            }
            out += part;
            offset += part;
            count -= part;
        }
        return true;
    }

    bool ReadChain(const std::vector<std::uint32_t>& chain, std::uint64_t offset, void* buffer,
                   std::size_t count) {
        return ReadRuns(
            chain, shift, offset, buffer, count,
            [this](std::uint32_t sector, std::uint64_t within, void* out, std::size_t part) {
                return ReadFile(SectorOffset(sector) + within, out, part);
            });
    }

    bool ReadMiniChain(const std::vector<std::uint32_t>& chain, std::uint64_t offset, void* buffer,
                       std::size_t count) {
        return ReadRuns(
            chain, kMiniShift, offset, buffer, count,
            [this](std::uint32_t sector, std::uint64_t within, void* out, std::size_t part) {
                return ReadChain(*miniStream, (std::uint64_t{sector} << kMiniShift) + within, out,
                                 part);
            });
    }

    bool IsMini(std::uint32_t entry) const {
        return entry != 0 && entries[entry].size < miniCutoff;
    }

    // The chain of a stream entry, worked out once; nothing when it is damaged. Called with the
    // mutex held.
    const std::optional<std::vector<std::uint32_t>>& StreamChain(std::uint32_t entry) {
        if (!chainKnown[entry]) {
            chainKnown[entry] = true;
            const DirectoryEntry& e = entries[entry];
            if (e.size == 0) {
                chains[entry].emplace(); // nothing to read, wherever its chain would start
            } else if (e.size <= fileSize) {
                if (IsMini(entry)) {
                    if (!miniStream) {
                        miniStream =
                            Chain(fat, entries[0].start).value_or(std::vector<std::uint32_t>{});
                    }
                    chains[entry] = Chain(miniFat, e.start, e.size >> kMiniShift);
                } else {
                    chains[entry] = Chain(fat, e.start, e.size >> shift);
                }
            }
        }
        return chains[entry];
    }

    bool Load(std::string& why);
    void CollectChildren();
};

bool CompoundImage::Load(std::string& why) {
    unsigned char header[512];
    if (fileSize < sizeof header || !ReadDirect(0, header, sizeof header)) {
        why = "not a compound file";
        return false;
    }
    if (!PlausibleHeader(header, fileSize, why)) {
        return false;
    }
    shift = Le16(header + 0x1E);
    const std::uint32_t sectorSize = SectorSize();
    const std::uint32_t perSector = sectorSize / 4;
    miniCutoff = Le32(header + 0x38);
    const std::uint32_t fatSectors = Le32(header + 0x2C);
    const std::uint32_t directoryStart = Le32(header + 0x30);
    const std::uint32_t miniFatStart = Le32(header + 0x3C);
    std::uint32_t difatSector = Le32(header + 0x44);
    std::uint32_t difatLeft = Le32(header + 0x48);

    // The sectors of the allocation table: the first in the header, the rest in a chain of
    // index sectors.
    std::vector<std::uint32_t> fatSectorList;
    fatSectorList.reserve(fatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries && fatSectorList.size() < fatSectors; ++i) {
        fatSectorList.push_back(Le32(header + 0x4C + 4 * i));
    }
    std::vector<unsigned char> sector(sectorSize);
    while (fatSectorList.size() < fatSectors) {
        if (difatLeft == 0 || !ReadFile(SectorOffset(difatSector), sector.data(), sectorSize)) {
            why = "Inconsistent block allocation table";
            return false;
        }
        --difatLeft;
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectorList.size() < fatSectors; ++i) {
            fatSectorList.push_back(Le32(sector.data() + 4 * i));
        }
        difatSector = Le32(sector.data() + 4 * (perSector - 1));
    }
    fat.resize(static_cast<std::size_t>(fatSectors) * perSector);
    for (std::size_t i = 0; i < fatSectorList.size(); ++i) {
        // libgsf, which wrote these files before, gave a file of 4096-byte sectors more table
        // sectors than it needs and wrote them not: one wholly past the end holds no chain.
        if (shift == 12 && SectorOffset(fatSectorList[i]) >= fileSize) {
            std::fill_n(fat.begin() + static_cast<std::ptrdiff_t>(i * perSector), perSector,
                        kFreeSector);
            continue;
        }
        if (!ReadFile(SectorOffset(fatSectorList[i]), sector.data(), sectorSize)) {
            why = "Inconsistent block allocation table";
            return false;
        }
        for (std::uint32_t j = 0; j < perSector; ++j) {
            fat[i * perSector + j] = Le32(sector.data() + 4 * j);
        }
    }

    const std::optional<std::vector<std::uint32_t>> directory = Chain(fat, directoryStart);
    if (!directory || directory->empty()) {
        why = "Problems making block allocation table";
        return false;
    }
    const std::uint32_t perDirectorySector = sectorSize / kEntrySize;
    entries.resize(directory->size() * perDirectorySector);
    for (std::size_t i = 0; i < directory->size(); ++i) {
        if (!ReadFile(SectorOffset((*directory)[i]), sector.data(), sectorSize)) {
            why = "Problems reading directory";
            return false;
        }
        for (std::uint32_t j = 0; j < perDirectorySector; ++j) {
            const unsigned char* raw = sector.data() + j * kEntrySize;
            DirectoryEntry& entry = entries[i * perDirectorySector + j];
            entry.type = raw[0x42];
            if (entry.type != kTypeStorage && entry.type != kTypeStream &&
                entry.type != kTypeRoot) {
                continue;
            }
            entry.name = EntryName(raw);
            entry.left = Le32(raw + 0x44);
            entry.right = Le32(raw + 0x48);
            entry.child = Le32(raw + 0x4C);
            std::memcpy(entry.classId.data(), raw + 0x50, entry.classId.size());
            entry.start = Le32(raw + 0x74);
            entry.size = shift == 9 ? Le32(raw + 0x78)
                                    : Le32(raw + 0x78) | (std::uint64_t{Le32(raw + 0x7C)} << 32);
        }
    }
    if (!entries[0].IsStorage()) {
        why = "Problems reading directory";
        return false;
    }

    if (Le32(header + 0x40) > 0) {
        const std::optional<std::vector<std::uint32_t>> miniFatChain = Chain(fat, miniFatStart);
        if (miniFatChain) {
            miniFat.resize(miniFatChain->size() * perSector);
            for (std::size_t i = 0; i < miniFatChain->size(); ++i) {
                if (!ReadFile(SectorOffset((*miniFatChain)[i]), sector.data(), sectorSize)) {
                    miniFat.clear();
                    break;
                }
                for (std::uint32_t j = 0; j < perSector; ++j) {
                    miniFat[i * perSector + j] = Le32(sector.data() + 4 * j);
                }
            }
        }
    }
    chains.resize(entries.size());
    chainKnown.assign(entries.size(), false);
    CollectChildren();
    return true;
}

// Walks the directory's trees from the root once. An entry is a child of the first storage
// whose tree reaches it; a link back to an entry already met (a damaged file) is not followed.
void CompoundImage::CollectChildren() {
    children.assign(entries.size(), {});
    std::vector<bool> met(entries.size(), false);
    met[0] = true;
    std::vector<std::uint32_t> storages{0};
    std::vector<std::uint32_t> pending;
    while (!storages.empty()) {
        const std::uint32_t storage = storages.back();
        storages.pop_back();
        std::vector<std::uint32_t>& list = children[storage];
        pending.assign(1, entries[storage].child);
        while (!pending.empty()) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            if (at >= entries.size() || met[at]) {
                continue;
            }
            met[at] = true;
            list.push_back(at); // an entry of no known type is listed and never opens
            pending.push_back(entries[at].right);
            pending.push_back(entries[at].left);
            if (entries[at].IsStorage()) {
                storages.push_back(at);
            }
        }
        // Of equal names the one met last in the tree comes first, as with the earlier reader.
        std::reverse(list.begin(), list.end());
        SortForListing(
            list, [&](std::uint32_t child) -> const std::string& { return entries[child].name; });
    }
}

} // namespace

struct CompoundStreamReader::Impl {
    std::shared_ptr<CompoundImage> image;
    std::uint32_t entry;
    const std::vector<std::uint32_t>* chain; // owned by the image
};

CompoundStreamReader::CompoundStreamReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompoundStreamReader::~CompoundStreamReader() = default;

std::uint64_t CompoundStreamReader::Size() const {
    return impl_->image->entries[impl_->entry].size;
}

bool CompoundStreamReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    const std::uint64_t size = Size();
    if (offset > size || count > size - offset) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    CompoundImage& image = *impl_->image;
    std::lock_guard<std::mutex> lock(image.mutex);
    return image.IsMini(impl_->entry) ? image.ReadMiniChain(*impl_->chain, offset, buffer, count)
                                      : image.ReadChain(*impl_->chain, offset, buffer, count);
}

struct CompoundStorageReader::Impl {
    std::shared_ptr<CompoundImage> image;
    std::uint32_t entry;

    // The child called `name` (the first of that name, as the list has them).
    std::optional<std::uint32_t> Child(const std::string& name) const {
        for (std::uint32_t child : image->children[entry]) {
            if (image->entries[child].name == name) {
                return child;
            }
        }
        return std::nullopt;
    }
    // A stream child's chain, or null when the stream cannot be read.
    const std::vector<std::uint32_t>* StreamChain(std::uint32_t child) const {
        if (image->entries[child].type != kTypeStream) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(image->mutex);
        const auto& chain = image->StreamChain(child);
        return chain ? &*chain : nullptr;
    }
};

CompoundStorageReader::CompoundStorageReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompoundStorageReader::~CompoundStorageReader() = default;

std::unique_ptr<CompoundStorageReader>
CompoundStorageReader::OpenFile(const std::string& nativePath, std::string* error) {
    auto image = std::make_shared<CompoundImage>();
    std::string why;
    image->fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (image->fd < 0 || ::fstat(image->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "cannot open the file";
    } else {
        image->fileSize = static_cast<std::uint64_t>(status.st_size);
        if (image->Load(why)) {
            return std::make_unique<CompoundStorageReader>(
                std::make_unique<Impl>(Impl{std::move(image), 0}));
        }
    }
    if (error != nullptr) {
        *error = why;
    }
    return nullptr;
}

std::vector<CompoundEntry> CompoundStorageReader::Entries() const {
    std::vector<CompoundEntry> entries;
    const CompoundImage& image = *impl_->image;
    entries.reserve(image.children[impl_->entry].size());
    for (std::uint32_t child : image.children[impl_->entry]) {
        const DirectoryEntry& entry = image.entries[child];
        if (entry.IsStorage()) {
            entries.push_back({entry.name, true, 0}); // a storage holds no bytes of its own
        } else if (impl_->StreamChain(child) != nullptr) {
            entries.push_back({entry.name, false, entry.size});
        }
    }
    return entries;
}

std::size_t CompoundStorageReader::ChildCount() const {
    return impl_->image->children[impl_->entry].size();
}

std::unique_ptr<CompoundStorageReader>
CompoundStorageReader::OpenStorage(const std::string& name) const {
    const std::optional<std::uint32_t> child = impl_->Child(name);
    if (!child || !impl_->image->entries[*child].IsStorage()) {
        return nullptr;
    }
    return std::make_unique<CompoundStorageReader>(
        std::make_unique<Impl>(Impl{impl_->image, *child}));
}

std::unique_ptr<CompoundStreamReader>
CompoundStorageReader::OpenStream(const std::string& name) const {
    const std::optional<std::uint32_t> child = impl_->Child(name);
    const std::vector<std::uint32_t>* chain = child ? impl_->StreamChain(*child) : nullptr;
    if (chain == nullptr) {
        return nullptr;
    }
    return std::make_unique<CompoundStreamReader>(std::make_unique<CompoundStreamReader::Impl>(
        CompoundStreamReader::Impl{impl_->image, *child, chain}));
}

ClassId CompoundStorageReader::GetClassId() const {
    return impl_->image->entries[impl_->entry].classId;
}

// ---- writing ----
//
// The writer is our own too: it lays a file out as libgsf did (the one writer before it), so
// that a file written now is the same byte for byte. A stream's bytes stay in memory until it
// reaches the mini-stream cutoff, then go to the file as they come; the small streams go into
// the mini stream when the root closes, followed by the mini stream's table, the directory
// and the allocation tables. Each storage's children form one chain of right siblings in the
// order of their names, every entry black.

namespace {

constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::size_t kMiniSectorSize = std::size_t{1} << kMiniShift;
constexpr std::size_t kMostNameUnits = 31;

struct WrittenEntry {
    std::string name;
    std::u16string units; // the name as the directory holds it
    std::uint8_t type = kTypeStream;
    ClassId classId{};
    std::vector<std::uint32_t> children; // in the order they were begun
    std::uint64_t size = 0;
    std::uint32_t start = kEndOfChain;
    bool big = false;
    std::string smallData; // a small stream's bytes, until the mini stream is written
};

void PutLe16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* at, std::uint32_t value) {
    PutLe16(at, value & 0xFFFF);
    PutLe16(at + 2, value >> 16);
}

void PutLe32s(std::string& out, std::uint32_t value) {
    unsigned char bytes[4];
    PutLe32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

std::u16string NameUnits(const std::string& name) {
    return Utf16Units(name, [](char32_t c) { return c; });
}

} // namespace

struct CompoundWriter::Impl {
    std::FILE* file = nullptr;
    std::uint32_t sectorSize = 512;
    std::vector<WrittenEntry> entries;   // by directory index; 0 is the root
    std::vector<std::uint32_t> storages; // the open storages from the root down
    std::optional<std::uint32_t> stream; // the open stream
    std::uint32_t sectors = 0;           // sectors written after the header
    std::vector<std::uint32_t> fat;
    bool failed = false;

    bool Put(const void* data, std::size_t count) {
        if (count != 0 && std::fwrite(data, 1, count, file) != count) {
            failed = true;
        }
        return !failed;
    }

    // Zeros up to the end of the sector that `bytes` bytes of a run of sectors reach into.
    bool PadSector(std::uint64_t bytes) {
        static const char zeros[4096] = {};
        const std::uint64_t used = bytes % sectorSize;
        return used == 0 || Put(zeros, sectorSize - used);
    }

    // `bytes` just written as sectors one after another: their chain, and its first sector.
    std::uint32_t Chain(std::uint64_t bytes) {
        const auto count = static_cast<std::uint32_t>((bytes + sectorSize - 1) / sectorSize);
        const std::uint32_t first = sectors;
        for (std::uint32_t i = 0; i < count; ++i) {
            fat.push_back(i + 1 == count ? kEndOfChain : first + i + 1);
        }
        sectors += count;
        return count == 0 ? kEndOfChain : first;
    }

    // The new entry's index; nothing for a name of no units or of more than 31, which a
    // directory entry cannot hold with its terminator (it would run into the other fields).
    std::optional<std::uint32_t> Add(const std::string& name, std::uint8_t type) {
        WrittenEntry entry;
        entry.name = name;
        entry.units = NameUnits(name);
        entry.type = type;
        if (entry.units.empty() || entry.units.size() > kMostNameUnits) {
            return std::nullopt;
        }
        const auto index = static_cast<std::uint32_t>(entries.size());
        entries.push_back(std::move(entry));
        entries[storages.back()].children.push_back(index);
        return index;
    }

    bool CloseRoot();
};

CompoundWriter::CompoundWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CompoundWriter::~CompoundWriter() {
    if (impl_ && impl_->file != nullptr) {
        Close(); // abandoned half-way: the file is let go all the same
    }
}

std::unique_ptr<CompoundWriter> CompoundWriter::Create(const std::string& nativePath,
                                                       unsigned sectorSize, std::string* error) {
    if (sectorSize != 512 && sectorSize != 4096) {
        if (error != nullptr) {
            *error = "sector size must be 512 or 4096";
        }
        return nullptr;
    }
    // Written in place: every caller writes to a temporary file of the durable replacement.
    std::FILE* file = std::fopen(nativePath.c_str(), "wbe");
    if (file == nullptr) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->sectorSize = sectorSize;
    WrittenEntry root;
    root.name = "Root Entry";
    root.units = NameUnits(root.name);
    root.type = kTypeRoot;
    impl->entries.push_back(std::move(root));
    impl->storages.push_back(0);
    // The header's place; it is written last, when the tables are known.
    const std::string header(sectorSize, '\0');
    impl->Put(header.data(), header.size());
    return std::make_unique<CompoundWriter>(std::move(impl));
}

bool CompoundWriter::SetClassId(const ClassId& classId) {
    if (impl_->file == nullptr || impl_->stream) {
        return false;
    }
    impl_->entries[impl_->storages.back()].classId = classId;
    return true;
}

bool CompoundWriter::BeginStorage(const std::string& name) {
    if (impl_->file == nullptr || impl_->stream) {
        return false;
    }
    const std::optional<std::uint32_t> added = impl_->Add(name, kTypeStorage);
    if (added) {
        impl_->storages.push_back(*added);
    }
    return added.has_value();
}

bool CompoundWriter::EndStorage() {
    if (impl_->storages.size() < 2 || impl_->stream) {
        return false;
    }
    impl_->storages.pop_back();
    return true;
}

bool CompoundWriter::BeginStream(const std::string& name) {
    if (impl_->file == nullptr || impl_->stream) {
        return false;
    }
    impl_->stream = impl_->Add(name, kTypeStream);
    return impl_->stream.has_value();
}

bool CompoundWriter::Write(const void* data, std::size_t count) {
    if (!impl_->stream) {
        return false;
    }
    WrittenEntry& entry = impl_->entries[*impl_->stream];
    if (!entry.big && entry.smallData.size() + count < kMiniCutoff) {
        entry.smallData.append(static_cast<const char*>(data), count);
        entry.size += count;
        return true;
    }
    if (!entry.big) {
        // At the cutoff the stream moves to sectors of its own, from the next free one on.
        entry.big = true;
        entry.start = impl_->sectors;
        impl_->Put(entry.smallData.data(), entry.smallData.size());
        std::string().swap(entry.smallData);
    }
    entry.size += count;
    return impl_->Put(data, count);
}

bool CompoundWriter::EndStream() {
    if (!impl_->stream) {
        return false;
    }
    WrittenEntry& entry = impl_->entries[*impl_->stream];
    impl_->stream.reset();
    if (entry.big) {
        impl_->PadSector(entry.size);
        impl_->Chain(entry.size);
    }
    return !impl_->failed;
}

bool CompoundWriter::Impl::CloseRoot() {
    const std::uint32_t perSector = sectorSize / 4;
    // The mini stream: the small streams in directory order, each from a mini sector of its
    // own, and the mini stream's allocation table.
    std::vector<std::uint32_t> miniFat;
    std::uint64_t miniBytes = 0;
    for (WrittenEntry& entry : entries) {
        if (entry.type != kTypeStream || entry.big || entry.size == 0) {
            continue;
        }
        const auto first = static_cast<std::uint32_t>(miniFat.size());
        const auto count =
            static_cast<std::uint32_t>((entry.size + kMiniSectorSize - 1) / kMiniSectorSize);
        for (std::uint32_t i = 0; i < count; ++i) {
            miniFat.push_back(i + 1 == count ? kEndOfChain : first + i + 1);
        }
        entry.start = first;
        static const char zeros[kMiniSectorSize] = {};
        Put(entry.smallData.data(), entry.smallData.size());
        Put(zeros, count * kMiniSectorSize - entry.size);
        miniBytes += count * kMiniSectorSize;
        std::string().swap(entry.smallData);
    }
    PadSector(miniBytes);
    entries[0].start = Chain(miniBytes);
    entries[0].size = miniBytes;

    std::string table;
    for (std::uint32_t next : miniFat) {
        PutLe32s(table, next);
    }
    while (table.size() % sectorSize != 0) {
        PutLe32s(table, kFreeSector);
    }
    Put(table.data(), table.size());
    const std::uint32_t miniFatStart = Chain(table.size());
    const auto miniFatSectors = static_cast<std::uint32_t>(table.size() / sectorSize);

    // The directory: each storage's children chained by name as right siblings.
    std::string directory(entries.size() * kEntrySize, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        unsigned char* at = reinterpret_cast<unsigned char*>(directory.data()) + i * kEntrySize;
        const WrittenEntry& entry = entries[i];
        const std::u16string& units = entry.units;
        for (std::size_t u = 0; u < units.size(); ++u) {
            PutLe16(at + 2 * u, units[u]);
        }
        PutLe16(at + 64, static_cast<std::uint32_t>((units.size() + 1) * 2));
        at[66] = entry.type;
        at[67] = 1; // black
        PutLe32(at + 68, kNoEntry);
        PutLe32(at + 72, kNoEntry);
        PutLe32(at + 76, kNoEntry);
        if (entry.type != kTypeStream) {
            std::memcpy(at + 80, entry.classId.data(), entry.classId.size());
        }
        PutLe32(at + 116, entry.type == kTypeStorage ? kEndOfChain : entry.start);
        PutLe32(at + 120, static_cast<std::uint32_t>(entry.size));
        PutLe32(at + 124, static_cast<std::uint32_t>(entry.size >> 32));
    }
    auto* slots = reinterpret_cast<unsigned char*>(directory.data());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type == kTypeStream || entries[i].children.empty()) {
            continue;
        }
        // Of equal names the one begun last comes first.
        std::vector<std::uint32_t> sorted(entries[i].children.rbegin(), entries[i].children.rend());
        SortForListing(
            sorted, [&](std::uint32_t child) -> const std::string& { return entries[child].name; });
        PutLe32(slots + i * kEntrySize + 76, sorted.front());
        for (std::size_t c = 0; c + 1 < sorted.size(); ++c) {
            PutLe32(slots + sorted[c] * kEntrySize + 72, sorted[c + 1]);
        }
    }
    directory.resize((directory.size() + sectorSize - 1) / sectorSize * sectorSize, '\0');
    Put(directory.data(), directory.size());
    const std::uint32_t directoryStart = Chain(directory.size());

    // The allocation table covers every sector, its own and those of the table of its
    // sectors beyond the header's 109.
    std::uint32_t fatSectors = 0;
    std::uint32_t difatSectors = 0;
    for (;;) {
        const std::uint32_t total = sectors + fatSectors + difatSectors;
        const std::uint32_t neededFat = (total + perSector - 1) / perSector;
        const std::uint32_t neededDifat =
            neededFat > kHeaderDifatEntries
                ? (neededFat - kHeaderDifatEntries + perSector - 2) / (perSector - 1)
                : 0;
        if (neededFat == fatSectors && neededDifat == difatSectors) {
            break;
        }
        fatSectors = neededFat;
        difatSectors = neededDifat;
    }
    const std::uint32_t fatStart = sectors;
    for (std::uint32_t i = 0; i < fatSectors; ++i) {
        fat.push_back(kFatSector);
    }
    const std::uint32_t difatStart = fatStart + fatSectors;
    for (std::uint32_t i = 0; i < difatSectors; ++i) {
        fat.push_back(kDifatSector);
    }
    std::string fatBytes;
    fatBytes.reserve(static_cast<std::size_t>(fatSectors) * sectorSize);
    for (std::uint32_t next : fat) {
        PutLe32s(fatBytes, next);
    }
    while (fatBytes.size() < static_cast<std::size_t>(fatSectors) * sectorSize) {
        PutLe32s(fatBytes, kFreeSector);
    }
    Put(fatBytes.data(), fatBytes.size());
    std::string difat;
    for (std::uint32_t d = 0; d < difatSectors; ++d) {
        for (std::uint32_t i = 0; i + 1 < perSector; ++i) {
            const std::uint64_t index =
                kHeaderDifatEntries + static_cast<std::uint64_t>(d) * (perSector - 1) + i;
            PutLe32s(difat, index < fatSectors ? fatStart + static_cast<std::uint32_t>(index)
                                               : kFreeSector);
        }
        PutLe32s(difat, d + 1 < difatSectors ? difatStart + d + 1 : kEndOfChain);
    }
    Put(difat.data(), difat.size());
    sectors += fatSectors + difatSectors;

    unsigned char header[512] = {};
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header, signature, sizeof signature);
    PutLe16(header + 24, 0x3E);
    PutLe16(header + 26, sectorSize == 4096 ? 4 : 3);
    PutLe16(header + 28, 0xFFFE);
    PutLe16(header + 30, sectorSize == 4096 ? 12 : 9);
    PutLe16(header + 32, kMiniShift);
    // The count of directory sectors is known to version 4 only.
    PutLe32(header + 40,
            sectorSize == 4096 ? static_cast<std::uint32_t>(directory.size() / sectorSize) : 0);
    PutLe32(header + 44, fatSectors);
    PutLe32(header + 48, directoryStart);
    PutLe32(header + 56, kMiniCutoff);
    PutLe32(header + 60, miniFatSectors == 0 ? kEndOfChain : miniFatStart);
    PutLe32(header + 64, miniFatSectors);
    PutLe32(header + 68, difatSectors == 0 ? kEndOfChain : difatStart);
    PutLe32(header + 72, difatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
        PutLe32(header + 76 + 4 * i, i < fatSectors ? fatStart + i : kFreeSector);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        failed = true;
    }
    Put(header, sizeof header);
    return !failed;
}

bool CompoundWriter::Close() {
    if (impl_->file == nullptr) {
        return false;
    }
    if (impl_->stream) {
        EndStream();
    }
    impl_->storages.resize(1);
    impl_->CloseRoot();
    if (std::fclose(impl_->file) != 0) {
        impl_->failed = true;
    }
    impl_->file = nullptr;
    return !impl_->failed;
}

} // namespace embedded
