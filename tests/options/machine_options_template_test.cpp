// The administrator's template in docs/: imported as it stands, the machine's key it makes is in
// force and holds the defaults, and it names every value an administrator may set.
#include "options/command_options.h"
#include "options/registry_names.h"
#include "tests/options/options_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using options_testing::kDocumentsTarget;
using options_testing::OptionsTest;
using testing_support::kMachineRegistryFile;
using testing_support::kUserRegistryFile;

std::string ReadTemplate() {
    std::ifstream file(std::string(FILVEX_TEST_SUPPORT) + "/../../docs/filvex-machine-options.reg",
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The template names the 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE as 64-bit Windows shows it;
// that view is the one the module reads, and the embedded registry has no other.
std::string AsTheModuleReadsIt(std::string text) {
    const std::string view = "SOFTWARE\\WOW6432Node\\";
    const std::size_t at = text.find(view);
    if (at != std::string::npos) {
        text.replace(at, view.size(), "SOFTWARE\\");
    }
    return text;
}

class MachineOptionsTemplateTest : public OptionsTest {
  protected:
    void TearDown() override {
        ReleaseCommandOptions();
        OptionsTest::TearDown();
    }
};

TEST_F(MachineOptionsTemplateTest, ImportedAsItStandsItIsInForceWithTheDefaults) {
    const std::string text = ReadTemplate();
    ASSERT_FALSE(text.empty()) << "no docs/filvex-machine-options.reg";
    ASSERT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Morvane\\Filvex\\Options]"),
              std::string::npos);
    temp.WriteFile(kUserRegistryFile, OptionsFile("HKEY_CURRENT_USER", "\"AN\"=dword:00000001"));
    temp.WriteFile(kMachineRegistryFile, AsTheModuleReadsIt(text));

    SaveOptions defaults;
    InitOptions(defaults);
    const std::shared_ptr<SaveOptions> options = AcquireCommandOptions();
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->optionsKeyFound);
    EXPECT_EQ(options->registryRoot->RootKey(), HKEY_LOCAL_MACHINE);
    const struct {
        const char* name;
        std::int32_t SaveOptions::*field;
    } flags[] = {
        {"EA", &SaveOptions::advancedEnabled},      {"AN", &SaveOptions::appendSenderName},
        {"AE", &SaveOptions::appendSenderEmail},    {"AD", &SaveOptions::appendReceivedDate},
        {"AT", &SaveOptions::appendReceivedTime},   {"AS", &SaveOptions::appendSubject},
        {"O", &SaveOptions::overwriteExisting},     {"RA", &SaveOptions::removeAttachments},
        {"AL", &SaveOptions::leaveLinks},           {"ZI", &SaveOptions::zipSaved},
        {"UZ", &SaveOptions::unzipSaved},           {"SO", &SaveOptions::optionsExpanded},
        {"SE", &SaveOptions::saveEmbeddedMessages}, {"SP", &SaveOptions::promptForNames},
        {"SRR", &SaveOptions::showReattachSummary}, {"SSP", &SaveOptions::setSummaryProperties},
        {"SFN", &SaveOptions::subfolderMode},
    };
    for (const auto& flag : flags) {
        EXPECT_EQ((*options).*flag.field, defaults.*flag.field) << flag.name;
    }
    EXPECT_STREQ(options->targetFolder, kDocumentsTarget);
    EXPECT_STREQ(options->nameFilter, defaults.nameFilter);
    EXPECT_STREQ(options->commandLine, defaults.commandLine);
    EXPECT_STREQ(options->fieldSeparator, defaults.fieldSeparator);
    EXPECT_STREQ(options->dateSeparator, defaults.dateSeparator);
    EXPECT_STREQ(options->timeSeparator, defaults.timeSeparator);
    EXPECT_STREQ(options->dateTimeSeparator, defaults.dateTimeSeparator);
}

TEST_F(MachineOptionsTemplateTest, NamesEveryValueAnAdministratorMaySet) {
    const std::string text = ReadTemplate();
    const char* names[] = {
        registry_names::kAdvancedEnabled,      registry_names::kAppendSenderName,
        registry_names::kAppendSenderEmail,    registry_names::kAppendReceivedDate,
        registry_names::kAppendReceivedTime,   registry_names::kAppendSubject,
        registry_names::kOverwriteExisting,    registry_names::kRemoveAttachments,
        registry_names::kLeaveLinks,           registry_names::kZipSaved,
        registry_names::kUnzipSaved,           registry_names::kOptionsExpanded,
        registry_names::kSaveEmbeddedMessages, registry_names::kPromptForNames,
        registry_names::kShowReattachSummary,  registry_names::kSetSummaryProperties,
        registry_names::kSubfolderMode,        registry_names::kNameFilter,
        registry_names::kCommandLine,          registry_names::kFieldSeparator,
        registry_names::kDateSeparator,        registry_names::kTimeSeparator,
        registry_names::kDateTimeSeparator,    registry_names::kTargetFolder,
    };
    for (const char* name : names) {
        EXPECT_NE(text.find("\"" + std::string(name) + "\"="), std::string::npos) << name;
    }
}

} // namespace
