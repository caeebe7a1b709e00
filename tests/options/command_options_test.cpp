// Which record of options a command runs with, and how long a replaced record lives.
#include "options/command_options.h"

#include "options/options_persistence.h"
#include "tests/options/options_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using options_testing::kDocumentsTarget;
using options_testing::OptionsTest;
using testing_support::kMachineRegistryFile;
using testing_support::kUserRegistryFile;

class CommandOptionsTest : public OptionsTest {
  protected:
    void TearDown() override {
        ReleaseCommandOptions();
        OptionsTest::TearDown();
    }
};

TEST_F(CommandOptionsTest, TheMachineKeyReplacesTheUsersOptions) {
    struct Case {
        const char* name;
        const char* user;    // values of the user's key, or no key
        const char* machine; // values of the machine's key, or no key
        HKEY root;
        std::int32_t appendSenderName;
        std::int32_t advancedEnabled;
        const char* target;
    };
    const Case cases[] = {
        {"no key at all", nullptr, nullptr, HKEY_CURRENT_USER, 0, 1, kDocumentsTarget},
        {"the user's key alone", "\"AN\"=dword:00000001\n\"SD\"=\"C:\\\\Mine\"", nullptr,
         HKEY_CURRENT_USER, 1, 1, "C:\\Mine\\"},
        {"an empty machine key wins with the defaults",
         "\"AN\"=dword:00000001\n\"SD\"=\"C:\\\\Mine\"", "", HKEY_LOCAL_MACHINE, 0, 1,
         kDocumentsTarget},
        {"the administrator's values, EA included", "\"AN\"=dword:00000001\n\"SD\"=\"C:\\\\Mine\"",
         "\"EA\"=dword:00000000\n\"SD\"=\"C:\\\\Shared\"", HKEY_LOCAL_MACHINE, 0, 0,
         "C:\\Shared\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp.WriteFile(kUserRegistryFile, "");
        temp.WriteFile(kMachineRegistryFile, "");
        if (c.user != nullptr) {
            WriteUserOptions(c.user);
        }
        if (c.machine != nullptr) {
            WriteMachineOptions(c.machine);
        }
        const std::shared_ptr<SaveOptions> options = AcquireCommandOptions();
        ASSERT_TRUE(options);
        EXPECT_TRUE(options->loaded);
        EXPECT_EQ(options->optionsKeyFound, c.user != nullptr || c.machine != nullptr);
        EXPECT_EQ(options->registryRoot->RootKey(), c.root);
        EXPECT_EQ(options->appendSenderName, c.appendSenderName);
        EXPECT_EQ(options->advancedEnabled, c.advancedEnabled);
        EXPECT_STREQ(options->targetFolder, c.target);
        EXPECT_EQ(CurrentCommandOptions(), options);
    }
}

// An administrator's settings never give way to the user's unseen: a machine key that is there
// but cannot be read leaves no options in force, and no command runs.
TEST_F(CommandOptionsTest, AMachineKeyThatIsThereButCannotBeReadLeavesNoOptionsInForce) {
    WriteUserOptions("\"AN\"=dword:00000001");
    WriteMachineOptions("\"AE\"=dword:00000001");
    // The machine's key is opened first; when it cannot be read, the user's is never opened.
    embedded::FailNthCall("RegOpenKeyExA", 1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    LONG error = ERROR_SUCCESS;
    EXPECT_FALSE(AcquireCommandOptions());
    embedded::ClearFaults();
    // The administrator's, which is only read, with read access.
    const auto opened = embedded::CallsOf("RegOpenKeyExA");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].flags, KEY_READ);

    struct Case {
        const char* name;
        std::string machine;
        LONG error;
        HKEY root; // of the record in force, when there is one
    };
    const std::string machine = "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                                "\"RA\"=dword:00000000\n";
    std::string withoutMark;
    for (char c : machine) {
        withoutMark += std::string(1, c) + '\0';
    }
    const Case cases[] = {
        {"UTF-16 without its mark", withoutMark, ERROR_REGISTRY_CORRUPT, nullptr},
        {"a line that is no value", machine + "RA=0\n", ERROR_REGISTRY_CORRUPT, nullptr},
        {"a file of another root's keys only", "[HKEY_CURRENT_USER\\Other]\n", ERROR_SUCCESS,
         HKEY_CURRENT_USER},
        {"a whole file", machine, ERROR_SUCCESS, HKEY_LOCAL_MACHINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp.WriteFile(kMachineRegistryFile, c.machine);
        const auto options = LoadCommandOptions(&error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(options == nullptr, c.root == nullptr);
        if (options) {
            EXPECT_EQ(options->registryRoot->RootKey(), c.root);
        }
    }
    // A machine file that is not there is no failure: the user's options are in force, and the
    // user's own key is opened after the machine's, with full access.
    std::filesystem::remove(temp.path() + "/" + kMachineRegistryFile);
    embedded::ClearCallLog();
    const auto options = LoadCommandOptions(&error);
    EXPECT_EQ(error, static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_TRUE(options);
    EXPECT_EQ(options->registryRoot->RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(options->appendSenderName, 1);
    const auto openedBoth = embedded::CallsOf("RegOpenKeyExA");
    ASSERT_EQ(openedBoth.size(), 2u);
    EXPECT_EQ(openedBoth[0].flags, KEY_READ);
    EXPECT_EQ(openedBoth[1].flags, KEY_ALL_ACCESS);
}

// The administrator's key is there for users who cannot write it: a machine file the user may
// only read is in force. Root may write any file, so the loading runs as an unprivileged user.
TEST_F(CommandOptionsTest, AMachineFileTheUserCanOnlyReadIsInForce) {
    WriteUserOptions("\"RA\"=dword:00000000\n\"SD\"=\"C:\\\\Mine\"");
    WriteMachineOptions("\"RA\"=dword:00000001\n\"SD\"=\"C:\\\\Shared\"");
    const std::string machineFile = temp.path() + "/" + kMachineRegistryFile;
    ASSERT_EQ(::chmod(machineFile.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(3);
        }
        if (::access(machineFile.c_str(), W_OK) == 0) {
            ::_exit(4); // the file is still writable: nothing would be shown
        }
        const auto options = LoadCommandOptions();
        const bool inForce = options->registryRoot->RootKey() == HKEY_LOCAL_MACHINE &&
                             options->removeAttachments == 1 &&
                             std::string(options->targetFolder) == "C:\\Shared\\";
        ::_exit(inForce ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the privileges could not be dropped";
    ASSERT_NE(WEXITSTATUS(status), 4) << "the user could still write the machine file";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the administrator's read-only key is not in force";
}

TEST_F(CommandOptionsTest, AnAdministratorsRecordIsWrittenBackToTheMachineKey) {
    WriteUserOptions("\"AN\"=dword:00000000");
    WriteMachineOptions("");
    const auto options = AcquireCommandOptions();
    options->appendSubject = 1;
    SaveToRegistry(*options);
    EXPECT_NE(temp.ReadFile(kMachineRegistryFile).find("\"AS\"=dword:00000001"), std::string::npos);
    EXPECT_EQ(temp.ReadFile(kUserRegistryFile).find("\"AS\""), std::string::npos);
}

TEST_F(CommandOptionsTest, AReplacedRecordStaysValidForItsHolder) {
    WriteUserOptions("\"SD\"=\"C:\\\\First\"\n\"FI\"=\"first\"");
    std::shared_ptr<SaveOptions> held = AcquireCommandOptions();
    const SaveOptions* heldRecord = held.get();

    // A call in the middle of the run, after the options changed, replaces the current record.
    WriteUserOptions("\"SD\"=\"C:\\\\Second\"\n\"FI\"=\"second\"");
    const auto replacement = AcquireCommandOptions();
    EXPECT_EQ(CurrentCommandOptions(), replacement);
    EXPECT_NE(replacement.get(), heldRecord);
    EXPECT_STREQ(replacement->targetFolder, "C:\\Second\\");

    EXPECT_EQ(held.get(), heldRecord);
    EXPECT_STREQ(held->targetFolder, "C:\\First\\");
    EXPECT_STREQ(held->nameFilter, "first");
    EXPECT_EQ(held->registryRoot->RootKey(), HKEY_CURRENT_USER);

    // Once neither the module nor a holder keeps it, the record is gone.
    std::weak_ptr<SaveOptions> watched = held;
    held.reset();
    EXPECT_TRUE(watched.expired());
    ReleaseCommandOptions();
    EXPECT_FALSE(CurrentCommandOptions());
}

} // namespace
