#include "platform/embedded/storage/compound_file.h"

#include "platform/embedded/text/utf8.h"

#include <gsf/gsf.h>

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
namespace {

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // libgsf reports each flaw of a damaged file on stderr; the caller gets a failure
        // instead, so the reports would only be noise in a host's output.
        const GLogLevelFlags levels = static_cast<GLogLevelFlags>(
            G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libgsf:msole", "libgsf", static_cast<const char*>(nullptr)}) {
            g_log_set_handler(domain, levels, Quiet, nullptr);
        }
    });
}

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

template <typename T> using GsfPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace

// ---- reading ----
//
// The reader is our own: libgsf's input reads a compound file sector by sector through stdio (a
// seek and a read for each 512 bytes) and stats the time zone for every directory entry. Here
// one open file answers with few preads: the allocation tables and the directory are read
// once, a stream's sectors that lie one after another are read in one call, and the small
// reads of the mini stream and the tables go through one window of the file.

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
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
    std::string name;
    const std::size_t units = (length + 1) / 2;
    name.reserve(units);
    for (std::size_t i = 0; i < units && i < 32; ++i) {
        char32_t unit = Le16(entry + 2 * i);
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && i + 1 < 32) {
            const char32_t low = Le16(entry + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(name, unit >= 0xD800 && unit < 0xE000 ? char32_t{0xFFFD} : unit);
    }
    return name;
}

// The order in which a storage lists its children: the compound file's own order of names
// (shorter first, then by UTF-16 unit, letters in upper case), the order the earlier reader
// (libgsf) gave too, so that what follows it, a copied file's layout, stays as it was.
std::u16string SortingKey(const std::string& name) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u16string key;
    key.reserve(name.size());
    const auto* text = reinterpret_cast<const unsigned char*>(name.c_str());
    while (*text != 0) {
        if (*text < 0x80) { // nearly every name of a message's file
            key.push_back(
                static_cast<char16_t>(*text >= 'a' && *text <= 'z' ? *text - 'a' + 'A' : *text));
            ++text;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text);
        bool valid = false;
        char32_t c = DecodeUtf8(text, length, valid);
        text += length;
        if (!valid) {
            c = 0xFFFD;
        }
        if (c >= 'a' && c <= 'z') {
            c = c - 'a' + 'A';
        } else if (c >= 0x80 && unicode != static_cast<locale_t>(0)) {
            c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        }
        if (c >= 0x10000) {
            key.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(c));
        }
    }
    return key;
}

bool ListedBefore(const std::u16string& a, const std::u16string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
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
        std::vector<std::pair<std::u16string, std::uint32_t>> keyed;
        keyed.reserve(list.size());
        for (std::uint32_t child : list) {
            keyed.emplace_back(SortingKey(entries[child].name), child);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return ListedBefore(a.first, b.first);
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            list[i] = keyed[i].second;
        }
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

struct CompoundWriter::Impl {
    GsfPtr<GsfOutput> sink;
    // The open storages from the root down, then the open stream if any.
    std::vector<GsfPtr<GsfOutfile>> storages;
    GsfPtr<GsfOutput> stream;
    bool failed = false;
};

CompoundWriter::CompoundWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CompoundWriter::~CompoundWriter() {
    if (impl_ && !impl_->storages.empty()) {
        // Abandoned half-way: close what is open so that libgsf lets go of the file.
        Close();
    }
}

std::unique_ptr<CompoundWriter> CompoundWriter::Create(const std::string& nativePath,
                                                       unsigned sectorSize, std::string* error) {
    InitGsf();
    if (sectorSize != 512 && sectorSize != 4096) {
        if (error != nullptr) {
            *error = "sector size must be 512 or 4096";
        }
        return nullptr;
    }
    // Written in place: every caller writes to a temporary file of the durable replacement,
    // so libgsf's own temporary file and rename would only be a second copy of that.
    std::FILE* file = std::fopen(nativePath.c_str(), "wbe");
    if (file == nullptr) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return nullptr;
    }
    GsfPtr<GsfOutput> sink(gsf_output_stdio_new_FILE(nativePath.c_str(), file, FALSE));
    if (!sink) {
        std::fclose(file);
        if (error != nullptr) {
            *error = "cannot write the file";
        }
        return nullptr;
    }
    GsfPtr<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), sectorSize, 64));
    if (!root) {
        if (error != nullptr) {
            *error = "cannot start a compound file";
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->storages.push_back(std::move(root));
    return std::make_unique<CompoundWriter>(std::move(impl));
}

bool CompoundWriter::SetClassId(const ClassId& classId) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    GsfOutfile* storage = impl_->storages.back().get();
    return GSF_IS_OUTFILE_MSOLE(storage) &&
           gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage), classId.data());
}

bool CompoundWriter::BeginStorage(const std::string& name) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    GsfOutput* child = gsf_outfile_new_child(impl_->storages.back().get(), name.c_str(), TRUE);
    if (child == nullptr) {
        impl_->failed = true;
        return false;
    }
    impl_->storages.emplace_back(GSF_OUTFILE(child));
    return true;
}

bool CompoundWriter::EndStorage() {
    if (impl_->storages.size() < 2 || impl_->stream) {
        return false;
    }
    GsfOutput* storage = GSF_OUTPUT(impl_->storages.back().get());
    const bool closed = gsf_output_close(storage);
    impl_->storages.pop_back();
    impl_->failed |= !closed;
    return closed;
}

bool CompoundWriter::BeginStream(const std::string& name) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    GsfOutput* child = gsf_outfile_new_child(impl_->storages.back().get(), name.c_str(), FALSE);
    if (child == nullptr) {
        impl_->failed = true;
        return false;
    }
    impl_->stream.reset(child);
    return true;
}

bool CompoundWriter::Write(const void* data, std::size_t count) {
    if (!impl_->stream) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const bool written =
        gsf_output_write(impl_->stream.get(), count, static_cast<const guint8*>(data));
    impl_->failed |= !written;
    return written;
}

bool CompoundWriter::EndStream() {
    if (!impl_->stream) {
        return false;
    }
    const bool closed = gsf_output_close(impl_->stream.get());
    impl_->stream.reset();
    impl_->failed |= !closed;
    return closed;
}

bool CompoundWriter::Close() {
    if (impl_->stream) {
        EndStream();
    }
    while (impl_->storages.size() > 1) {
        EndStorage();
    }
    bool closed = false;
    if (!impl_->storages.empty()) {
        closed = gsf_output_close(GSF_OUTPUT(impl_->storages.back().get()));
        impl_->storages.clear();
    }
    if (impl_->sink) {
        if (!gsf_output_is_closed(impl_->sink.get())) {
            closed &= gsf_output_close(impl_->sink.get());
        }
        impl_->sink.reset();
    }
    return closed && !impl_->failed;
}

} // namespace embedded
