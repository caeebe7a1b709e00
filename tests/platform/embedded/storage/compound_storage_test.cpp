#include "platform/com_ptr.h"
#include "platform/embedded/storage/compound_file.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/mapi_functions.h"
#include "platform/ole_storage.h"
#include "platform/shell_folders.h"
#include "tests/support/drive_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using embedded::ClassId;
using embedded::CompoundWriter;

constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

const CLSID kRootClass = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID kInnerClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Listed {
    std::u16string name;
    DWORD type;
    ULONGLONG size;
    bool operator==(const Listed&) const = default;
};

// Every element that the enumerator hands out, by name, and what its last Next answered.
std::vector<Listed> ListElements(IStorage* storage, HRESULT& end) {
    std::vector<Listed> listed;
    ComPtr<IEnumSTATSTG> elements;
    end = storage->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(end)) {
        return listed;
    }
    STATSTG stat{};
    ULONG fetched = 0;
    while ((end = elements->Next(1, &stat, &fetched)) == S_OK) {
        listed.push_back({stat.pwcsName, stat.type, stat.cbSize.QuadPart});
        CoTaskMemFree(stat.pwcsName);
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return listed;
}

// What a stream holds, read from its start.
std::string ReadBack(IStream* stream) {
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::string bytes;
    char chunk[7000];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
        bytes.append(chunk, got);
    }
    return bytes;
}

std::string ReadStream(IStorage* storage, const char16_t* name) {
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(name, nullptr, kRead, 0, stream.Out()))) {
        return "<missing>";
    }
    return ReadBack(stream.Get());
}

class CompoundStorageTest : public testing_support::DriveTest {
  protected:
    // A file with a stream and a storage holding a class, a big stream and an empty one.
    void WriteSample(const std::string& name) {
        auto writer = CompoundWriter::Create(temp.path() + "/" + name);
        ASSERT_TRUE(writer);
        ClassId classId;
        std::memcpy(classId.data(), &kRootClass, sizeof(CLSID));
        ASSERT_TRUE(writer->SetClassId(classId));
        ASSERT_TRUE(writer->BeginStream("top"));
        ASSERT_TRUE(writer->Write("abc", 3));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->BeginStorage("inner"));
        std::memcpy(classId.data(), &kInnerClass, sizeof(CLSID));
        ASSERT_TRUE(writer->SetClassId(classId));
        ASSERT_TRUE(writer->BeginStream("big"));
        ASSERT_TRUE(writer->Write(big.data(), big.size()));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->BeginStream("empty"));
        ASSERT_TRUE(writer->EndStream());
        ASSERT_TRUE(writer->EndStorage());
        ASSERT_TRUE(writer->Close());
    }

    const std::string big = std::string(100000, 'x') + "end";
};

TEST_F(CompoundStorageTest, StgOpenStorageListsAndReadsEveryElement) {
    WriteSample("sample.msg");
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(u"C:\\sample.msg", nullptr, kRead, nullptr, 0, root.Out()), S_OK);
    HRESULT end = E_FAIL;
    EXPECT_EQ(ListElements(root.Get(), end),
              (std::vector<Listed>{{u"inner", STGTY_STORAGE, 0}, {u"top", STGTY_STREAM, 3}}));
    EXPECT_EQ(end, S_FALSE);
    EXPECT_EQ(ReadStream(root.Get(), u"top"), "abc");
    STATSTG stat{};
    ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_TRUE(stat.clsid == kRootClass);
    EXPECT_EQ(stat.type, STGTY_STORAGE);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"C:\\sample.msg");
    CoTaskMemFree(stat.pwcsName);

    ComPtr<IStorage> inner;
    ASSERT_EQ(root->OpenStorage(u"inner", nullptr, kRead, nullptr, 0, inner.Out()), S_OK);
    ASSERT_EQ(inner->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(stat.clsid == kInnerClass);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(
        ListElements(inner.Get(), end),
        (std::vector<Listed>{{u"big", STGTY_STREAM, big.size()}, {u"empty", STGTY_STREAM, 0}}));
    EXPECT_EQ(ReadStream(inner.Get(), u"big"), big);
    EXPECT_EQ(ReadStream(inner.Get(), u"empty"), "");

    // A stream read from the middle, as a value is read piece by piece.
    ComPtr<IStream> stream;
    ASSERT_EQ(inner->OpenStream(u"big", nullptr, kRead, 0, stream.Out()), S_OK);
    LARGE_INTEGER at{};
    at.QuadPart = 99998;
    ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    char tail[8] = {};
    ULONG got = 0;
    ASSERT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);
    EXPECT_EQ(std::string(tail, got), "xxend");

    // Elements of the wrong kind are not found.
    ComPtr<IStorage> notStorage;
    EXPECT_EQ(root->OpenStorage(u"top", nullptr, kRead, nullptr, 0, notStorage.Out()),
              STG_E_FILENOTFOUND);
    ComPtr<IStream> notStream;
    EXPECT_EQ(root->OpenStream(u"inner", nullptr, kRead, 0, notStream.Out()), STG_E_FILENOTFOUND);
}

// A big stream copied into a file goes by the system's copy between the two files, in one
// Write per run of sectors; into any other stream it goes through the chunk. Both give the same
// bytes, from any place in the stream and for any count.
TEST_F(CompoundStorageTest, CopyToAFileGoesByTheSystemsCopyAndGivesTheSameBytes) {
    WriteSample("sample.msg");
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(u"C:\\sample.msg", nullptr, kRead, nullptr, 0, root.Out()), S_OK);
    ComPtr<IStorage> inner;
    ASSERT_EQ(root->OpenStorage(u"inner", nullptr, kRead, nullptr, 0, inner.Out()), S_OK);
    struct Case {
        const char* name;
        std::uint64_t from;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"the whole stream", 0, ~0ull >> 1},
        {"from inside a sector to the end", 1000, ~0ull >> 1},
        {"a piece that ends inside a sector", 513, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = big.substr(c.from, c.count);
        for (const bool toFile : {true, false}) {
            SCOPED_TRACE(toFile ? "into a file" : "into a stream in memory");
            ComPtr<IStream> source;
            ASSERT_EQ(inner->OpenStream(u"big", nullptr, kRead, 0, source.Out()), S_OK);
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(c.from);
            ASSERT_EQ(source->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
            ComPtr<IStream> target;
            ComPtr<IStorage> scratch;
            if (toFile) {
                char path[] = "C:\\copy.bin";
                ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer,
                                           STGM_CREATE | STGM_READWRITE, path, nullptr,
                                           target.Out()),
                          S_OK);
            } else {
                ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE, 0, scratch.Out()),
                          S_OK);
                ASSERT_EQ(scratch->CreateStream(u"copy", STGM_CREATE | STGM_READWRITE, 0, 0,
                                                target.Out()),
                          S_OK);
            }
            embedded::ClearCallLog();
            ULARGE_INTEGER count{};
            count.QuadPart = c.count;
            ULARGE_INTEGER read{};
            ULARGE_INTEGER written{};
            ASSERT_EQ(source->CopyTo(target.Get(), count, &read, &written), S_OK);
            EXPECT_EQ(read.QuadPart, expected.size());
            EXPECT_EQ(written.QuadPart, expected.size());
            // One run of contiguous sectors: one Write, where the chunk takes two.
            EXPECT_EQ(embedded::CallsOf("Write").size(), toFile ? 1u : 2u);
            if (toFile) {
                target.Reset();
                EXPECT_EQ(temp.ReadFile("copy.bin"), expected);
            } else {
                EXPECT_EQ(ReadBack(target.Get()), expected);
            }
        }
    }
}

TEST_F(CompoundStorageTest, NothingIsWrittenThroughAStorageOpenedForReading) {
    WriteSample("sample.msg");
    const std::string before = temp.ReadFile("sample.msg");
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(u"C:\\sample.msg", nullptr, kRead, nullptr, 0, root.Out()), S_OK);
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
    };
    ComPtr<IStream> stream;
    ComPtr<IStorage> storage;
    const Case cases[] = {
        {"CreateStream",
         [&] {
             return root->CreateStream(u"new", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                       0, 0, stream.Out());
         }},
        {"OpenStream to write",
         [&] {
             return root->OpenStream(u"top", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                     stream.Out());
         }},
        {"CreateStorage",
         [&] {
             return root->CreateStorage(u"new", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                        0, 0, storage.Out());
         }},
        {"OpenStorage to write",
         [&] {
             return root->OpenStorage(u"inner", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                      nullptr, 0, storage.Out());
         }},
        {"DestroyElement", [&] { return root->DestroyElement(u"top"); }},
        {"RenameElement", [&] { return root->RenameElement(u"top", u"other"); }},
        {"SetClass", [&] { return root->SetClass(kInnerClass); }},
        {"Write",
         [&] {
             root->OpenStream(u"top", nullptr, kRead, 0, stream.Out());
             ULONG written = 0;
             return stream->Write("zz", 2, &written);
         }},
        {"StgOpenStorage to write",
         [&] {
             return StgOpenStorage(u"C:\\sample.msg", nullptr,
                                   STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                   storage.Out());
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(FAILED(c.call())) << c.name;
    }
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root.Reset();
    EXPECT_EQ(temp.ReadFile("sample.msg"), before);
}

TEST_F(CompoundStorageTest, FilesThatCannotBeOpenedGiveTheirReason) {
    temp.WriteFile("text.msg", std::string(4096, 'a'));
    struct Case {
        const char16_t* path;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"C:\\missing.msg", STG_E_FILENOTFOUND},
        {u"C:\\text.msg", STG_E_INVALIDHEADER},
        {u"Q:\\no drive.msg", STG_E_FILENOTFOUND},
    };
    for (const Case& c : cases) {
        IStorage* root = reinterpret_cast<IStorage*>(1);
        EXPECT_EQ(StgOpenStorage(c.path, nullptr, kRead, nullptr, 0, &root), c.expected);
        EXPECT_EQ(root, nullptr);
    }
}

TEST_F(CompoundStorageTest, OpeningAFileIsAnOperationThatCanFail) {
    WriteSample("sample.msg");
    embedded::FailNthCall("StgOpenStorage", 1, STG_E_SHAREVIOLATION);
    ComPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(u"C:\\sample.msg", nullptr, kRead, nullptr, 0, root.Out()),
              STG_E_SHAREVIOLATION);
    ASSERT_EQ(StgOpenStorage(u"C:\\sample.msg", nullptr, kRead, nullptr, 0, root.Out()), S_OK);
    EXPECT_EQ(embedded::CallsOf("StgOpenStorage").size(), 2u);
}

} // namespace
