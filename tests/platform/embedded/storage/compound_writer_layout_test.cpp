// The platform's compound-file writer lays files out exactly as libgsf did: the same tree
// written through both must give the same bytes, so that messages and documents rewritten now
// equal those rewritten before.
#include "platform/embedded/storage/compound_file.h"
#include "tests/platform/embedded/storage/gsf_compound_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using embedded::ClassId;

struct Node {
    std::string name;
    bool storage = false;
    std::uint64_t size = 0;     // a stream's
    std::uint8_t classSeed = 0; // a storage's class id, none when 0
    std::vector<Node> children;
};

Node Stream(std::string name, std::uint64_t size) {
    return Node{std::move(name), false, size, 0, {}};
}

Node Storage(std::string name, std::vector<Node> children, std::uint8_t classSeed = 0) {
    return Node{std::move(name), true, 0, classSeed, std::move(children)};
}

// Writes the tree's children in their order; a stream's bytes go in pieces of changing size,
// so that the cutoff of small streams falls inside a write as well as between writes.
template <typename Writer> bool WriteChildren(Writer& writer, const Node& node) {
    if (node.classSeed != 0) {
        ClassId id{};
        for (std::size_t i = 0; i < id.size(); ++i) {
            id[i] = static_cast<std::uint8_t>(node.classSeed + i);
        }
        if (!writer.SetClassId(id)) {
            return false;
        }
    }
    for (const Node& child : node.children) {
        if (child.storage) {
            if (!writer.BeginStorage(child.name) || !WriteChildren(writer, child) ||
                !writer.EndStorage()) {
                return false;
            }
            continue;
        }
        if (!writer.BeginStream(child.name)) {
            return false;
        }
        std::string piece;
        std::uint64_t done = 0;
        for (std::size_t step = 1; done < child.size; step = step * 7 % 5003 + 1) {
            piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(step, child.size - done)),
                         static_cast<char>('a' + (done + child.name.size()) % 26));
            if (!writer.Write(piece.data(), piece.size())) {
                return false;
            }
            done += piece.size();
        }
        if (!writer.EndStream()) {
            return false;
        }
    }
    return true;
}

template <typename Writer>
std::string Written(const std::string& path, const Node& root, unsigned sectorSize) {
    auto writer = Writer::Create(path, sectorSize);
    if (!writer || !WriteChildren(*writer, root) || !writer->Close()) {
        return "<failed>";
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// Sector numbers listed in the header as allocation-table sectors that lie past the file's
// end. libgsf sized the table of a file with 4096-byte sectors as if a table sector held 128
// entries, not 1024, and listed sectors it never wrote; a reader that trusts the header
// reads past the end. The platform's writer lists only the sectors it writes, so libgsf's
// file is compared without them.
std::vector<std::uint32_t> PhantomTableSectors(const std::string& file, unsigned sectorSize) {
    std::vector<std::uint32_t> phantom;
    const std::uint64_t sectors = (file.size() - sectorSize) / sectorSize;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(Le32(file, 44), 109); ++i) {
        if (Le32(file, 76 + 4 * i) >= sectors) {
            phantom.push_back(Le32(file, 76 + 4 * i));
        }
    }
    return phantom;
}

std::string WithoutPhantomTableSectors(std::string file, unsigned sectorSize) {
    const std::vector<std::uint32_t> phantom = PhantomTableSectors(file, sectorSize);
    const std::uint32_t listed = Le32(file, 44);
    const auto kept = static_cast<std::uint32_t>(listed - phantom.size());
    PutLe32(file, 44, kept);
    for (std::uint32_t i = kept; i < listed; ++i) {
        PutLe32(file, 76 + 4 * i, 0xFFFFFFFF);
    }
    for (std::uint32_t sector : phantom) {
        const std::uint64_t entry = sector; // in the first table sector, at these sizes
        PutLe32(file, sectorSize + Le32(file, 76) * std::size_t{sectorSize} + 4 * entry,
                0xFFFFFFFF);
    }
    return file;
}

void ExpectSameBytes(const Node& root, unsigned sectorSize, const std::string& folder) {
    const std::string ours =
        Written<embedded::CompoundWriter>(folder + "/ours.bin", root, sectorSize);
    EXPECT_TRUE(PhantomTableSectors(ours, sectorSize).empty());
    const std::string theirs = WithoutPhantomTableSectors(
        Written<embedded::testing::GsfCompoundWriter>(folder + "/gsf.bin", root, sectorSize),
        sectorSize);
    ASSERT_EQ(ours.size(), theirs.size());
    const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin());
    EXPECT_TRUE(differ.first == ours.end())
        << "first difference at byte " << (differ.first - ours.begin());
}

struct Shape {
    const char* name;
    Node root;
};

std::vector<Shape> Shapes() {
    std::vector<Node> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back(Stream("__substg1.0_" + std::to_string(3000 + i * 7) + "001F", i % 90));
    }
    return {
        {"no children", Storage("", {})},
        {"one empty stream", Storage("", {Stream("a", 0)})},
        {"small streams about the mini sector size",
         Storage("", {Stream("one", 1), Stream("sixty-three", 63), Stream("sixty-four", 64),
                      Stream("sixty-five", 65), Stream("just small", 4095)})},
        {"streams about the cutoff", Storage("", {Stream("at", 4096), Stream("past", 4097),
                                                  Stream("small", 10), Stream("big", 70000)})},
        {"nested storages with class ids",
         Storage("",
                 {Stream("__properties_version1.0", 32),
                  Storage("__attach_version1.0_#00000000",
                          {Stream("__substg1.0_37010102", 5000),
                           Storage("__substg1.0_3701000D", {Stream("__properties_version1.0", 24)},
                                   0x40)}),
                  Storage("__nameid_version1.0", {Stream("__substg1.0_00020102", 0)})},
                 0x0B)},
        {"names of mixed case and beyond ASCII",
         Storage("", {Stream("beta", 3), Stream("Alpha", 3), Stream("ALPHA", 3),
                      Stream("\xC3\xA9t\xC3\xA9", 3), Stream("\xE2\x82\xAC", 3), Stream("z", 3)})},
        {"many children of one storage", Storage("", many)},
        {"allocation table beyond the header's room",
         Storage("", {Stream("huge", 8u << 20), Stream("after", 100)})},
    };
}

class CompoundWriterLayoutTest : public ::testing::TestWithParam<unsigned> {
  protected:
    testing_support::TempFolder temp;
};

TEST_P(CompoundWriterLayoutTest, WritesTheBytesLibgsfWrote) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        ExpectSameBytes(shape.root, GetParam(), temp.path());
    }
}

// Trees of random shape: storages inside storages, streams of every size class.
TEST_P(CompoundWriterLayoutTest, RandomTreesGiveTheSameBytes) {
    std::mt19937 random(20261213);
    std::function<Node(int)> grow = [&](int depth) {
        Node node = Storage("", {}, static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()));
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const std::string name = "n" + std::to_string(random() % 1000);
            if (depth < 3 && random() % 4 == 0) {
                Node child = grow(depth + 1);
                child.name = name;
                node.children.push_back(std::move(child));
            } else {
                const std::uint64_t sizes[] = {0, random() % 64, random() % 4096, 4096,
                                               4096 + random() % 20000};
                node.children.push_back(Stream(name, sizes[random() % 5]));
            }
        }
        return node;
    };
    for (int tree = 0; tree < 40; ++tree) {
        SCOPED_TRACE("tree " + std::to_string(tree));
        ExpectSameBytes(grow(0), GetParam(), temp.path());
    }
}

// libgsf wrote a longer name over the entry's other fields; the platform's writer refuses it.
TEST_P(CompoundWriterLayoutTest, RefusesNamesAnEntryCannotHold) {
    auto writer = embedded::CompoundWriter::Create(temp.path() + "/names.bin", GetParam());
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->BeginStream(std::string(32, 'x')));
    EXPECT_FALSE(writer->BeginStorage(""));
    EXPECT_FALSE(writer->BeginStorage(std::string(16, 'x') + std::string(16, '\xE9')));
    ASSERT_TRUE(writer->BeginStream(std::string(31, 'x')));
    ASSERT_TRUE(writer->EndStream());
    EXPECT_TRUE(writer->Close());
    auto read = embedded::CompoundStorageReader::OpenFile(temp.path() + "/names.bin");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Entries().size(), 1u);
    EXPECT_EQ(read->Entries()[0].name, std::string(31, 'x'));
}

// Files that libgsf wrote with 4096-byte sectors list table sectors past their end; the
// platform reads them all the same, as they were written before.
TEST(CompoundWriterLayout, FilesLibgsfWroteWithTableSectorsPastTheirEndRead) {
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "/old.msg";
    const std::string big(700000, 'q');
    {
        auto writer = embedded::testing::GsfCompoundWriter::Create(path, 4096);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->BeginStream("big") && writer->Write(big.data(), big.size()) &&
                    writer->EndStream());
        ASSERT_TRUE(writer->BeginStream("small") && writer->Write("abc", 3) && writer->EndStream());
        ASSERT_TRUE(writer->Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(PhantomTableSectors(file, 4096).empty()); // what this test is about

    std::string why;
    auto root = embedded::CompoundStorageReader::OpenFile(path, &why);
    ASSERT_TRUE(root) << why;
    auto stream = root->OpenStream("big");
    ASSERT_TRUE(stream);
    std::string back(stream->Size(), '\0');
    ASSERT_TRUE(stream->ReadAt(0, back.data(), back.size()));
    EXPECT_EQ(back, big);
    EXPECT_EQ(root->Entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, CompoundWriterLayoutTest, ::testing::Values(512u, 4096u));

} // namespace
