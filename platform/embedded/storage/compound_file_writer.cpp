// Writing compound files, laid out as libgsf lays them out so that a file is the same byte for
// byte whichever of the two wrote it (a test compares them). A stream's bytes stay in memory
// until it reaches the mini-stream cutoff, then go to the file as they come; the small streams
// go into the mini stream when the root closes, followed by the mini stream's table, the
// directory and the allocation tables. Each storage's children form one chain of right
// siblings in the order of their names, every entry black.
#include "platform/embedded/storage/compound_file.h"

#include "platform/embedded/storage/compound_file_format.h"
#include "platform/embedded/storage/compound_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace embedded {
namespace {

constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::size_t kMiniSectorSize = std::size_t{1} << kMiniShift;
constexpr std::size_t kMostNameUnits = 31;

struct WrittenEntry {
    std::string name;
    // The name as the directory holds it: at most 31 units, kept in the entry itself.
    std::array<char16_t, kMostNameUnits> units{};
    std::uint8_t unitCount = 0;
    std::uint8_t type = kTypeStream;
    ClassId classId{};
    std::vector<std::uint32_t> children; // in the order they were begun
    std::uint64_t size = 0;
    std::uint32_t start = kEndOfChain;
    bool big = false;
    std::string smallData; // a small stream's bytes, until the mini stream is written
};

void PutLe32s(std::string& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.append(bytes, 4);
}

// The units of `name` as the directory holds them (CompoundNameUnits) into `units`, and their
// count; nothing for a name of no units or of more than 31. A name of ASCII without a NUL, as
// nearly every one is, is its own units.
std::optional<std::size_t> NameUnits(const std::string& name,
                                     std::array<char16_t, kMostNameUnits>& units) {
    const bool ascii =
        name.size() <= kMostNameUnits && std::all_of(name.begin(), name.end(), [](char c) {
            return c != '\0' && static_cast<unsigned char>(c) < 0x80;
        });
    if (ascii) {
        std::copy(name.begin(), name.end(), units.begin());
        return name.empty() ? std::nullopt : std::optional<std::size_t>(name.size());
    }
    const std::u16string converted = CompoundNameUnits(name);
    if (converted.empty() || converted.size() > kMostNameUnits) {
        return std::nullopt;
    }
    std::copy(converted.begin(), converted.end(), units.begin());
    return converted.size();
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
        std::array<char16_t, kMostNameUnits> units{};
        const std::optional<std::size_t> count = NameUnits(name, units);
        if (!count) {
            return std::nullopt;
        }
        const auto index = static_cast<std::uint32_t>(entries.size());
        WrittenEntry& entry = entries.emplace_back();
        entry.name = name;
        entry.units = units;
        entry.unitCount = static_cast<std::uint8_t>(*count);
        entry.type = type;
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

namespace {

// The file at `nativePath`, new or emptied, for writing. A file that is already empty (the
// temporary a replacement made for the writer) is not cut: the file system writes a file cut to
// nothing to the disk as soon as it is closed, to keep a replacement's old data safe, and the
// durability of what is written here is the replacement's to keep.
std::FILE* OpenEmpty(const std::string& nativePath) {
    int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(nativePath.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 &&
            (::fstat(fd, &status) != 0 || (status.st_size != 0 && ::ftruncate(fd, 0) != 0))) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace

std::unique_ptr<CompoundWriter> CompoundWriter::Create(const std::string& nativePath,
                                                       unsigned sectorSize, std::string* error) {
    if (sectorSize != 512 && sectorSize != 4096) {
        if (error != nullptr) {
            *error = "sector size must be 512 or 4096";
        }
        return nullptr;
    }
    // Written in place: every caller writes to a temporary file of the durable replacement.
    std::FILE* file = OpenEmpty(nativePath);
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
    root.unitCount = static_cast<std::uint8_t>(NameUnits(root.name, root.units).value_or(0));
    root.type = kTypeRoot;
    // Room for the entries of a message with a few attachments, so that they seldom move.
    impl->entries.reserve(128);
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
    if (!entry.big && entry.smallData.size() + count < kMiniStreamCutoff) {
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
    for (const WrittenEntry& entry : entries) {
        if (entry.type == kTypeStream && !entry.big) {
            miniBytes += (entry.size + kMiniSectorSize - 1) / kMiniSectorSize * kMiniSectorSize;
        }
    }
    // The mini stream goes to the file in one piece, padded to its last sector.
    std::string mini;
    mini.reserve(static_cast<std::size_t>((miniBytes + sectorSize - 1) / sectorSize * sectorSize));
    miniFat.reserve(static_cast<std::size_t>(miniBytes / kMiniSectorSize));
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
        mini.append(entry.smallData);
        mini.append(count * kMiniSectorSize - entry.size, '\0');
        std::string().swap(entry.smallData);
    }
    mini.append(mini.size() % sectorSize == 0 ? 0 : sectorSize - mini.size() % sectorSize, '\0');
    Put(mini.data(), mini.size());
    entries[0].start = Chain(miniBytes);
    entries[0].size = miniBytes;

    std::string table;
    table.reserve((miniFat.size() * 4 + sectorSize - 1) / sectorSize * sectorSize);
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
        for (std::size_t u = 0; u < entry.unitCount; ++u) {
            PutLe16(at + kEntryName + 2 * u, entry.units[u]);
        }
        PutLe16(at + kEntryNameLength, static_cast<std::uint32_t>((entry.unitCount + 1) * 2));
        at[kEntryType] = entry.type;
        at[kEntryColor] = 1; // black
        PutLe32(at + kEntryLeft, kNoEntry);
        PutLe32(at + kEntryRight, kNoEntry);
        PutLe32(at + kEntryChild, kNoEntry);
        if (entry.type != kTypeStream) {
            std::memcpy(at + kEntryClassId, entry.classId.data(), entry.classId.size());
        }
        PutLe32(at + kEntryStart, entry.type == kTypeStorage ? kEndOfChain : entry.start);
        PutLe32(at + kEntrySizeLow, static_cast<std::uint32_t>(entry.size));
        PutLe32(at + kEntrySizeHigh, static_cast<std::uint32_t>(entry.size >> 32));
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
        PutLe32(slots + i * kEntrySize + kEntryChild, sorted.front());
        for (std::size_t c = 0; c + 1 < sorted.size(); ++c) {
            PutLe32(slots + sorted[c] * kEntrySize + kEntryRight, sorted[c + 1]);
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

    unsigned char header[kHeaderSize] = {};
    std::memcpy(header, kSignature, sizeof kSignature);
    PutLe16(header + kHeaderMinorVersion, 0x3E);
    PutLe16(header + kHeaderMajorVersion, sectorSize == 4096 ? 4 : 3);
    PutLe16(header + kHeaderByteOrder, 0xFFFE);
    PutLe16(header + kHeaderSectorShift, sectorSize == 4096 ? 12 : 9);
    PutLe16(header + kHeaderMiniSectorShift, kMiniShift);
    // The count of directory sectors is known to version 4 only.
    PutLe32(header + kHeaderDirectorySectors,
            sectorSize == 4096 ? static_cast<std::uint32_t>(directory.size() / sectorSize) : 0);
    PutLe32(header + kHeaderFatSectors, fatSectors);
    PutLe32(header + kHeaderDirectoryStart, directoryStart);
    PutLe32(header + kHeaderMiniCutoff, kMiniStreamCutoff);
    PutLe32(header + kHeaderMiniFatStart, miniFatSectors == 0 ? kEndOfChain : miniFatStart);
    PutLe32(header + kHeaderMiniFatSectors, miniFatSectors);
    PutLe32(header + kHeaderDifatStart, difatSectors == 0 ? kEndOfChain : difatStart);
    PutLe32(header + kHeaderDifatSectors, difatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
        PutLe32(header + kHeaderDifat + 4 * i, i < fatSectors ? fatStart + i : kFreeSector);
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
