/*
 * Tests UnzipSavedArchive on archives that the shared fixture builds in the test's folder, seen as
 * drive C:. Each test saves the archive in Att and unpacks it into that same folder. It then
 * compares the folder's whole tree with the expected set, so a stray or leftover file fails the
 * test. Failure paths come from fault injection, which fails the nth traced platform call, or from
 * damaging archive bytes in place. They check the returned result and that any file left behind is
 * whole. Entry times rely on the fixture's daylight-saving zone to show the local-to-UTC
 * conversion.
 */
#include "archive/unzip_saved_archive.h"
#include "platform/win32_files.h"
#include "platform/win32_time.h"
#include "tests/archive/archive_fixture.h"

#include <fstream>
#include <functional>

namespace {

using archive_testing::ArchiveTest;
using archive_testing::Entry;
using Tree = std::set<std::string>;

// Adds a short unpack call and two small helpers to the fixture: one damages archive bytes, one
// builds UTC instants for the time checks.
class UnzipSavedArchiveTest : public ArchiveTest {
  protected:
    // Archives are saved in C:\Att\, which is also the folder they unpack into.
    bool Unzip(const char* archive = "pack.zip") {
        // Only the two-argument form is used here. Tests that need the overwrite flag, the set of
        // files of this run or the separator for counted names call UnzipSavedArchive directly.
        return UnzipSavedArchive((std::string("C:\\Att\\") + archive).c_str(), "C:\\Att\\");
    }

    // ASSERT_LT keeps the index inside the file. XOR with the nonzero 0x5A always changes the
    // byte, for example 0x41 becomes 0x1B. The file is then written back whole in binary mode.
    void CorruptByte(const std::string& relative, std::size_t at) const {
        std::string bytes = temp.ReadFile(relative);
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        std::ofstream(temp.Native(relative), std::ios::binary) << bytes;
    }

    static FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
        // Fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
        // milliseconds. The day of week is left 0 because the conversion does not use it.
        const SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
        FILETIME result{};
        SystemTimeToFileTime(&time, &result);
        return result;
    }
};

// Joins the two 32-bit halves into one 100-nanosecond count, so EXPECT_EQ compares and prints a
// single number instead of a struct.
std::uint64_t Ticks(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

TEST_F(UnzipSavedArchiveTest, FolderAndFileEntriesUnpackWithTheEntryTime) {
    WriteArchive("Att/pack.zip", {{"docs/", ""}, {"docs/a.txt", "alpha"}});

    EXPECT_TRUE(Unzip());

    // The folder entry "docs/" becomes a folder of its own, and nothing else appears beside the
    // two entries.
    EXPECT_EQ(Tree(), (::Tree{"Att/", "Att/pack.zip", "Att/docs/", "Att/docs/a.txt"}));
    HANDLE file =
        CreateFileA("C:\\Att\\docs\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
    // The default entry time is 12:20:30 on 15 July. Summer time is UTC+2, so all three file times
    // must be 10:20:30 UTC.
    const FILETIME expected = Utc(2004, 7, 15, 10, 20, 30); // 12:20:30 summer time
    EXPECT_EQ(Ticks(created), Ticks(expected));
    EXPECT_EQ(Ticks(accessed), Ticks(expected));
    EXPECT_EQ(Ticks(written), Ticks(expected));
    EXPECT_EQ(temp.ReadFile("Att/docs/a.txt"), "alpha");
    const auto creates = embedded::CallsOf("CreateFileA");
    // Two creates in all: the extraction's create of a.txt and this test's own read-back open
    // above. The trace packs the access rights into the upper 32 bits and the creation disposition
    // from bit 8.
    ASSERT_EQ(creates.size(), 2u);
    // A new file only: a link put at the name meanwhile makes the create fail, not write through.
    EXPECT_EQ(creates[0].flags, (std::uint64_t{GENERIC_WRITE} << 32) | (CREATE_NEW << 8));
}

TEST_F(UnzipSavedArchiveTest, LargeEntryAndWinterTimeUnpack) {
    std::string data(300000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Multiplying by a large odd number and shifting gives bytes that vary along the data, so
        // a chunk copied to the wrong place would show.
        data[i] = static_cast<char>((i * 7919) >> 5);
    }
    // The tm_zip fields run seconds, minutes, hours, day, month counted from 0, year. So this is 1
    // January 1999, 02:03:04 local, which is 01:03:04 UTC at winter time's UTC+1.
    WriteArchive("Att/pack.zip", {{"big.bin", data, {4, 3, 2, 1, 0, 1999}}});

    EXPECT_TRUE(Unzip());

    for (const auto& write : embedded::CallsOf("WriteFile")) {
        // Each WriteFile records its byte count. At most 65536 per call means the 300000 bytes
        // take at least five writes (4 × 65536 = 262144 is too few).
        EXPECT_LE(write.flags, 65536u);
    }
    HANDLE file =
        CreateFileA("C:\\Att\\big.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    EXPECT_EQ(Ticks(written), Ticks(Utc(1999, 1, 1, 1, 3, 4))); // 02:03:04 winter time
    EXPECT_EQ(temp.ReadFile("Att/big.bin"), data);
}

TEST_F(UnzipSavedArchiveTest, AnExistingFileIsReplacedOnlyWhenOverwriting) {
    struct Case {
        const char* name;
        bool overwrite;
        bool writtenThisRun;
        ::Tree tree;
        const char* counted;
    };
    // A counted name puts the separator and a number before the extension: "a.txt" becomes "a -
    // 1.txt". The test passes " - " as the separator.
    const Case cases[] = {
        {"not overwriting: the entry is counted",
         false,
         false,
         {"Att/", "Att/a.txt", "Att/a - 1.txt", "Att/pack.zip"},
         "Att/a - 1.txt"},
        {"overwriting: replaced", true, false, {"Att/", "Att/a.txt", "Att/pack.zip"}, "Att/a.txt"},
        // A file this run wrote may be an attachment's only copy: never replaced.
        {"overwriting a file of this run: counted",
         true,
         true,
         {"Att/", "Att/a.txt", "Att/a - 1.txt", "Att/pack.zip"},
         "Att/a - 1.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty Att, so a counted file from an earlier case cannot push
        // the counter to 2.
        std::filesystem::remove_all(temp.Native("Att"));
        // The old content is longer than "new". A replaced file reading back exactly "new" shows
        // it was cut to the new length, not written over in place with an old tail left.
        temp.WriteFile("Att/a.txt", "older and longer content");
        WriteArchive("Att/pack.zip", {{"a.txt", "new"}});
        FilesOfRun written;
        if (c.writtenThisRun) {
            // The name is given in other case, yet the third case still gets a counted name, so
            // the lookup in FilesOfRun matches names regardless of case.
            written.Add("C:\\Att\\A.TXT");
        }

        EXPECT_TRUE(
            UnzipSavedArchive("C:\\Att\\pack.zip", "C:\\Att\\", c.overwrite, &written, " - "));

        EXPECT_EQ(Tree(), c.tree);
        EXPECT_EQ(temp.ReadFile(c.counted), "new");
        if (std::string(c.counted) != "Att/a.txt") {
            EXPECT_EQ(temp.ReadFile("Att/a.txt"), "older and longer content");
        }
        // The file that took the entry is added to the run's set in every case, whether it was
        // replaced or counted.
        EXPECT_TRUE(written.Contains(("C:\\Att\\" + std::string(c.counted).substr(4)).c_str()));
    }
}

TEST_F(UnzipSavedArchiveTest, NothingIsWrittenThroughALink) {
    temp.WriteFile("victim.txt", "outside the folder");
    std::filesystem::create_directories(temp.Native("Att"));
    std::filesystem::create_directories(temp.Native("elsewhere"));
    // Relative link targets resolve from Att: "evil" points at a file outside the folder,
    // "dangling" at one that does not exist, and "dir" at an outside folder.
    std::filesystem::create_symlink("../victim.txt", temp.Native("Att/evil"));
    std::filesystem::create_symlink("../missing.txt", temp.Native("Att/dangling"));
    std::filesystem::create_symlink("../elsewhere", temp.Native("Att/dir"));
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        WriteArchive("Att/pack.zip", {{"evil", "e"}, {"dangling", "d"}});
        // With either overwrite value, an entry named like a link is saved under a counted name.
        // The link's target is not written, and a dangling link does not create its target.
        EXPECT_TRUE(UnzipSavedArchive("C:\\Att\\pack.zip", "C:\\Att\\", overwrite, nullptr, " - "));
        EXPECT_EQ(temp.ReadFile("victim.txt"), "outside the folder");
        EXPECT_FALSE(std::filesystem::exists(temp.Native("missing.txt")));
        EXPECT_EQ(temp.ReadFile("Att/evil - 1"), "e");
        EXPECT_EQ(temp.ReadFile("Att/dangling - 1"), "d");
        // The counted files are removed so the second pass again produces "- 1" names rather than
        // "- 2".
        std::filesystem::remove(temp.Native("Att/evil - 1"));
        std::filesystem::remove(temp.Native("Att/dangling - 1"));

        WriteArchive("Att/pack.zip", {{"dir/x.txt", "x"}});
        // An entry below a linked folder fails the extraction, and the folder the link points at
        // stays empty.
        EXPECT_FALSE(
            UnzipSavedArchive("C:\\Att\\pack.zip", "C:\\Att\\", overwrite, nullptr, " - "));
        EXPECT_TRUE(std::filesystem::is_empty(temp.Native("elsewhere")));
    }
}

// A name that leaves the folder ends the extraction at its entry; the entries before it stay
// and nothing is written outside the folder.
TEST_F(UnzipSavedArchiveTest, NamesThatClimbOutEndTheExtraction) {
    // Each name has a ".." component under either separator. Some would resolve inside the folder,
    // like "sub/.." or "a/./../x", and they still end the extraction, so the component itself is
    // refused wherever it leads.
    const char* names[] = {"../x.txt", "sub\\..\\x.txt", "..",       "sub/..",
                           "sub\\..",  "a/./../x",       "a\\..\\.."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(temp.Native("Att"));
        WriteArchive("Att/pack.zip", {{"first.txt", "1"}, {name, "evil"}, {"after.txt", "3"}});

        EXPECT_FALSE(Unzip());

        // first.txt, unpacked before the bad entry, stays and after.txt is never reached. No "sub"
        // or "a" folder appears, so the name is refused before any folder of it is made.
        EXPECT_EQ(Tree(), (::Tree{"Att/", "Att/pack.zip", "Att/first.txt"}));
    }
}

// Names that look like whole paths are joined below the folder: they land inside it or fail.
TEST_F(UnzipSavedArchiveTest, NamesThatLookLikePathsStayInsideTheFolder) {
    struct Case {
        const char* name;
        bool result;
        ::Tree added;
    };
    // A drive letter fails with nothing written. Leading slashes or backslashes, single or
    // doubled, are dropped and the rest is joined below Att. "." components vanish, so "a/./b/./x"
    // lands as a/b/x, and "..." is an ordinary name.
    const Case cases[] = {
        {"C:\\x", false, {}},
        {"C:/x", false, {}},
        {"/etc/x", true, {"Att/etc/", "Att/etc/x"}},
        {"\\etc\\x", true, {"Att/etc/", "Att/etc/x"}},
        {"\\\\server\\x", true, {"Att/server/", "Att/server/x"}},
        {"//server/x", true, {"Att/server/", "Att/server/x"}},
        {"a/./b/./x", true, {"Att/a/", "Att/a/b/", "Att/a/b/x"}},
        {"...", true, {"Att/..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp.Native("Att"));
        WriteArchive("Att/pack.zip", {{c.name, "data"}});

        EXPECT_EQ(Unzip(), c.result);

        ::Tree expected{"Att/", "Att/pack.zip"};
        expected.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(Tree(), expected);
    }
}

TEST_F(UnzipSavedArchiveTest, EntryNamedLikeItsArchiveCannotOverwriteIt) {
    // The second entry has the same name as the archive being read.
    WriteArchive("Att/pack.zip", {{"first.txt", "1"}, {"pack.zip", "not an archive"}});
    const std::string archive = temp.ReadFile("Att/pack.zip");

    EXPECT_TRUE(Unzip());

    // The archive is byte for byte unchanged, and the entry that would have replaced it is saved
    // under a counted name instead.
    EXPECT_EQ(temp.ReadFile("Att/pack.zip"), archive);
    EXPECT_EQ(temp.ReadFile("Att/first.txt"), "1");
    EXPECT_EQ(temp.ReadFile("Att/pack - 1.zip"), "not an archive");
}

TEST_F(UnzipSavedArchiveTest, NameTooLongForTheFolderEndsTheExtraction) {
    // C:\Att\ has 7 characters: a name of 253 makes 260.
    WriteArchive("Att/pack.zip", {{std::string(252, 'n'), "fits"}, {std::string(253, 'm'), "no"}});

    // With the 7-character folder, the 252-character name makes a 259-character path and unpacks;
    // the 253-character name reaches 260 and stops the extraction.
    EXPECT_FALSE(Unzip());

    EXPECT_EQ(Tree(), (::Tree{"Att/", "Att/pack.zip", "Att/" + std::string(252, 'n')}));
}

TEST_F(UnzipSavedArchiveTest, FilesThatAreNoArchivesExtractNothing) {
    temp.WriteFile("Att/text.zip", "just some text, no archive");
    temp.WriteFile("Att/empty.zip", "");
    WriteArchive("Att/whole.zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
    const std::string whole = temp.ReadFile("Att/whole.zip");
    // Keeping only the first half drops the archive's end, where its directory and end record are,
    // so the file cannot be opened as an archive.
    temp.WriteFile("Att/cut.zip", whole.substr(0, whole.size() / 2));
    // Tree lists names only, so comparing with it after each attempt shows that nothing was added
    // and none of these files was removed.
    const ::Tree before = Tree();

    for (const char* archive : {"text.zip", "empty.zip", "cut.zip", "missing.zip"}) {
        SCOPED_TRACE(archive);
        EXPECT_FALSE(Unzip(archive));
        EXPECT_EQ(Tree(), before);
    }
}

// An archive whose directory or end record is damaged, or whose end record counts other than
// the entries its directory holds, cannot be read whole: its extraction fails, also where the
// entries the library can still reach came out.
TEST_F(UnzipSavedArchiveTest, AnArchiveThatCannotBeReadWholeFailsItsExtraction) {
    // The end record: its last 22 bytes (no comment); the entry counts at 8 and 10, the
    // directory's offset at 16.
    auto setCount = [](std::string& bytes, unsigned count) {
        // The two counts are written low byte first, into both the field for this disk and the
        // total: 4 becomes the bytes 0x04, 0x00.
        const std::size_t end = bytes.size() - 22;
        for (std::size_t at : {end + 8, end + 10}) {
            bytes[at] = static_cast<char>(count & 0xFF);
            bytes[at + 1] = static_cast<char>(count >> 8);
        }
    };
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool lastComesOut; // the library still reaches the last entry
    };
    // Only a count of one too many lets all three real entries come out before the library fails
    // looking for a fourth. Every other damage stops it before c.txt, and the extraction fails in
    // every case.
    const Case cases[] = {
        {"a corrupt directory record",
         [](std::string& bytes) { bytes[bytes.find("PK\x01\x02") + 3] = '\x7F'; }, false},
        {"a directory offset past the directory",
         [](std::string& bytes) { bytes[bytes.size() - 22 + 16] += 7; }, false},
        {"a directory offset short of the directory",
         [](std::string& bytes) { bytes[bytes.size() - 22 + 16] -= 7; }, false},
        {"a truncated end", [](std::string& bytes) { bytes.resize(bytes.size() - 9); }, false},
        {"an end record that counts one entry too few",
         [&](std::string& bytes) { setCount(bytes, 2); }, false},
        {"an end record that counts no entry", [&](std::string& bytes) { setCount(bytes, 0); },
         false},
        {"an end record that counts one entry too many",
         [&](std::string& bytes) { setCount(bytes, 4); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp.Native("Att"));
        WriteArchive("Att/pack.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
        std::string bytes = temp.ReadFile("Att/pack.zip");
        c.damage(bytes);
        // The damaged copy replaces the archive whole, with the same length except in the
        // truncated case.
        std::ofstream(temp.Native("Att/pack.zip"), std::ios::binary | std::ios::trunc) << bytes;

        EXPECT_FALSE(Unzip());
        EXPECT_EQ(std::filesystem::exists(temp.Native("Att/c.txt")), c.lastComesOut);
    }
}

// Damaged data fails its entry, and the broken file is not left behind as if it were good.
TEST_F(UnzipSavedArchiveTest, DamagedEntryDataFailsAndItsFileIsRemoved) {
    struct Case {
        const char* name;
        int method;
    };
    const Case cases[] = {
        {"stored data that fails its check value", 0},
        {"compressed data that cannot be inflated or fails its check value", Z_DEFLATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp.Native("Att"));
        Entry second{"b.txt", std::string(2000, 'b') + "the end"};
        second.method = c.method;
        WriteArchive("Att/pack.zip", {{"a.txt", "a"}, second, {"c.txt", "c"}});
        // A byte of the second entry's data: after its 30-byte local header and 5-byte name.
        const std::string bytes = temp.ReadFile("Att/pack.zip");
        // The search starts at 4 to skip the first entry's header at offset 0, so it finds the
        // second entry's header.
        const std::size_t secondHeader = bytes.find("PK\x03\x04", 4);
        ASSERT_NE(secondHeader, std::string::npos);
        // Three bytes into the data. For the stored case that is one of the 2000 'b' bytes, so the
        // check value no longer matches.
        CorruptByte("Att/pack.zip", secondHeader + 30 + 5 + 3);

        EXPECT_FALSE(Unzip());

        // a.txt stays, the broken b.txt is removed, and c.txt is never reached.
        EXPECT_EQ(Tree(), (::Tree{"Att/", "Att/pack.zip", "Att/a.txt"}));
    }
}

TEST_F(UnzipSavedArchiveTest, FailingCallsFailTheExtraction) {
    struct Case {
        embedded::OperationName operation;
        int nth; // 0: every call
        bool result;
        ::Tree files; // besides the archive
    };
    // The archive holds first.txt, then docs/a.txt. The cases are read against that order: a
    // second create or write belongs to a.txt, and an empty docs folder can remain after a.txt
    // fails.
    const Case cases[] = {
        {"ArchiveOpenFile", 1, false, {}},
        {"CreateDirectoryA", 0, false, {"Att/first.txt"}}, // no docs, so no a.txt
        {"CreateFileA", 1, false, {}},
        {"CreateFileA", 2, false, {"Att/first.txt", "Att/docs/"}},
        {"WriteFile", 1, false, {}},
        {"WriteFile", 2, false, {"Att/first.txt", "Att/docs/"}},
        // The data is whole; only the times are missing.
        {"SystemTimeToFileTime", 2, false, {"Att/first.txt", "Att/docs/", "Att/docs/a.txt"}},
        {"LocalFileTimeToFileTime", 2, false, {"Att/first.txt", "Att/docs/", "Att/docs/a.txt"}},
        {"SetFileTime", 1, false, {"Att/first.txt"}},
        // The library does not look at the close of an archive it only read.
        {"ArchiveCloseFile", 1, true, {"Att/first.txt", "Att/docs/", "Att/docs/a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
        std::filesystem::remove_all(temp.Native("Att"));
        WriteArchive("Att/pack.zip", {{"first.txt", "1"}, {"docs/a.txt", "alpha"}});
        // Reset so that the nth call is counted from this extraction only.
        embedded::ResetPlatformTrace();
        if (c.nth == 0) {
            embedded::FailEveryCall(c.operation, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        } else {
            embedded::FailNthCall(c.operation, c.nth, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        }

        EXPECT_EQ(Unzip(), c.result);

        ::Tree expected{"Att/", "Att/pack.zip"};
        expected.insert(c.files.begin(), c.files.end());
        EXPECT_EQ(Tree(), expected);
    }
}

// The library searches for the archive's directory twice, so a failing read may cost nothing;
// otherwise the extraction fails, and a file is either whole or not there.
TEST_F(UnzipSavedArchiveTest, EveryFailingArchiveReadFailsTheExtractionOrCostsNothing) {
    const std::string data(100000, 'a');
    WriteArchive("Att/pack.zip", {{"first.txt", "1"}, {"docs/a.txt", data}});
    // A clean run first, to count how many archive reads an extraction makes; each of them is then
    // failed in turn.
    ASSERT_TRUE(Unzip());
    const int reads = static_cast<int>(embedded::CallsOf("ArchiveReadFile").size());
    // More than three reads ensures the loop covers reads beyond the two that may be free.
    ASSERT_GT(reads, 3);
    int failed = 0;
    for (int nth = 1; nth <= reads; ++nth) {
        SCOPED_TRACE(nth);
        // Removes the earlier output but keeps pack.zip, so each run starts from the same archive.
        std::filesystem::remove_all(temp.Native("Att/docs"));
        std::filesystem::remove(temp.Native("Att/first.txt"));
        embedded::ResetPlatformTrace();
        embedded::FailNthCall("ArchiveReadFile", nth, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));

        const bool result = Unzip();

        failed += result ? 0 : 1;
        // A file that exists after a failed run must still hold all 100000 bytes; a partial a.txt
        // would fail here.
        if (result || temp.Exists("Att/docs/a.txt")) {
            EXPECT_EQ(temp.ReadFile("Att/docs/a.txt"), data);
        }
    }
    EXPECT_GE(failed, reads - 2);
}

} // namespace
