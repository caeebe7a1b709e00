// The compound file's layout as both its reader and its writer know it: the special sector
// numbers, where the header's and a directory entry's fields lie, the entry types, the mini
// sectors, little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace embedded {

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kHeaderDifatEntries = 109;
inline constexpr std::size_t kEntrySize = 128;
inline constexpr std::uint8_t kTypeStorage = 1;
inline constexpr std::uint8_t kTypeStream = 2;
inline constexpr std::uint8_t kTypeRoot = 5;
inline constexpr unsigned kMiniShift = 6;
// A stream shorter than this lives in the mini stream.
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;

inline constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The header's fields, by their offset; the header takes 512 bytes whatever the sector size.
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kHeaderMinorVersion = 0x18;
inline constexpr std::size_t kHeaderMajorVersion = 0x1A;
inline constexpr std::size_t kHeaderByteOrder = 0x1C;
inline constexpr std::size_t kHeaderSectorShift = 0x1E;
inline constexpr std::size_t kHeaderMiniSectorShift = 0x20;
inline constexpr std::size_t kHeaderDirectorySectors = 0x28;
inline constexpr std::size_t kHeaderFatSectors = 0x2C;
inline constexpr std::size_t kHeaderDirectoryStart = 0x30;
inline constexpr std::size_t kHeaderMiniCutoff = 0x38;
inline constexpr std::size_t kHeaderMiniFatStart = 0x3C;
inline constexpr std::size_t kHeaderMiniFatSectors = 0x40;
inline constexpr std::size_t kHeaderDifatStart = 0x44;
inline constexpr std::size_t kHeaderDifatSectors = 0x48;
inline constexpr std::size_t kHeaderDifat = 0x4C;

// A directory entry's fields, by their offset in the entry.
inline constexpr std::size_t kEntryName = 0x00;
inline constexpr std::size_t kEntryNameBytes = 64; // 32 UTF-16 units, the terminator's included
inline constexpr std::size_t kEntryNameLength = 0x40;
inline constexpr std::size_t kEntryType = 0x42;
inline constexpr std::size_t kEntryColor = 0x43;
inline constexpr std::size_t kEntryLeft = 0x44;
inline constexpr std::size_t kEntryRight = 0x48;
inline constexpr std::size_t kEntryChild = 0x4C;
inline constexpr std::size_t kEntryClassId = 0x50;
inline constexpr std::size_t kEntryStart = 0x74;
inline constexpr std::size_t kEntrySizeLow = 0x78;
inline constexpr std::size_t kEntrySizeHigh = 0x7C;

inline std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline unsigned Le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

inline void PutLe16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLe32(unsigned char* at, std::uint32_t value) {
    PutLe16(at, value & 0xFFFF);
    PutLe16(at + 2, value >> 16);
}

} // namespace embedded
