/*
 * Checks the IStream that OpenStreamOnFile gives for a drive path mapped onto a temporary folder:
 * copying an attachment into it, keeping its place and size through seeks, writes and a cut,
 * read-only use, open errors, and a write failure during a copy. Attachment data comes from an
 * embedded MessageStore, reached through a session, the message and its first attachment, and a
 * RunWatcher hears the size each written file ends with.
 */
#include "platform/com_ptr.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/mapi_functions.h"
#include "tests/support/drive_test.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

constexpr ULONG kCreateReadWrite = STGM_CREATE | STGM_READWRITE;

class FileStreamTest : public testing_support::DriveTest {
  protected:
    // Copies the path because OpenStreamOnFile takes a non-const char pointer.
    HRESULT Open(ULONG flags, const std::string& path, ComPtr<IStream>& stream) {
        std::string windowsPath = path;
        return OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, flags, windowsPath.data(),
                                nullptr, stream.Out());
    }

    // The content stream of the first attachment of a new message holding `content`.
    ComPtr<IStream> AttachmentStream(const std::string& content) {
        const auto id = store.AddMessage(embedded::MessageDraft().File("a.bin", content));
        ComPtr<IMAPISession> session(store.OpenSession());
        ULONG type = 0;
        // The message goes into the fixture's member, so it is still held while the returned
        // stream is used after this helper returns.
        session->OpenEntry(id.Size(), id.Get(), nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS,
                           &type, message.OutUnknown());
        ComPtr<IAttach> attachment;
        message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, attachment.Out());
        ComPtr<IStream> data;
        attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.OutUnknown());
        return data;
    }

    embedded::MessageStore store;
    ComPtr<IMessage> message;
};

TEST_F(FileStreamTest, AttachmentCopiesIntoANewFileInOneCall) {
    // An odd length filled with i*31 cut to a char, so a lost, repeated or misplaced block would
    // change the content.
    std::string content(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31);
    }
    // An older, longer file at the name, spelled Out here and OUT below: STGM_CREATE must cut it,
    // and the drive path matches regardless of letter case.
    temp.WriteFile("Out/report.bin", "old and longer than nothing");
    ComPtr<IStream> data = AttachmentStream(content);
    ASSERT_TRUE(data);
    ComPtr<IStream> file;
    ASSERT_EQ(Open(kCreateReadWrite, "C:\\OUT\\report.bin", file), S_OK);
    ULARGE_INTEGER all;
    // The largest positive 64-bit count, meaning copy everything.
    all.QuadPart = 0x7FFFFFFFFFFFFFFFull;
    EXPECT_EQ(data->CopyTo(file.Get(), all, nullptr, nullptr), S_OK);
    // Releases the file stream before reading the file back.
    file.Reset();
    EXPECT_EQ(temp.ReadFile("Out/report.bin"), content);
}

// The stream keeps its place and its file's size itself instead of asking the system: after
// writes, seeks back and past the end, reads and a cut, both are what the file shows, and a
// run hears the size the file has.
TEST_F(FileStreamTest, PlaceAndSizeFollowEveryMoveOfTheStream) {
    struct Sizes final : embedded::RunWatcher {
        // Keeps only the last size reported for each native path.
        void FileWrittenOfSize(const std::string& path, std::uint64_t size) override {
            told[path] = size;
        }
        std::map<std::string, std::uint64_t> told;
    } sizes;
    embedded::SetRunWatcher(&sizes);
    temp.WriteFile("Out/kept.bin", "0123456789");
    const auto seek = [](IStream* stream, LONGLONG to, DWORD origin) {
        LARGE_INTEGER move;
        move.QuadPart = to;
        ULARGE_INTEGER at{};
        EXPECT_EQ(stream->Seek(move, origin, &at), S_OK);
        return at.QuadPart;
    };
    {
        ComPtr<IStream> file;
        ASSERT_EQ(Open(STGM_READWRITE, "C:\\Out\\kept.bin", file), S_OK);
        ULONG done = 0;
        char read[4] = {};
        // Trace on "0123456789": reading 4 leaves the place at 4; "ab" overwrites bytes 4 and 5,
        // leaving 6; 3 past the end of 10 is 13; "z" there makes the size 14 with zeros at 10 to
        // 12; back 2 from 14 is 12; the cut to 12 drops the zero at 12 and the "z".
        EXPECT_EQ(file->Read(read, 4, &done), S_OK);
        EXPECT_EQ(seek(file.Get(), 0, STREAM_SEEK_CUR), 4u);
        EXPECT_EQ(file->Write("ab", 2, &done), S_OK);
        EXPECT_EQ(seek(file.Get(), 0, STREAM_SEEK_CUR), 6u);
        EXPECT_EQ(seek(file.Get(), 3, STREAM_SEEK_END), 13u);
        EXPECT_EQ(file->Write("z", 1, &done), S_OK);
        EXPECT_EQ(seek(file.Get(), -2, STREAM_SEEK_CUR), 12u);
        ULARGE_INTEGER cut;
        cut.QuadPart = 12;
        EXPECT_EQ(file->SetSize(cut), S_OK);
    }
    EXPECT_EQ(temp.ReadFile("Out/kept.bin"), std::string("0123ab6789\0\0", 12));
    // The watcher heard 12, the size after the cut, not the 14 reached before it.
    EXPECT_EQ(sizes.told[temp.Native("Out/kept.bin")], 12u);
    {
        ComPtr<IStream> file;
        ASSERT_EQ(Open(kCreateReadWrite, "C:\\Out\\new.bin", file), S_OK);
        ULONG done = 0;
        EXPECT_EQ(file->Write("hello", 5, &done), S_OK);
        // "E" at place 1 overwrites one byte, so the size stays 5.
        EXPECT_EQ(seek(file.Get(), 1, STREAM_SEEK_SET), 1u);
        EXPECT_EQ(file->Write("E", 1, &done), S_OK);
    }
    EXPECT_EQ(temp.ReadFile("Out/new.bin"), "hEllo");
    EXPECT_EQ(sizes.told[temp.Native("Out/new.bin")], 5u);
    // sizes is a local, so the watcher is unregistered before it goes out of scope.
    embedded::SetRunWatcher(nullptr);
}

TEST_F(FileStreamTest, ReadsAnExistingFileAndRefusesToWriteIt) {
    temp.WriteFile("in.txt", "hello");
    ComPtr<IStream> file;
    ASSERT_EQ(Open(STGM_READ, "C:\\in.txt", file), S_OK);
    char buffer[16] = {};
    ULONG got = 0;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(std::string(buffer, got), "hello");
    // put starts at 1 so the check below shows a refused Write sets the count to 0.
    ULONG put = 1;
    EXPECT_EQ(file->Write("x", 1, &put), STG_E_ACCESSDENIED);
    EXPECT_EQ(put, 0u);
    STATSTG info;
    EXPECT_EQ(file->Stat(&info, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(info.cbSize.QuadPart, 5u);
}

TEST_F(FileStreamTest, OpenFailuresAreReported) {
    struct Case {
        const char* name;
        ULONG flags;
        const char* path;
        HRESULT result;
    };
    // Makes Folder exist, so the third row opens a folder rather than a missing path.
    temp.WriteFile("Folder/x", "");
    const Case cases[] = {
        {"missing file for reading", STGM_READ, "C:\\missing.txt", MAPI_E_NOT_FOUND},
        {"missing folder on the way", kCreateReadWrite, "C:\\nowhere\\new.txt", MAPI_E_NOT_FOUND},
        {"a folder is no file", STGM_READ, "C:\\Folder", MAPI_E_NO_ACCESS},
        {"unmapped drive", kCreateReadWrite, "Q:\\new.txt", MAPI_E_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> file;
        EXPECT_EQ(Open(c.flags, c.path, file), c.result);
        // A failed open leaves the stream pointer empty.
        EXPECT_FALSE(file);
    }
}

TEST_F(FileStreamTest, FailedWriteStopsTheCopyAndLeavesThePartWritten) {
    const std::string content(200 * 1024, 'z');
    ComPtr<IStream> data = AttachmentStream(content);
    ComPtr<IStream> file;
    ASSERT_EQ(Open(kCreateReadWrite, "C:\\part.bin", file), S_OK);
    // Only the second Write call fails, so some bytes reach the file first; the reported count
    // must equal what the file holds and stay below the whole content.
    embedded::FailNthCall("Write", 2, STG_E_MEDIUMFULL);
    ULARGE_INTEGER all;
    all.QuadPart = 0x7FFFFFFFFFFFFFFFull;
    ULARGE_INTEGER written{};
    EXPECT_EQ(data->CopyTo(file.Get(), all, nullptr, &written), STG_E_MEDIUMFULL);
    file.Reset();
    EXPECT_TRUE(temp.Exists("part.bin"));
    EXPECT_EQ(temp.ReadFile("part.bin").size(), written.QuadPart);
    EXPECT_LT(written.QuadPart, content.size());
}

} // namespace
