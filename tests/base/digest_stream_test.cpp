/*
 * Tests the stream from NewDigestStream: it passes writes on to a target stream and counts and
 * SHA-256-hashes what the target took, and FinishDigest returns the size and hash. Collecting
 * stands in as the target. It keeps bytes up to a limit and answers a short write with
 * STG_E_MEDIUMFULL, which shows that only bytes the target accepted are measured. The last test
 * shows the stream refuses reads and seeks.
 */
#include "base/digest_stream.h"
#include "platform/com_ptr.h"
#include "platform/embedded/com/stream_base.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stream that keeps what it is given, and takes at most `room` bytes in all.
class Collecting final : public embedded::StreamBase {
  public:
    explicit Collecting(std::size_t room) : room(room) {}
    std::string bytes;

  protected:
    HRESULT ReadBytes(void*, ULONG, ULONG& done) override {
        done = 0;
        return S_OK;
    }
    HRESULT WriteBytes(const void* pv, ULONG cb, ULONG& done) override {
        // bytes never grows past room, so the subtraction cannot wrap. With room 4 and "abcdef",
        // done is min(6, 4) = 4.
        done = static_cast<ULONG>(std::min<std::size_t>(cb, room - bytes.size()));
        bytes.append(static_cast<const char*>(pv), done);
        return done == cb ? S_OK : STG_E_MEDIUMFULL;
    }
    bool Writable() const override { return true; }
    std::uint64_t Position() const override { return bytes.size(); }
    void MoveTo(std::uint64_t) override {}
    HRESULT SizeOf(std::uint64_t& size) const override {
        size = bytes.size();
        return S_OK;
    }
    HRESULT Resize(std::uint64_t) override { return S_OK; }

  private:
    std::size_t room;
};

TEST(DigestStreamTest, WhatPassesThroughIsWrittenOnAndMeasured) {
    ComPtr<Collecting> target(new Collecting(1000));
    ComPtr<IStream> digest(NewDigestStream(target.Get()));
    ULONG written = 0;
    ASSERT_EQ(digest->Write("ab", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    // A null count pointer is accepted, as IStream::Write allows.
    ASSERT_EQ(digest->Write("c", 1, nullptr), S_OK);
    const FileDigest result = FinishDigest(digest.Get());
    EXPECT_EQ(target->bytes, "abc");
    EXPECT_EQ(result.size, 3u);
    EXPECT_EQ(result.sha256, Sha256Of("abc", 3));
}

TEST(DigestStreamTest, OnlyTheBytesTheTargetTookCount) {
    ComPtr<Collecting> target(new Collecting(4));
    ComPtr<IStream> digest(NewDigestStream(target.Get()));
    ULONG written = 0;
    EXPECT_EQ(digest->Write("abcdef", 6, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 4u);
    const FileDigest result = FinishDigest(digest.Get());
    EXPECT_EQ(result.size, 4u);
    EXPECT_EQ(result.sha256, Sha256Of("abcd", 4));
}

TEST(DigestStreamTest, ItIsWrittenFrontToBackOnly) {
    ComPtr<Collecting> target(new Collecting(4));
    ComPtr<IStream> digest(NewDigestStream(target.Get()));
    char buffer[4];
    // Starts at 7 so the check shows that a refused read sets the count to 0.
    ULONG read = 7;
    EXPECT_TRUE(FAILED(digest->Read(buffer, sizeof buffer, &read)));
    EXPECT_EQ(read, 0u);
    // Even a seek to position 0, where the empty stream already is, fails.
    EXPECT_TRUE(FAILED(digest->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)));
}

} // namespace
