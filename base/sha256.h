// SHA-256 of bytes handed over piece by piece: a saved file's fingerprint, taken while the file is
// written or read, so that no file is ever held whole to be measured.
#pragma once

#include "platform/win_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<BYTE, 32>;

class Sha256 {
  public:
    Sha256();
    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object then starts again from nothing.
    Sha256Digest Finish();

    // Whether this processor has SHA instructions of its own; the blocks go through them then,
    // unless a test turns them off to check that the portable rounds give the same digests.
    static bool ProcessorHasShaInstructions();
    static void AllowShaInstructions(bool allowed);

  private:
    void Blocks(const BYTE* blocks, std::size_t count);

    std::array<std::uint32_t, 8> state{};
    std::array<BYTE, 64> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t total = 0;
};

Sha256Digest Sha256Of(const void* data, std::size_t size);
