/*
 * Checks the saved-folder record: RecordSavedFolder keeps folders newest first, each with one
 * trailing backslash and only once whatever its letter case, up to kSavedFolderCount;
 * IsInSavedFolder accepts only a plain absolute path strictly below a recorded folder; and
 * RecordFolderOfSavedFile chooses which folder a saved file adds.
 */
#include "options/saved_folders.h"

#include "tests/options/options_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using options_testing::OptionsTest;

class SavedFoldersTest : public OptionsTest {};

TEST_F(SavedFoldersTest, AFolderSavedIntoAgainMovesToTheFrontAndTheOldestGoesFromAFullRecord) {
    RecordSavedFolder("C:\\Mail");
    RecordSavedFolder("D:\\Archive\\");
    RecordSavedFolder("c:\\mail\\");
    EXPECT_EQ(SavedFolders(), (std::vector<std::string>{"c:\\mail\\", "D:\\Archive\\"}));
    for (int i = 1; i <= kSavedFolderCount; ++i) {
        RecordSavedFolder(("E:\\F" + std::to_string(i)).c_str());
    }
    const std::vector<std::string> folders = SavedFolders();
    ASSERT_EQ(folders.size(), static_cast<std::size_t>(kSavedFolderCount));
    EXPECT_EQ(folders.front(), "E:\\F" + std::to_string(kSavedFolderCount) + "\\");
    EXPECT_EQ(folders.back(), "E:\\F1\\");
}

// Matching is by whole folder names regardless of case, and a path with a dot part, an empty part,
// a forward slash or a colon after the drive is refused even when it starts with a saved folder.
TEST_F(SavedFoldersTest, OnlyAWholePathBelowASavedFolderIsInside) {
    RecordSavedFolder("C:\\Mail\\");
    RecordSavedFolder("\\\\server\\share\\Saved\\");
    // Written by hand, not a whole folder path: never counted.
    RecordSavedFolder("Relative\\");
    struct Case {
        const char* name;
        const char* path;
        bool inside;
    } cases[] = {
        {"a file of the folder", "C:\\Mail\\a.txt", true},
        {"letters in another case", "c:\\MAIL\\a.txt", true},
        {"a file of a subfolder", "C:\\Mail\\Ann Lee\\a.txt", true},
        {"a file on a share", "\\\\server\\share\\Saved\\a.txt", true},
        {"the folder itself", "C:\\Mail\\", false},
        {"a folder whose name starts alike", "C:\\Mailbox\\a.txt", false},
        {"another folder", "C:\\Windows\\win.ini", false},
        {"a climb out", "C:\\Mail\\..\\Windows\\win.ini", false},
        {"a part that is a dot", "C:\\Mail\\.\\a.txt", false},
        {"forward slashes", "C:\\Mail\\sub/../../Windows/win.ini", false},
        {"an empty part", "C:\\Mail\\\\a.txt", false},
        {"a stream name", "C:\\Mail\\a.txt:hidden", false},
        {"a relative path", "Relative\\a.txt", false},
        {"an empty path", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // IsInSavedFolder is handed the list read by SavedFolders rather than reading the record
        // itself.
        EXPECT_EQ(IsInSavedFolder(c.path, SavedFolders()), c.inside);
    }
}

TEST_F(SavedFoldersTest, ASavedFileRecordsTheTargetFolderWhenBelowItElseItsOwnFolder) {
    RecordFolderOfSavedFile("C:\\Mail\\", "C:\\Mail\\Ann\\a.txt");
    RecordFolderOfSavedFile("C:\\Mail", "D:\\Picked\\b.txt");
    EXPECT_EQ(SavedFolders(), (std::vector<std::string>{"D:\\Picked\\", "C:\\Mail\\"}));
}

} // namespace
