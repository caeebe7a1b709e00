// The digest as the standard (FIPS 180-4) defines it, block by block: the bytes that do not fill a
// block wait in `pending` for the next piece.
#include "base/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// 64-bit x86 only: the 32-bit module keeps the portable rounds, since its system aligns stacks to
// four bytes only, which vector code that spills its registers does not stand.
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for 64-bit x86. It gates the detection and the instruction path below, so other
// builds always take PortableBlock.
#define FILVEX_SHA_INSTRUCTIONS 1
#endif

namespace {

// One constant per round: PortableBlock adds kRound[i] in round i, and the instruction path loads
// them four at a time from 4 * group.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state every new hash starts from, and the state Finish resets to.
constexpr std::array<std::uint32_t, 8> kStart = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t Rotate(std::uint32_t x, int n) {
    // Right rotation. Every n used here lies between 2 and 25, so neither shift is ever by 32.
    return (x >> n) | (x << (32 - n));
}

void PortableBlock(std::array<std::uint32_t, 8>& state, const BYTE* p) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
               (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = state;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
        const std::uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // Each round moves every working value down one place, except two. The first becomes t1 +
        // s0 + majority, and the fifth becomes the old fourth plus t1.
        v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) {
        // The block's result is added into the state, and that sum is what carries one block on to
        // the next.
        state[i] += v[i];
    }
}

#ifdef FILVEX_SHA_INSTRUCTIONS

bool DetectShaInstructions() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Leaf 7 tells of the SHA extensions (EBX bit 29); leaf 1 of SSSE3 and SSE4.1 (ECX bits 9
    // and 19), which the shuffles below need too.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & (1u << 29)) == 0) {
        return false;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
}

// The same rounds through the processor's instructions, four at a time. They keep the state as
// two vectors, ABEF and CDGH (A in the highest lane); each instruction does two rounds and
// leaves the new ABEF, the old ABEF being the new CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void
ShaInstructionBlocks(std::array<std::uint32_t, 8>& state, const BYTE* p, std::size_t count) {
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // These shuffles rearrange the state from its array order into the ABEF and CDGH vectors the
    // instructions take; the shuffles after the loop undo it.
    const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
    for (; count > 0; --count, p += 64) {
        // Kept so they can be added back after the block's rounds, as PortableBlock adds v into
        // state.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        // Sixteen groups of four rounds make the 64. words holds the last sixteen message words as
        // a ring of four vectors, and group % 4 is the slot to refill.
        for (int group = 0; group < 16; ++group) {
            __m128i& w = words[group % 4];
            if (group < 4) {
                w = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * group)), bigEndian);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], for four t at once.
                const __m128i& last = words[(group + 3) % 4];
                const __m128i& beforeLast = words[(group + 2) % 4];
                __m128i next = _mm_sha256msg1_epu32(w, words[(group + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(last, beforeLast, 4));
                w = _mm_sha256msg2_epu32(next, last);
            }
            __m128i sum = _mm_add_epi32(
                w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
            // Each rnds2 takes the two sums in its low lanes; this moves the upper two down for
            // the second pair of the group's four rounds.
            sum = _mm_shuffle_epi32(sum, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

bool HasShaInstructions() {
#ifdef FILVEX_SHA_INSTRUCTIONS
    // The processor is asked only once, since a function-local static is initialised once even
    // with several threads.
    static const bool has = DetectShaInstructions();
    return has;
#else
    return false;
#endif
}

// AllowShaInstructions clears this to force the portable rounds. Both paths keep the state in the
// same array order, so the choice may change between calls within one hash.
std::atomic<bool> shaInstructionsAllowed{true};

} // namespace

Sha256::Sha256() : state(kStart) {}

bool Sha256::ProcessorHasShaInstructions() {
    return HasShaInstructions();
}

void Sha256::AllowShaInstructions(bool allowed) {
    shaInstructionsAllowed.store(allowed);
}

void Sha256::Blocks(const BYTE* blocks, std::size_t count) {
#ifdef FILVEX_SHA_INSTRUCTIONS
    if (HasShaInstructions() && shaInstructionsAllowed.load(std::memory_order_relaxed)) {
        ShaInstructionBlocks(state, blocks, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        PortableBlock(state, blocks + 64 * i);
    }
}

void Sha256::Add(const void* data, std::size_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    total += size;
    while (size > 0) {
        // When nothing waits and a whole block (64 bytes) or more is given, the whole blocks are
        // hashed straight from the input. With 150 bytes and nothing pending, 128 go through at
        // once and 22 wait.
        if (pendingSize == 0 && size >= pending.size()) {
            const std::size_t whole = size / pending.size();
            Blocks(bytes, whole);
            bytes += whole * pending.size();
            size -= whole * pending.size();
            continue;
        }
        // Otherwise bytes top up pending, and a full pending is hashed and emptied. With 50
        // pending, 30 new bytes fill it with 14, and the other 16 start the next pending block.
        const std::size_t take = std::min(size, pending.size() - pendingSize);
        std::memcpy(pending.data() + pendingSize, bytes, take);
        pendingSize += take;
        bytes += take;
        size -= take;
        if (pendingSize == pending.size()) {
            Blocks(pending.data(), 1);
            pendingSize = 0;
        }
    }
}

Sha256Digest Sha256::Finish() {
    // The length is taken before padding, since each Add below also raises total.
    const std::uint64_t bits = total * 8;
    const BYTE mark = 0x80;
    Add(&mark, 1);
    const BYTE zero = 0;
    // After the marker, zeros fill the block to 56 bytes, leaving 8 for the length. With 60
    // pending, the marker makes 61, three zeros fill and flush that block, and 56 more follow in a
    // new one.
    while (pendingSize != 56) {
        Add(&zero, 1);
    }
    BYTE length[8];
    // The bit length goes in highest byte first, and each state word comes out of the digest the
    // same way.
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<BYTE>(bits >> (8 * (7 - i)));
    }
    Add(length, sizeof(length));
    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<BYTE>(state[i] >> (8 * (3 - j)));
        }
    }
    *this = Sha256();
    return digest;
}

Sha256Digest Sha256Of(const void* data, std::size_t size) {
    Sha256 hash;
    hash.Add(data, size);
    return hash.Finish();
}
