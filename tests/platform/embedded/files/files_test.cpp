/*
 * Checks the Win32 file functions that the embedded platform maps onto a temporary folder, where
 * drive C: stands for that folder, so "C:\\Mail" is its Mail subfolder. The tests cover lookups
 * regardless of letter case, Win32 error codes chosen from native failures, handles with access
 * and sharing rules, file times, wildcard searches, symbolic links shown as reparse points and
 * never written through, and moves within and across devices. While the result of
 * HoldMessageFolder is held, message files below that folder refuse replacing moves and reading
 * opens; fault injection and ActBeforeNthCall fail a call or act just before one.
 */
#include "platform/embedded/files/held_files.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/native_files.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/mapi_functions.h"
#include "platform/win32_files.h"
#include "tests/support/drive_test.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test starts with the five-byte file Mail/Report.PDF, which many cases look up, open or
// move.
class FilesTest : public testing_support::DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        temp.WriteFile("Mail/Report.PDF", "12345");
    }
};

// A call's result together with the last error, which is 0 whenever the call succeeded.
struct Outcome {
    DWORD result;
    DWORD error;
};

Outcome AttributesOf(const char* path) {
    // Clears the error first and reads it only on failure, so a code left by an earlier call is
    // never reported.
    SetLastError(0);
    const DWORD result = GetFileAttributesA(path);
    return {result, result == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0};
}

// A missing last name gives FILE_NOT_FOUND; a missing part on the way, a file used as a folder or
// an unmapped drive gives PATH_NOT_FOUND; a forbidden or control character in any part gives
// INVALID_NAME.
TEST_F(FilesTest, AttributesAndTheirErrors) {
    struct Case {
        const char* name;
        const char* path;
        DWORD result;
        DWORD error;
    };
    const Case cases[] = {
        {"file, letters in another case", "C:\\MAIL\\report.pdf", FILE_ATTRIBUTE_ARCHIVE, 0},
        {"folder", "C:\\Mail", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"folder with trailing backslash", "C:\\Mail\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"missing file", "C:\\Mail\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing folder on the way", "C:\\Gone\\none.txt", INVALID_FILE_ATTRIBUTES,
         ERROR_PATH_NOT_FOUND},
        {"file used as folder", "C:\\Mail\\Report.PDF\\x", INVALID_FILE_ATTRIBUTES,
         ERROR_PATH_NOT_FOUND},
        {"forbidden character", "C:\\Mail\\a?b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"forbidden in a folder", "C:\\Ma|il\\x", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"control character", "C:\\Mail\\a\tb", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"unmapped drive", "Q:\\Mail", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = AttributesOf(c.path);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.error, c.error);
    }
    // Taking every write bit away adds FILE_ATTRIBUTE_READONLY to the archive attribute.
    ASSERT_EQ(chmod(temp.Native("Mail/Report.PDF").c_str(), 0444), 0);
    EXPECT_EQ(AttributesOf("C:\\Mail\\Report.PDF").result,
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
}

TEST_F(FilesTest, AccessDeniedWhenTheFileSystemRefuses) {
    temp.WriteFile("Locked/inner.txt", "x");
    // No rights on Locked at all, so a lookup inside it fails at the folder.
    ASSERT_EQ(chmod(temp.Native("Locked").c_str(), 0), 0);
    // The native refusal itself, whatever rights this test runs with.
    EXPECT_EQ(embedded::Win32CodeOfErrno(EACCES, temp.Native("Locked/inner.txt")),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(embedded::Win32CodeOfErrno(EPERM, temp.Native("Locked/inner.txt")),
              ERROR_ACCESS_DENIED);
    // If access still succeeds, permission bits are not enforced for this run and the lookup below
    // could not fail; the errno mapping above has been checked either way.
    if (access(temp.Native("Locked/inner.txt").c_str(), F_OK) == 0) {
        GTEST_SKIP() << "running with rights that permission bits do not limit";
    }
    const Outcome got = AttributesOf("C:\\Locked\\inner.txt");
    EXPECT_EQ(got.result, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(got.error, ERROR_ACCESS_DENIED);
}

// A name taken by a folder in another case or by a file gives ALREADY_EXISTS, and a missing parent
// gives PATH_NOT_FOUND.
TEST_F(FilesTest, CreateDirectoryReportsWhatIsInTheWay) {
    EXPECT_TRUE(CreateDirectoryA("C:\\Mail\\New", nullptr));
    EXPECT_TRUE(temp.Exists("Mail/New"));
    struct Case {
        const char* name;
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        {"folder exists", "C:\\mail\\new", ERROR_ALREADY_EXISTS},
        {"file exists", "C:\\Mail\\Report.PDF", ERROR_ALREADY_EXISTS},
        {"parent missing", "C:\\Gone\\New", ERROR_PATH_NOT_FOUND},
        {"illegal name", "C:\\Mail\\a*b", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(CreateDirectoryA(c.path, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The fault is injected as an HRESULT but read back as the plain Win32 code, and no folder is
    // made.
    embedded::FailNthCall("CreateDirectoryA", 1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CreateDirectoryA("C:\\Mail\\Other", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(temp.Exists("Mail/Other"));
    // Removes the folder made at the start.
    EXPECT_TRUE(RemoveDirectoryA("C:\\Mail\\New"));
    EXPECT_FALSE(temp.Exists("Mail/New"));
}

// A write-only handle refuses reads with ACCESS_DENIED, and a handle closed twice fails the second
// time with INVALID_HANDLE.
TEST_F(FilesTest, WriteThenReadBack) {
    HANDLE file =
        CreateFileA("C:\\Mail\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string data("attachment\0bytes", 16);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    DWORD read = 0;
    char buffer[64];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(0);
    // CREATE_NEW on a taken name sets FILE_EXISTS, while a taken folder name gave ALREADY_EXISTS
    // above.
    EXPECT_EQ(CreateFileA("C:\\Mail\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    file = CreateFileA("C:\\Mail\\OUT.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), data.size());
    // A second opener that would write is refused while the first one shares reading only.
    EXPECT_EQ(CreateFileA("C:\\Mail\\out.bin", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), data);
    // "attachment" and its zero byte make 11 bytes, so a read from place 11 gets "bytes".
    EXPECT_EQ(SetFilePointer(file, 11, nullptr, FILE_BEGIN), 11u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "bytes");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u); // end of file is success with nothing read
    EXPECT_TRUE(CloseHandle(file));

    struct Case {
        const char* name;
        const char* path;
        DWORD disposition;
        DWORD error;
    };
    // Opening a folder as a file is refused with ACCESS_DENIED, not a not-found error.
    const Case cases[] = {
        {"missing file", "C:\\Mail\\none", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", "C:\\Gone\\none", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"a folder", "C:\\Mail", OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(FilesTest, FileTimesRoundTripIncludingCreation) {
    // FILE_WRITE_ATTRIBUTES alone is enough for SetFileTime, and the creation time is set and read
    // back as well as the write time.
    HANDLE file = CreateFileA("C:\\Mail\\Report.PDF", FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME creation{0x12345670, 0x01D9A000};  // 2023
    const FILETIME lastWrite{0x76543210, 0x01DA1000}; // 2023, later
    ASSERT_TRUE(SetFileTime(file, &creation, nullptr, &lastWrite));
    FILETIME gotCreation{}, gotAccess{}, gotWrite{};
    ASSERT_TRUE(GetFileTime(file, &gotCreation, &gotAccess, &gotWrite));
    EXPECT_EQ(gotCreation.dwHighDateTime, creation.dwHighDateTime);
    EXPECT_EQ(gotCreation.dwLowDateTime, creation.dwLowDateTime);
    EXPECT_EQ(gotWrite.dwHighDateTime, lastWrite.dwHighDateTime);
    EXPECT_EQ(gotWrite.dwLowDateTime, lastWrite.dwLowDateTime);

    // A null time leaves that time alone.
    const FILETIME newer{0x00000000, 0x01DB0000};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &newer));
    ASSERT_TRUE(GetFileTime(file, &gotCreation, nullptr, &gotWrite));
    EXPECT_EQ(gotCreation.dwLowDateTime, creation.dwLowDateTime);
    EXPECT_EQ(gotWrite.dwHighDateTime, newer.dwHighDateTime);
    EXPECT_TRUE(CloseHandle(file));

    // A handle opened only for reading refuses SetFileTime with ACCESS_DENIED.
    file = CreateFileA("C:\\Mail\\Report.PDF", GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetFileTime(file, nullptr, nullptr, &newer));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FilesTest, FindMatchesWildcardsWithoutRegardToCase) {
    temp.WriteFile("Mail/notes.TXT", "a");
    temp.WriteFile("Mail/b.txt", "bb");
    temp.WriteFile("Mail/c.txt.bak", "c");
    WIN32_FIND_DATAA found{};
    // Folder and pattern match regardless of case; "*.txt" does not match c.txt.bak, and the
    // expected order puts b.txt before notes.TXT.
    HANDLE search = FindFirstFileA("C:\\mail\\*.txt", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::string> names{found.cFileName};
    while (FindNextFileA(search, &found)) {
        names.emplace_back(found.cFileName);
    }
    // FindNextFileA stopping at the end sets NO_MORE_FILES.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "notes.TXT"}));

    // "?" stands for exactly one character, so only b.txt matches; its size and attributes come
    // with the name.
    search = FindFirstFileA("C:\\Mail\\?.TXT", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "b.txt");
    EXPECT_EQ(found.nFileSizeLow, 2u);
    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(FindClose(search));

    // A pattern matching nothing in an existing folder gives FILE_NOT_FOUND, while a missing
    // folder gives PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileA("C:\\Mail\\*.doc", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("C:\\Gone\\*", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Each link reports size 0 and the reparse point attribute, plus ARCHIVE when it leads to a file,
// DIRECTORY when it leads to a folder, and nothing more when its target is missing.
TEST_F(FilesTest, FindShowsASymbolicLinkAsAReparsePoint) {
    temp.WriteFile("Mail/target.txt", "12345");
    std::filesystem::create_directories(temp.Native("Mail/Folder"));
    std::filesystem::create_symlink(temp.Native("Mail/target.txt"), temp.Native("Mail/to-file"));
    std::filesystem::create_directory_symlink(temp.Native("Mail/Folder"),
                                              temp.Native("Mail/to-folder"));
    std::filesystem::create_symlink(temp.Native("Mail/gone.txt"), temp.Native("Mail/to-nothing"));
    std::map<std::string, DWORD> attributes;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA("C:\\Mail\\to-*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        attributes[found.cFileName] = found.dwFileAttributes;
        EXPECT_EQ(found.nFileSizeLow, 0u) << found.cFileName;
    } while (FindNextFileA(search, &found));
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(attributes,
              (std::map<std::string, DWORD>{
                  {"to-file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
                  {"to-folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
                  {"to-nothing", FILE_ATTRIBUTE_REPARSE_POINT},
              }));
}

TEST_F(FilesTest, DeleteMoveAndCopy) {
    // TRUE forbids replacing, so the second copy to the same name fails with FILE_EXISTS.
    EXPECT_TRUE(CopyFileA("C:\\Mail\\Report.PDF", "C:\\Mail\\copy.pdf", TRUE));
    EXPECT_EQ(temp.ReadFile("Mail/copy.pdf"), "12345");
    EXPECT_FALSE(CopyFileA("C:\\Mail\\Report.PDF", "C:\\Mail\\copy.pdf", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // MoveFileA never replaces and reports a taken name as ALREADY_EXISTS; with
    // MOVEFILE_REPLACE_EXISTING the same move goes through and the source name is gone.
    EXPECT_FALSE(MoveFileA("C:\\Mail\\copy.pdf", "C:\\Mail\\Report.PDF"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    temp.WriteFile("Mail/copy.pdf", "new");
    EXPECT_TRUE(
        MoveFileExA("C:\\Mail\\copy.pdf", "C:\\Mail\\Report.PDF", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(temp.ReadFile("Mail/Report.PDF"), "new");
    EXPECT_FALSE(temp.Exists("Mail/copy.pdf"));

    // DeleteFileA refuses a folder with ACCESS_DENIED and a missing name with FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileA("C:\\Mail"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileA("C:\\Mail\\none"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(DeleteFileA("C:\\Mail\\Report.PDF"));
    EXPECT_FALSE(temp.Exists("Mail/Report.PDF"));
}

// The platform's own moves keep its look-up of names in any letter case current: the lookups
// after them answer from what the move did, whatever case they are spelled in.
TEST_F(FilesTest, AMoveKeepsTheLetterCaseLookupOfItsFolderCurrent) {
    // Mail is looked up once before the move, so the checks after it are made on a folder already
    // looked up.
    EXPECT_EQ(AttributesOf("C:\\Mail\\none.txt").error, ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(MoveFileExA("C:\\Mail\\Report.PDF", "C:\\Mail\\Done.pdf", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(AttributesOf("C:\\MAIL\\done.PDF").result, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(AttributesOf("C:\\Mail\\report.pdf").error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\Mail\\REPORT.pdf"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The old name, spelled in another case, is free again, so CREATE_NEW succeeds and the file
    // keeps the spelling given.
    HANDLE made =
        CreateFileA("C:\\Mail\\REPORT.pdf", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    EXPECT_TRUE(temp.Exists("Mail/REPORT.pdf"));
    // A name taken in another case is taken: a move that may not replace stops there, and an
    // exclusive creation too.
    EXPECT_FALSE(MoveFileA("C:\\Mail\\DONE.PDF", "C:\\Mail\\report.PDF"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(
        CreateFileA("C:\\Mail\\Report.pdf", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(temp.ReadFile("Mail/Done.pdf"), "12345");
}

} // namespace

namespace {

// A link shows as the platform shows one, and what is written at its name never reaches the
// link's target: a link in a target folder could otherwise take a saved file anywhere.
TEST_F(FilesTest, LinksAreReparsePointsAndNeverWrittenThrough) {
    temp.WriteFile("outside.txt", "keep");
    // Targets relative to Mail: one existing file outside Mail and one name that does not exist.
    ASSERT_EQ(::symlink("../outside.txt", temp.Native("Mail/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../missing.txt", temp.Native("Mail/dangling.txt").c_str()), 0);

    EXPECT_EQ(GetFileAttributesA("C:\\Mail\\link.txt"),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA("C:\\Mail\\dangling.txt"), FILE_ATTRIBUTE_REPARSE_POINT);

    // Every disposition that could write or create is refused on both links.
    for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        for (const char* path : {"C:\\Mail\\link.txt", "C:\\Mail\\dangling.txt"}) {
            HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << path;
        }
    }
    IStream* stream = nullptr;
    // Creating a stream through the dangling link is refused with MAPI_E_NO_ACCESS; the next
    // checks show the linked file kept its content and the missing target was not made.
    EXPECT_EQ(OpenStreamOnFile(nullptr, nullptr, STGM_CREATE | STGM_READWRITE,
                               const_cast<LPSTR>("C:\\Mail\\dangling.txt"), nullptr, &stream),
              MAPI_E_NO_ACCESS);
    EXPECT_EQ(temp.ReadFile("outside.txt"), "keep");
    EXPECT_FALSE(temp.Exists("missing.txt"));
    // Reading follows the link, as the platform's reads do.
    HANDLE file =
        CreateFileA("C:\\Mail\\link.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

// A flush works on a write handle but fails with ACCESS_DENIED on a read-only one.
TEST_F(FilesTest, AFlushNeedsAFileOpenForWriting) {
    HANDLE file =
        CreateFileA("C:\\Mail\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
    file = CreateFileA("C:\\Mail\\new.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetLastError(0);
    EXPECT_FALSE(FlushFileBuffers(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
}

// With FILE_FLAG_OPEN_REPARSE_POINT a device and a pipe open and report their own types while the
// link is refused; without the flag the link is followed to Report.PDF.
TEST_F(FilesTest, AnOpenFileTellsItsRealKindAndANameIsOpenedAsItself) {
    ASSERT_EQ(::mknod(temp.Native("Mail/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo(temp.Native("Mail/pipe").c_str(), 0666), 0);
    ASSERT_EQ(
        ::symlink(temp.Native("Mail/Report.PDF").c_str(), temp.Native("Mail/link.pdf").c_str()), 0);
    struct Case {
        const char* name;
        const char* path;
        DWORD flags;
        bool opens;
        DWORD type;
    } cases[] = {
        {"a file", "C:\\Mail\\Report.PDF", FILE_FLAG_OPEN_REPARSE_POINT, true, FILE_TYPE_DISK},
        {"a device", "C:\\Mail\\null", FILE_FLAG_OPEN_REPARSE_POINT, true, FILE_TYPE_CHAR},
        // Opened at once, with nobody at the other end.
        {"a named pipe", "C:\\Mail\\pipe", FILE_FLAG_OPEN_REPARSE_POINT, true, FILE_TYPE_PIPE},
        {"a symbolic link followed", "C:\\Mail\\link.pdf", 0, true, FILE_TYPE_DISK},
        {"a symbolic link opened as itself", "C:\\Mail\\link.pdf", FILE_FLAG_OPEN_REPARSE_POINT,
         false, FILE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HANDLE file = CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, c.flags, nullptr);
        ASSERT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file == INVALID_HANDLE_VALUE) {
            continue;
        }
        EXPECT_EQ(GetFileType(file), c.type);
        BY_HANDLE_FILE_INFORMATION information{};
        EXPECT_TRUE(GetFileInformationByHandle(file, &information));
        EXPECT_EQ(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        // Size and link count are checked only where the open reached Report.PDF.
        if (c.type == FILE_TYPE_DISK) {
            EXPECT_EQ(information.nFileSizeLow, 5u);
            EXPECT_EQ(information.nNumberOfLinks, 1u);
        }
        CloseHandle(file);
    }
}

} // namespace

namespace {

// A move that may not replace takes the name in one step: a file that reached the name first,
// however late, stays as it was, and the moved file keeps its own name.
TEST_F(FilesTest, AMoveThatMayNotReplaceLeavesAFileThatCameFirst) {
    temp.WriteFile("Mail/partial", "ours");
    // The file appears just before the first MoveFileExA runs, as if another program took the name
    // after any earlier check.
    embedded::ActBeforeNthCall("MoveFileExA", 1,
                               [&] { temp.WriteFile("Mail/taken.pdf", "another program's"); });

    EXPECT_FALSE(MoveFileExA("C:\\Mail\\partial", "C:\\Mail\\taken.pdf", MOVEFILE_WRITE_THROUGH));

    // The move fails with ALREADY_EXISTS, keeps the other program's content and leaves partial at
    // its own name, which a move to a free name then takes.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(temp.ReadFile("Mail/taken.pdf"), "another program's");
    EXPECT_EQ(temp.ReadFile("Mail/partial"), "ours");
    EXPECT_TRUE(MoveFileExA("C:\\Mail\\partial", "C:\\Mail\\free.pdf", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(temp.ReadFile("Mail/free.pdf"), "ours");
}

// An open store keeps its message files in use: a move never replaces one of them, in the
// store's folder or below it, while a file that is no message of it may still be replaced.
TEST_F(FilesTest, AMessageFileOfAnOpenStoreIsNeverReplacedByAMove) {
    std::filesystem::create_directories(temp.Native("Mail/Inbox"));
    temp.WriteFile("Mail/Inbox/a.msg", "a message");
    temp.WriteFile("Mail/notes.txt", "notes");
    // The store's folder stays held as long as this pointer lives.
    std::shared_ptr<void> store = embedded::HoldMessageFolder(temp.Native("Mail"));
    struct Case {
        const char* target;
        const char* relative;
        bool replaced;
    } cases[] = {
        {"C:\\Mail\\Inbox\\a.msg", "Mail/Inbox/a.msg", false},
        {"C:\\Mail\\Inbox\\A.MSG", "Mail/Inbox/a.msg", false},
        {"C:\\Mail\\notes.txt", "Mail/notes.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string before = temp.ReadFile(c.relative);
        // Remade each row, since a row whose move succeeds takes the partial file away.
        temp.WriteFile("Mail/partial", "attachment bytes");

        const BOOL moved = MoveFileExA("C:\\Mail\\partial", c.target,
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);

        // Refused rows report SHARING_VIOLATION and keep the old content, for the message name in
        // either case; notes.txt is replaced.
        EXPECT_EQ(moved != FALSE, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(temp.ReadFile(c.relative), "attachment bytes");
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            EXPECT_EQ(temp.ReadFile(c.relative), before);
        }
    }
    // Once the hold is released the same move replaces the message file.
    store.reset();
    temp.WriteFile("Mail/partial", "attachment bytes");
    EXPECT_TRUE(
        MoveFileExA("C:\\Mail\\partial", "C:\\Mail\\Inbox\\a.msg", MOVEFILE_REPLACE_EXISTING));
}

} // namespace

namespace {

// A move replaces the name it is given: a link of a message name elsewhere is replaced itself,
// while a message file reached through a link to its folder stays in use.
TEST_F(FilesTest, AMoveLooksAtTheFolderOfItsTargetNotThroughALinkAtTheName) {
    std::filesystem::create_directories(temp.Native("Mail/Inbox"));
    std::filesystem::create_directories(temp.Native("Out"));
    temp.WriteFile("Mail/Inbox/a.msg", "a message");
    // Out/copy.msg is a link to the message, and "Inbox link" is a link to the Inbox folder.
    std::filesystem::create_symlink(temp.Native("Mail/Inbox/a.msg"), temp.Native("Out/copy.msg"));
    std::filesystem::create_symlink(temp.Native("Mail/Inbox"), temp.Native("Inbox link"));
    std::shared_ptr<void> store = embedded::HoldMessageFolder(temp.Native("Mail"));

    temp.WriteFile("Mail/partial", "attachment bytes");
    // Reached through the folder link, the target is still a message file of the held store, so
    // the move is refused.
    EXPECT_FALSE(
        MoveFileExA("C:\\Mail\\partial", "C:\\Inbox link\\a.msg", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // partial is still there after the refused move; moving onto the file link replaces the link
    // itself with a plain file and leaves the message as it was.
    EXPECT_TRUE(MoveFileExA("C:\\Mail\\partial", "C:\\Out\\copy.msg", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(std::filesystem::is_symlink(temp.Native("Out/copy.msg")));
    EXPECT_EQ(temp.ReadFile("Out/copy.msg"), "attachment bytes");
    EXPECT_EQ(temp.ReadFile("Mail/Inbox/a.msg"), "a message");
}

// An open that reads a message file of an open store is refused before anything of the file
// changes, by the file's name or through a link; the store closed, the same opens go through.
TEST_F(FilesTest, AnOpenThatReadsAMessageFileOfAnOpenStoreIsRefusedUntouched) {
    std::filesystem::create_directories(temp.Native("Mail/Inbox"));
    // Made before a.msg exists; each row writes a.msg first, so the link then leads to it.
    std::filesystem::create_symlink(temp.Native("Mail/Inbox/a.msg"), temp.Native("Mail/link.bin"));
    struct Case {
        const char* name;
        const char* path;
        DWORD access;
        DWORD disposition;
    } cases[] = {
        {"read", "C:\\Mail\\Inbox\\a.msg", GENERIC_READ, OPEN_EXISTING},
        {"read through a link", "C:\\Mail\\link.bin", GENERIC_READ, OPEN_EXISTING},
        {"read and written anew", "C:\\Mail\\Inbox\\a.msg", GENERIC_READ | GENERIC_WRITE,
         CREATE_ALWAYS},
        {"read and cut", "C:\\Mail\\Inbox\\a.msg", GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING},
        {"read only, made anew", "C:\\Mail\\Inbox\\a.msg", GENERIC_READ, CREATE_ALWAYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again each row, since the creating and cutting rows empty it once the hold is
        // released.
        temp.WriteFile("Mail/Inbox/a.msg", "a message");
        // Taken inside the loop so every row starts with the store held.
        std::shared_ptr<void> store = embedded::HoldMessageFolder(temp.Native("Mail"));

        EXPECT_EQ(
            CreateFileA(c.path, c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr),
            INVALID_HANDLE_VALUE);
        // Refused with SHARING_VIOLATION, and the content is unchanged even for opens that would
        // have emptied it.
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(temp.ReadFile("Mail/Inbox/a.msg"), "a message");

        store.reset();
        HANDLE file =
            CreateFileA(c.path, c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // After release, OPEN_EXISTING sees the nine bytes of "a message", while CREATE_ALWAYS and
        // TRUNCATE_EXISTING empty the file.
        EXPECT_EQ(GetFileSize(file, nullptr), c.disposition == OPEN_EXISTING ? 9u : 0u);
        EXPECT_TRUE(CloseHandle(file));
    }
}

} // namespace

namespace {

// A move to another device copies and removes the file, when allowed, and answers a name that
// is taken there as a move on one device does.
TEST_F(FilesTest, AMoveToAnotherDeviceCopiesAndRefusesATakenNameAsAMoveOnOneDevice) {
    // mkdtemp replaces the X's with a new folder under /dev/shm; without one the test is skipped.
    char pattern[] = "/dev/shm/filvex-files-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no memory-backed folder to move to";
    }
    const std::string other = pattern;
    struct stat here {};
    struct stat there {};
    // The move crosses devices only when the two folders' st_dev differ; otherwise the new folder
    // is removed and the test skipped.
    if (::stat(temp.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        std::filesystem::remove_all(other);
        GTEST_SKIP() << "the memory-backed folder is on the same device";
    }
    // Drive D: now stands for the folder on the other device.
    embedded::MapDrive('D', other);
    temp.WriteFile("Mail/partial", "ours");
    {
        std::ofstream taken(other + "/taken.pdf", std::ios::binary);
        taken << "another program's";
    }

    // Copying is allowed but replacing is not, so a taken name there fails with ALREADY_EXISTS as
    // on one device, and both files keep their contents.
    EXPECT_FALSE(MoveFileExA("C:\\Mail\\partial", "D:\\taken.pdf", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    std::ifstream kept(other + "/taken.pdf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another program's");
    EXPECT_EQ(temp.ReadFile("Mail/partial"), "ours");

    // To a free name the file is copied across and the source removed.
    EXPECT_TRUE(MoveFileExA("C:\\Mail\\partial", "D:\\free.pdf", MOVEFILE_COPY_ALLOWED));
    std::ifstream moved(other + "/free.pdf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "ours");
    EXPECT_FALSE(temp.Exists("Mail/partial"));
    // Removes the folder made under /dev/shm.
    std::filesystem::remove_all(other);
}

} // namespace
