#include "base/sha256.h"
#include "tests/support/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// hashlib.sha256(b"".join(hashlib.sha256(bytes((i * 7) % 256 for i in range(n))).digest()
//                        for n in range(300))).hexdigest()
const char kDigestOfPrefixDigests[] =
    "f65f14b090e805017546322e618401d41f0710c213e013a5131eb38bbe8f367f";

// Both ways of taking the blocks: the processor's SHA instructions where it has them, and the
// portable rounds that every other processor takes.
class Sha256WaysTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !Sha256::ProcessorHasShaInstructions()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
        Sha256::AllowShaInstructions(GetParam());
    }
    void TearDown() override { Sha256::AllowShaInstructions(true); }
};

INSTANTIATE_TEST_SUITE_P(Ways, Sha256WaysTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "ShaInstructions" : "PortableRounds";
                         });

TEST_P(Sha256WaysTest, GivesTheStandardsDigests) {
    struct Case {
        const char* name;
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"nothing", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing_support::HexOf(Sha256Of(c.input.data(), c.input.size())), c.digest);
    }
}

TEST_P(Sha256WaysTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        input += static_cast<char>(i * 7);
    }
    const Sha256Digest whole = Sha256Of(input.data(), input.size());
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u, 1000u}) {
        SCOPED_TRACE(piece);
        Sha256 hash;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            hash.Add(input.data() + at, std::min(piece, input.size() - at));
        }
        EXPECT_EQ(hash.Finish(), whole);
    }
    // Every length around the block's edges, against a digest known from elsewhere: the digests
    // of the first 0 to 299 bytes, one after another, hashed once more.
    Sha256 ofAll;
    for (std::size_t length = 0; length < 300; ++length) {
        const Sha256Digest digest = Sha256Of(input.data(), length);
        ofAll.Add(digest.data(), digest.size());
    }
    EXPECT_EQ(testing_support::HexOf(ofAll.Finish()), kDigestOfPrefixDigests);
}

TEST(Sha256Test, FinishStartsAgainFromNothing) {
    Sha256 hash;
    hash.Add("abc", 3);
    (void)hash.Finish();
    EXPECT_EQ(hash.Finish(), Sha256Of("", 0));
}

} // namespace
