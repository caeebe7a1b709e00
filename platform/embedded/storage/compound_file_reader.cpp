// Reading compound files: one open file answers with few preads. The allocation tables and the
// directory are read once, a stream's sectors that lie one after another are read in one call,
// and the small reads of the mini stream and the tables go through one window of the file.
#include "platform/embedded/storage/compound_file.h"

#include "platform/embedded/storage/compound_file_format.h"
#include "platform/embedded/storage/compound_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace embedded {
namespace {

// Reads up to this size go through the window; larger ones go straight to the caller's buffer.
constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kDirectReadFrom = kWindowSize / 4;
// How much of a file is read ahead when it opens: all of nearly every message, and a bounded
// part of a huge one, whose page cache would otherwise crowd out everything else.
constexpr std::uint64_t kReadAhead = 64ull << 20;

// Checks the header against the file's size before anything is allocated from it, so that
// counts and sector numbers that no file of this size can have are refused up front.
bool PlausibleHeader(const unsigned char* header, std::uint64_t fileSize, std::string& why) {
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) {
        why = "not a compound file";
        return false;
    }
    const unsigned major = Le16(header + kHeaderMajorVersion);
    const unsigned sectorShift = Le16(header + kHeaderSectorShift);
    const unsigned miniShift = Le16(header + kHeaderMiniSectorShift);
    if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12)) ||
        miniShift != kMiniShift) {
        why = "unknown compound file version or sector size";
        return false;
    }
    const std::uint64_t sectorSize = std::uint64_t{1} << sectorShift;
    const std::uint64_t sectors =
        fileSize > sectorSize ? (fileSize - sectorSize + sectorSize - 1) / sectorSize : 0;
    const std::uint32_t fatSectors = Le32(header + kHeaderFatSectors);
    const std::uint32_t directoryStart = Le32(header + kHeaderDirectoryStart);
    const std::uint32_t miniFatStart = Le32(header + kHeaderMiniFatStart);
    const std::uint32_t miniFatSectors = Le32(header + kHeaderMiniFatSectors);
    const std::uint32_t difatStart = Le32(header + kHeaderDifatStart);
    const std::uint32_t difatSectors = Le32(header + kHeaderDifatSectors);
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

// One open compound file: its tables and directory, shared by every storage and stream read
// from the same opening.
struct CompoundImage {
    int fd = -1;
    std::uint64_t fileSize = 0;
    unsigned shift = 9;
    std::uint32_t miniCutoff = kMiniStreamCutoff;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> miniFat;
    std::vector<DirectoryEntry> entries;
    // The children of each storage entry; empty for the rest.
    std::vector<std::vector<std::uint32_t>> children;
    // The children of a storage with many, by name and then by place in `children`: made when
    // a child of it is first looked for by name.
    std::vector<std::vector<std::pair<std::string_view, std::uint32_t>>> childrenByName;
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

    // The first child called `name` in the list of `storage`'s children. Called with the mutex
    // held.
    std::optional<std::uint32_t> ChildNamed(std::uint32_t storage, std::string_view name) {
        const std::vector<std::uint32_t>& list = children[storage];
        std::vector<std::pair<std::string_view, std::uint32_t>>& index = childrenByName[storage];
        if (index.empty()) {
            index.reserve(list.size());
            for (std::uint32_t at = 0; at < list.size(); ++at) {
                index.emplace_back(entries[list[at]].name, at);
            }
            std::sort(index.begin(), index.end());
        }
        auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(name, 0u));
        if (found == index.end() || found->first != name) {
            return std::nullopt;
        }
        return list[found->second];
    }

    bool Load(std::string& why);
    void CollectChildren();
};

bool CompoundImage::Load(std::string& why) {
    unsigned char header[kHeaderSize];
    if (fileSize < sizeof header || !ReadDirect(0, header, sizeof header)) {
        why = "not a compound file";
        return false;
    }
    if (!PlausibleHeader(header, fileSize, why)) {
        return false;
    }
    shift = Le16(header + kHeaderSectorShift);
    const std::uint32_t sectorSize = SectorSize();
    const std::uint32_t perSector = sectorSize / 4;
    miniCutoff = Le32(header + kHeaderMiniCutoff);
    const std::uint32_t fatSectors = Le32(header + kHeaderFatSectors);
    const std::uint32_t directoryStart = Le32(header + kHeaderDirectoryStart);
    const std::uint32_t miniFatStart = Le32(header + kHeaderMiniFatStart);
    std::uint32_t difatSector = Le32(header + kHeaderDifatStart);
    std::uint32_t difatLeft = Le32(header + kHeaderDifatSectors);

    // The sectors of the allocation table: the first in the header, the rest in a chain of
    // index sectors.
    std::vector<std::uint32_t> fatSectorList;
    fatSectorList.reserve(fatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries && fatSectorList.size() < fatSectors; ++i) {
        fatSectorList.push_back(Le32(header + kHeaderDifat + 4 * i));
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
        // libgsf gives a file of 4096-byte sectors more table sectors than it needs and does
        // not write them: one wholly past the end holds no chain.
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
            entry.type = raw[kEntryType];
            if (entry.type != kTypeStorage && entry.type != kTypeStream &&
                entry.type != kTypeRoot) {
                continue;
            }
            entry.name = CompoundEntryName(raw);
            entry.left = Le32(raw + kEntryLeft);
            entry.right = Le32(raw + kEntryRight);
            entry.child = Le32(raw + kEntryChild);
            std::memcpy(entry.classId.data(), raw + kEntryClassId, entry.classId.size());
            entry.start = Le32(raw + kEntryStart);
            entry.size = shift == 9 ? Le32(raw + kEntrySizeLow)
                                    : Le32(raw + kEntrySizeLow) |
                                          (std::uint64_t{Le32(raw + kEntrySizeHigh)} << 32);
        }
    }
    if (!entries[0].IsStorage()) {
        why = "Problems reading directory";
        return false;
    }

    if (Le32(header + kHeaderMiniFatSectors) > 0) {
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
    childrenByName.assign(entries.size(), {});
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
        // Of equal names the one met last in the tree comes first, as libgsf lists them.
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

bool CompoundStreamReader::NativeRunAt(std::uint64_t offset, int& descriptor,
                                       std::uint64_t& fileOffset, std::uint64_t& length) {
    const std::uint64_t size = Size();
    CompoundImage& image = *impl_->image;
    if (offset >= size || image.IsMini(impl_->entry) || image.fd < 0) {
        return false;
    }
    const std::vector<std::uint32_t>& chain = *impl_->chain;
    const std::uint64_t sectorSize = std::uint64_t{1} << image.shift;
    std::size_t index = static_cast<std::size_t>(offset >> image.shift);
    if (index >= chain.size()) {
        return false;
    }
    const std::uint64_t within = offset & (sectorSize - 1);
    std::size_t last = index;
    while (last + 1 < chain.size() && chain[last + 1] == chain[last] + 1) {
        ++last;
    }
    const std::uint64_t start = image.SectorOffset(chain[index]) + within;
    const std::uint64_t end = image.SectorOffset(chain[last]) + sectorSize;
    length = std::min<std::uint64_t>(end - start, size - offset);
    // A file cut short holds no run past its end: those bytes are read, and fail, as ever.
    if (start >= image.fileSize || length > image.fileSize - start) {
        return false;
    }
    descriptor = image.fd;
    fileOffset = start;
    return true;
}

struct CompoundStorageReader::Impl {
    std::shared_ptr<CompoundImage> image;
    std::uint32_t entry;

    // The child called `name` (the first of that name, as the list has them). A storage of a
    // few children is searched in turn; one of many, as a message's, through its index.
    std::optional<std::uint32_t> Child(std::string_view name) const {
        constexpr std::size_t kSearchedInTurn = 8;
        const std::vector<std::uint32_t>& list = image->children[entry];
        if (list.size() <= kSearchedInTurn) {
            for (std::uint32_t child : list) {
                if (image->entries[child].name == name) {
                    return child;
                }
            }
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(image->mutex);
        return image->ChildNamed(entry, name);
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
        // The reads that follow jump between the directory, the tables and the streams: from a
        // cold cache each would wait for the disk in turn. The file's start is asked for at
        // once, so that the disk reads it ahead in large pieces.
        ::posix_fadvise(image->fd, 0, static_cast<off_t>(std::min(image->fileSize, kReadAhead)),
                        POSIX_FADV_WILLNEED);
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
    entries.reserve(impl_->image->children[impl_->entry].size());
    ForEachEntry([&](const std::string& name, bool isStorage, std::uint64_t size) {
        entries.push_back({name, isStorage, size});
    });
    return entries;
}

void CompoundStorageReader::ForEachEntry(
    const std::function<void(const std::string& name, bool isStorage, std::uint64_t size)>& take)
    const {
    const CompoundImage& image = *impl_->image;
    for (std::uint32_t child : image.children[impl_->entry]) {
        const DirectoryEntry& entry = image.entries[child];
        if (entry.IsStorage()) {
            take(entry.name, true, 0); // a storage holds no bytes of its own
        } else if (impl_->StreamChain(child) != nullptr) {
            take(entry.name, false, entry.size);
        }
    }
}

std::size_t CompoundStorageReader::ChildCount() const {
    return impl_->image->children[impl_->entry].size();
}

std::unique_ptr<CompoundStorageReader>
CompoundStorageReader::OpenStorage(std::string_view name) const {
    const std::optional<std::uint32_t> child = impl_->Child(name);
    if (!child || !impl_->image->entries[*child].IsStorage()) {
        return nullptr;
    }
    return std::make_unique<CompoundStorageReader>(
        std::make_unique<Impl>(Impl{impl_->image, *child}));
}

std::unique_ptr<CompoundStreamReader>
CompoundStorageReader::OpenStream(std::string_view name) const {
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

unsigned CompoundStorageReader::SectorSize() const {
    return impl_->image->SectorSize();
}

} // namespace embedded
