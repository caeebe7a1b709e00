// A storage from StgCreateDocfile writes its file at Commit, and only when something changed
// since the last Commit that wrote it: a message saved on the storage commits it, and the
// caller's own Commit after that must not write the file a second time.
#include "platform/com_ptr.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/ole_storage.h"
#include "tests/support/drive_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

// Transacted, so nothing reaches the disk until Commit; STGM_CREATE makes each case start from a
// new file.
constexpr DWORD kCreate = STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE;
// Mode used for every stream and storage that the cases create or open.
constexpr DWORD kReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Any class id other than a new storage's own, so that writing it is a change.
const CLSID kOtherClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each case commits twice and compares the file's inode around the second Commit, which shows
// whether the file was written again.
class DocfileCommitTest : public testing_support::DriveTest {
  protected:
    // How many times the file was written since the call log was last cleared.
    static std::size_t Writes() { return embedded::CallsOf("CompoundFileWrite").size(); }

    // Gives 0 when the file cannot be stat'ed. Writing a file again shows up as a new inode,
    // because Commit writes a new file and renames it over the old one.
    ino_t Inode(const std::string& name) const {
        struct stat info {};
        return stat((temp.path() + "/" + name).c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

// The count of bytes written is not checked; the test relies on the HRESULT alone.
HRESULT WriteText(IStream* stream, const std::string& text) {
    ULONG written = 0;
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
}

// Each case starts from the same committed file, a stream "text" holding "some text" and an empty
// storage "inner", and then counts the file writes made by the next Commit.
TEST_F(DocfileCommitTest, ACommitWritesTheFileOnlyWhenSomethingChangedSinceTheLastOne) {
    struct Case {
        const char* name;
        // What happens between two Commits; nothing for none.
        std::function<void(IStorage* root)> change;
        bool written;
    };
    // A case with no change, or with a change that alters nothing stored, must not write; every
    // other case must write exactly once.
    const Case cases[] = {
        {"nothing", nullptr, false},
        {"a stream only opened and read",
         [](IStorage* root) {
             ComPtr<IStream> stream;
             ASSERT_EQ(root->OpenStream(u"text", nullptr, kReadWrite, 0, stream.Out()), S_OK);
             char byte = 0;
             ULONG got = 0;
             ASSERT_EQ(stream->Read(&byte, 1, &got), S_OK);
         },
         false},
        {"a new stream",
         [](IStorage* root) {
             ComPtr<IStream> stream;
             ASSERT_EQ(root->CreateStream(u"more", kReadWrite, 0, 0, stream.Out()), S_OK);
         },
         true},
        {"a write to a stream opened before the last commit",
         [](IStorage* root) {
             ComPtr<IStream> stream;
             ASSERT_EQ(root->OpenStream(u"text", nullptr, kReadWrite, 0, stream.Out()), S_OK);
             ASSERT_EQ(WriteText(stream.Get(), "changed"), S_OK);
         },
         true},
        {"a stream cut short",
         [](IStorage* root) {
             ComPtr<IStream> stream;
             ASSERT_EQ(root->OpenStream(u"text", nullptr, kReadWrite, 0, stream.Out()), S_OK);
             ULARGE_INTEGER size{};
             ASSERT_EQ(stream->SetSize(size), S_OK);
         },
         true},
        {"a write in a storage inside",
         [](IStorage* root) {
             ComPtr<IStorage> inner;
             ASSERT_EQ(root->OpenStorage(u"inner", nullptr, kReadWrite, nullptr, 0, inner.Out()),
                       S_OK);
             ComPtr<IStream> stream;
             ASSERT_EQ(inner->CreateStream(u"deep", kReadWrite, 0, 0, stream.Out()), S_OK);
             ASSERT_EQ(WriteText(stream.Get(), "deep text"), S_OK);
         },
         true},
        {"a new storage",
         [](IStorage* root) {
             ComPtr<IStorage> storage;
             ASSERT_EQ(root->CreateStorage(u"other", kReadWrite, 0, 0, storage.Out()), S_OK);
         },
         true},
        {"an element destroyed",
         [](IStorage* root) { ASSERT_EQ(root->DestroyElement(u"text"), S_OK); }, true},
        {"an element that is not there destroyed",
         [](IStorage* root) { ASSERT_EQ(root->DestroyElement(u"absent"), STG_E_FILENOTFOUND); },
         false},
        {"a class", [](IStorage* root) { ASSERT_EQ(WriteClassStg(root, kOtherClass), S_OK); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStorage> root;
        // The same path for every case; STGM_CREATE drops what the previous case left.
        ASSERT_EQ(StgCreateDocfile(u"C:\\commit.msg", kCreate, 0, root.Out()), S_OK);
        {
            ComPtr<IStream> text;
            ASSERT_EQ(root->CreateStream(u"text", kReadWrite, 0, 0, text.Out()), S_OK);
            ASSERT_EQ(WriteText(text.Get(), "some text"), S_OK);
            ComPtr<IStorage> inner;
            ASSERT_EQ(root->CreateStorage(u"inner", kReadWrite, 0, 0, inner.Out()), S_OK);
        }
        // This first Commit writes the file, so the inode taken next is that of the written file.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        const ino_t first = Inode("commit.msg");
        ASSERT_NE(first, 0u);
        // Clearing here leaves only the second Commit's writes and calls in the log.
        embedded::ClearCallLog();

        if (c.change) {
            c.change(root.Get());
        }
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);

        EXPECT_EQ(Writes(), c.written ? 1u : 0u);
        EXPECT_EQ(Inode("commit.msg") != first, c.written) << "the file was replaced";
        // The Commit is the caller's call all the same.
        EXPECT_EQ(embedded::CallsOf("Commit").size(), 1u);
    }
}

// No file exists before the first Commit, and that Commit writes it once even with no elements in
// it.
TEST_F(DocfileCommitTest, ANewStorageIsWrittenAtItsFirstCommitEvenEmpty) {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(u"C:\\empty.msg", kCreate, 0, root.Out()), S_OK);
    EXPECT_FALSE(temp.Exists("empty.msg"));
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_TRUE(temp.Exists("empty.msg"));
    EXPECT_EQ(Writes(), 1u);
}

// Each case makes one step of a Commit fail, then checks that the next Commit still writes the
// change that was pending.
TEST_F(DocfileCommitTest, AFailedCommitLeavesTheChangesToWriteAtTheNext) {
    struct Case {
        const char* name;
        embedded::OperationName operation;
    };
    const Case cases[] = {
        {"the Commit refused", "Commit"},
        {"the write fails", "CompoundFileWrite"},
        {"the rename fails", "CompoundFileRename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(u"C:\\retry.msg", kCreate, 0, root.Out()), S_OK);
        // This Commit writes the empty file first, so the failed Commit below has an existing file
        // to replace.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        {
            ComPtr<IStream> text;
            ASSERT_EQ(root->CreateStream(u"text", kReadWrite, 0, 0, text.Out()), S_OK);
            ASSERT_EQ(WriteText(text.Get(), "kept for the next commit"), S_OK);
        }
        // Only the first call of the chosen operation fails, and it returns STG_E_MEDIUMFULL,
        // which the failed Commit must pass on to its caller.
        embedded::FailNthCall(c.operation, 1, STG_E_MEDIUMFULL);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL);
        // The fault and the log are cleared before the retry, so Writes() counts the retry alone.
        embedded::ClearFaults();
        embedded::ClearCallLog();

        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);

        EXPECT_EQ(Writes(), 1u);
        ComPtr<IStorage> reread;
        ASSERT_EQ(StgOpenStorage(u"C:\\retry.msg", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                 nullptr, 0, reread.Out()),
                  S_OK);
        ComPtr<IStream> text;
        ASSERT_EQ(
            reread->OpenStream(u"text", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, text.Out()),
            S_OK);
        // The buffer is larger than the 24-byte text, so one Read returns all of it and got gives
        // its length.
        char bytes[64] = {};
        ULONG got = 0;
        ASSERT_EQ(text->Read(bytes, sizeof bytes, &got), S_OK);
        EXPECT_EQ(std::string(bytes, got), "kept for the next commit");
    }
}

} // namespace
