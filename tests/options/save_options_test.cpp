/*
 * Checks that InitOptions resets a SaveOptions record to fixed defaults and takes its registry
 * root from its argument, that LoadOptions falls back to a folder below the documents folder and
 * loads a record only once, and how DefaultTargetFolder answers when shell calls fail. Stored
 * values come through WriteUserOptions and LoadedUserOptions on the OptionsTest fixture, and
 * embedded fault injection makes a named platform call fail so each fallback is reached.
 */
#include "options/save_options.h"

#include "options/recent_folders.h"
#include "tests/options/options_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using options_testing::kDocumentsTarget;
using options_testing::OptionsTest;

class SaveOptionsTest : public OptionsTest {};

// Every field is first moved off its default, so the checks below show that a second InitOptions
// resets a record already in use rather than only filling a fresh one.
TEST_F(SaveOptionsTest, AFreshRecordHoldsTheDefaults) {
    SaveOptions options;
    InitOptions(options);
    // Every field away from its default, then back through a second InitOptions.
    std::memset(options.fieldSeparator, 'x', sizeof options.fieldSeparator - 1);
    options.loaded = options.optionsKeyFound = true;
    options.advancedEnabled = options.saveEmbeddedMessages = options.showReattachSummary = 0;
    options.deleteReattachedFiles = options.setSummaryProperties = 0;
    options.appendSenderName = options.appendSubject = options.zipSaved = 1;
    options.removeAttachments = options.leaveLinks = options.specifyNames = 1;
    options.subfolderMode = kSubjectSubfolder;
    // A recent folder is added so the empty list expected at the end shows InitOptions clears it.
    AddRecentFolder(options, "C:\\Old");
    BoundedCopy(options.nameFilter, kNameFilterCapacity, ".pdf");
    BoundedCopy(options.commandLine, kCommandLineCapacity, "notepad");
    // Given a MachineRoot, the record's root answers HKEY_LOCAL_MACHINE; the call without one at
    // the end goes back to HKEY_CURRENT_USER.
    InitOptions(options, std::make_unique<MachineRoot>());

    EXPECT_EQ(options.registryRoot->RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(options.loaded);
    EXPECT_FALSE(options.optionsKeyFound);
    // subfolderMode belongs here too: the kSubjectSubfolder set above must go back to 0.
    for (const std::int32_t cleared :
         {options.appendSenderName, options.appendSenderEmail, options.appendReceivedDate,
          options.appendReceivedTime, options.appendSubject, options.overwriteExisting,
          options.removeAttachments, options.leaveLinks, options.zipSaved, options.unzipSaved,
          options.optionsExpanded, options.specifyNames, options.promptForNames,
          options.subfolderMode}) {
        EXPECT_EQ(cleared, 0);
    }
    for (const std::int32_t set :
         {options.advancedEnabled, options.saveEmbeddedMessages, options.showReattachSummary,
          options.deleteReattachedFiles, options.setSummaryProperties}) {
        EXPECT_EQ(set, 1);
    }
    EXPECT_STREQ(options.fieldSeparator, " - ");
    EXPECT_STREQ(options.dateSeparator, "-");
    EXPECT_STREQ(options.timeSeparator, ".");
    EXPECT_STREQ(options.dateTimeSeparator, " ");
    EXPECT_STREQ(options.targetFolder, "");
    EXPECT_STREQ(options.nameFilter, "");
    EXPECT_STREQ(options.commandLine, "");
    EXPECT_EQ(RecentFolders(options), Padded({}));

    InitOptions(options);
    EXPECT_EQ(options.registryRoot->RootKey(), HKEY_CURRENT_USER);
}

// With no stored options the load still marks the record loaded but reports no options key, and
// the documents target becomes both the target folder and the only recent folder.
TEST_F(SaveOptionsTest, WithoutStoredOptionsTheTargetIsBelowTheDocumentsFolder) {
    SaveOptions options = LoadedUserOptions();
    EXPECT_TRUE(options.loaded);
    EXPECT_FALSE(options.optionsKeyFound);
    EXPECT_STREQ(options.targetFolder, kDocumentsTarget);
    EXPECT_EQ(RecentFolders(options), Padded({kDocumentsTarget}));
}

TEST_F(SaveOptionsTest, ASecondLoadChangesNothing) {
    // The text is in registry export form, so each doubled backslash stands for one; AN is a dword
    // and SD a string, and the folder comes back with a trailing backslash.
    WriteUserOptions("\"AN\"=dword:00000001\n\"SD\"=\"C:\\\\First\"");
    SaveOptions options = LoadedUserOptions();
    ASSERT_STREQ(options.targetFolder, "C:\\First\\");

    // Different stored values before a second LoadOptions on the same record: it still returns
    // S_OK but keeps AN's 1 and the first folder, and adds no recent entry.
    WriteUserOptions("\"AN\"=dword:00000000\n\"SD\"=\"C:\\\\Second\"");
    EXPECT_EQ(LoadOptions(options), S_OK);
    EXPECT_EQ(options.appendSenderName, 1);
    EXPECT_STREQ(options.targetFolder, "C:\\First\\");
    EXPECT_EQ(RecentFolders(options), Padded({"C:\\First\\"}));
}

// With every call working the documents path is used; when SHGetSpecialFolderLocation fails
// nothing counts as found and only the suffix is left; when only SHGetPathFromIDListA fails the
// result still counts as found but uses a fixed drive.
TEST_F(SaveOptionsTest, TheDefaultFolderWhenTheShellFails) {
    struct Case {
        const char* name;
        std::optional<embedded::OperationName> failingOperation;
        bool found;
        const char* folder;
    };
    const Case cases[] = {
        {"documents folder named", std::nullopt, true, "C:\\Documents\\MailAttachments"},
        {"no documents folder", embedded::OperationName("SHGetSpecialFolderLocation"), false,
         "\\MailAttachments"},
        {"no path for the folder", embedded::OperationName("SHGetPathFromIDListA"), true,
         "c:\\MailAttachments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's fault, so each row fails only its own call.
        embedded::ResetPlatformTrace();
        if (c.failingOperation) {
            embedded::FailEveryCall(*c.failingOperation, E_FAIL);
        }
        // Preset text, so the check below shows the buffer is overwritten rather than appended to.
        char folder[MAX_PATH] = "left over";
        EXPECT_EQ(DefaultTargetFolder(folder), c.found);
        EXPECT_STREQ(folder, c.folder);

        SaveOptions options = LoadedUserOptions();
        // Whatever DefaultTargetFolder answered, a load without stored options uses its folder
        // plus a trailing backslash.
        EXPECT_EQ(std::string(options.targetFolder), std::string(c.folder) + "\\");
        EXPECT_EQ(RecentFolders(options), Padded({options.targetFolder}));
    }
}

// The folder location the shell hands out is released exactly once, through CoTaskMemFree.
TEST_F(SaveOptionsTest, TheDocumentsLocationIsFreed) {
    char folder[MAX_PATH];
    ASSERT_TRUE(DefaultTargetFolder(folder));
    EXPECT_EQ(embedded::CallsOf("CoTaskMemFree").size(), 1u);
}

} // namespace
