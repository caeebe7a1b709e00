#include "platform/embedded/storage/compound_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using embedded::ClassId;
using embedded::CompoundStorageReader;
using embedded::CompoundWriter;

std::string ReadWhole(const CompoundStorageReader& storage, const std::string& name) {
    auto stream = storage.OpenStream(name);
    if (!stream) {
        return "<missing>";
    }
    std::string bytes(stream->Size(), '\0');
    if (!stream->ReadAt(0, bytes.data(), bytes.size())) {
        return "<unreadable>";
    }
    return bytes;
}

class CompoundFileTest : public ::testing::TestWithParam<unsigned> {
  protected:
    testing_support::TempFolder temp;
};

TEST_P(CompoundFileTest, WrittenTreeReadsBackWithClassIdsAndBytes) {
    const std::string path = temp.path() + "/item.msg";
    const ClassId rootClass{0x0B, 0x0D, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    const std::string big(100000, 'x'); // past the small-stream cutoff
    {
        auto writer = CompoundWriter::Create(path, GetParam());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->SetClassId(rootClass));
        ASSERT_TRUE(writer->BeginStream("__properties_version1.0"));
        ASSERT_TRUE(writer->Write("abc", 3));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->BeginStorage("__attach_version1.0_#00000000"));
        ASSERT_TRUE(writer->BeginStream("__substg1.0_37010102"));
        ASSERT_TRUE(writer->Write(big.data(), big.size()));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->EndStorage());
        ASSERT_TRUE(writer->Close());
    }
    auto root = CompoundStorageReader::OpenFile(path);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetClassId(), rootClass);
    EXPECT_EQ(ReadWhole(*root, "__properties_version1.0"), "abc");
    const auto entries = root->Entries();
    ASSERT_EQ(entries.size(), 2u);
    auto attach = root->OpenStorage("__attach_version1.0_#00000000");
    ASSERT_TRUE(attach);
    EXPECT_EQ(ReadWhole(*attach, "__substg1.0_37010102"), big);
    EXPECT_FALSE(root->OpenStream("__attach_version1.0_#00000000"));
    EXPECT_FALSE(root->OpenStorage("__properties_version1.0"));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, CompoundFileTest, ::testing::Values(512u, 4096u));

TEST(CompoundFileReader, RefusesFilesThatAreNoCompoundFile) {
    testing_support::TempFolder temp;
    temp.WriteFile("plain.txt", "just text, not a compound file");
    std::string error;
    EXPECT_FALSE(CompoundStorageReader::OpenFile(temp.path() + "/plain.txt", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CompoundStorageReader::OpenFile(temp.path() + "/missing.msg"));
}

TEST(CompoundFileReader, ReadOutsideTheStreamIsRefused) {
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "/s.cfb";
    {
        auto writer = CompoundWriter::Create(path);
        ASSERT_TRUE(writer);
        writer->BeginStream("s");
        writer->Write("12345", 5);
        writer->EndStream();
        ASSERT_TRUE(writer->Close());
    }
    auto root = CompoundStorageReader::OpenFile(path);
    ASSERT_TRUE(root);
    auto stream = root->OpenStream("s");
    ASSERT_TRUE(stream);
    char buffer[8];
    EXPECT_TRUE(stream->ReadAt(3, buffer, 2));
    EXPECT_FALSE(stream->ReadAt(4, buffer, 2));
    EXPECT_FALSE(stream->ReadAt(~0ull, buffer, 2));
}

// The writer takes a new name, an empty file or one with old bytes alike: whatever was there,
// the file holds exactly what was written.
TEST(CompoundFileWriter, WritesTheSameFileWhateverWasAtTheName) {
    testing_support::TempFolder temp;
    const auto write = [&](const std::string& name) {
        auto writer = CompoundWriter::Create(temp.path() + "/" + name);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->BeginStream("s"));
        ASSERT_TRUE(writer->Write("12345", 5));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->Close());
    };
    temp.WriteFile("empty.cfb", "");
    temp.WriteFile("longer.cfb", std::string(20000, 'z'));
    for (const char* name : {"new.cfb", "empty.cfb", "longer.cfb"}) {
        write(name);
    }
    const std::string fresh = temp.ReadFile("new.cfb");
    ASSERT_FALSE(fresh.empty());
    EXPECT_LT(fresh.size(), 20000u);
    EXPECT_EQ(temp.ReadFile("empty.cfb"), fresh);
    EXPECT_EQ(temp.ReadFile("longer.cfb"), fresh);
}

TEST(CompoundFileReader, ListsChildrenInTheFileFormatsNameOrder) {
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "/order.cfb";
    {
        auto writer = CompoundWriter::Create(path);
        ASSERT_TRUE(writer);
        for (const char* name : {"b", "aa", "A", "C", "Ab"}) {
            ASSERT_TRUE(writer->BeginStream(name));
            ASSERT_TRUE(writer->EndStream());
        }
        ASSERT_TRUE(writer->Close());
    }
    auto root = CompoundStorageReader::OpenFile(path);
    ASSERT_TRUE(root);
    std::vector<std::string> names;
    for (const auto& entry : root->Entries()) {
        names.push_back(entry.name);
    }
    // Shorter names first, then by letter whatever its case.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C", "aa", "Ab"}));
}

// A file with one storage holding two streams, one of them past the small-stream cutoff; each
// case damages one field of a directory entry, found by the entry's name.
enum class Damage { None, Field, OwnNumber, TypeByte };

struct DamageCase {
    const char* name;
    const char* entry; // whose directory entry is changed
    Damage damage;
    std::size_t field;    // offset in the entry, for Field and OwnNumber
    std::uint32_t value;  // written there, for Field
    std::size_t children; // of the storage, as counted
    std::size_t readable; // of the storage, as listed by Entries()
};

void Patch32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

std::size_t EntryOffset(const std::string& bytes, const std::string& name) {
    std::string wide;
    for (char c : name) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    wide.append(2, '\0');
    return bytes.find(wide);
}

TEST(CompoundFileReader, DamagedEntriesAreCountedButNotReadAndLoopsEnd) {
    const DamageCase cases[] = {
        {"intact", "big", Damage::None, 0, 0, 2, 2},
        {"big stream's chain leaves the file", "big", Damage::Field, 0x74, 0x7FFFFF00u, 2, 1},
        {"small stream's chain leaves the mini stream", "small", Damage::Field, 0x74, 0x7FFFFF00u,
         2, 1},
        {"stream larger than the file", "small", Damage::Field, 0x78, 0x7FFFFFF0u, 2, 1},
        {"sibling link back to itself", "big", Damage::OwnNumber, 0x44, 0, 2, 2},
        {"sibling link to an entry met before", "small", Damage::Field, 0x48, 1, 2, 2},
        {"entry of no known type", "small", Damage::TypeByte, 0, 0, 2, 1},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder temp;
        const std::string path = temp.path() + "/damaged.cfb";
        {
            auto writer = CompoundWriter::Create(path);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->BeginStorage("folder"));
            ASSERT_TRUE(writer->BeginStream("big"));
            const std::string big(10000, 'b');
            ASSERT_TRUE(writer->Write(big.data(), big.size()));
            ASSERT_TRUE(writer->EndStream());
            ASSERT_TRUE(writer->BeginStream("small"));
            ASSERT_TRUE(writer->Write("tiny", 4));
            ASSERT_TRUE(writer->EndStream());
            ASSERT_TRUE(writer->EndStorage());
            ASSERT_TRUE(writer->Close());
        }
        std::string bytes = temp.ReadFile("damaged.cfb");
        const std::size_t entry = EntryOffset(bytes, c.entry);
        ASSERT_NE(entry, std::string::npos);
        if (c.damage == Damage::OwnNumber) {
            // The entry's own number: its place among the directory's 128-byte entries.
            const std::size_t directory = EntryOffset(bytes, "Root Entry");
            ASSERT_NE(directory, std::string::npos);
            Patch32(bytes, entry + c.field, static_cast<std::uint32_t>((entry - directory) / 128));
        } else if (c.damage == Damage::TypeByte) {
            bytes[entry + 0x42] = 0;
        } else if (c.damage == Damage::Field) {
            Patch32(bytes, entry + c.field, c.value);
        }
        temp.WriteFile("damaged.cfb", bytes);

        auto root = CompoundStorageReader::OpenFile(path);
        ASSERT_TRUE(root);
        auto folder = root->OpenStorage("folder");
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->ChildCount(), c.children);
        EXPECT_EQ(folder->Entries().size(), c.readable);
        for (const auto& listed : folder->Entries()) {
            auto stream = folder->OpenStream(listed.name);
            ASSERT_TRUE(stream) << listed.name;
            std::string content(stream->Size(), '\0');
            EXPECT_TRUE(stream->ReadAt(0, content.data(), content.size())) << listed.name;
        }
    }
}

} // namespace
