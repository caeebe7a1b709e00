// `filvex rule` run as a user runs it: a rule configured, then run on arriving mail with the
// string it printed, against a store of generated .msg files.
#include "host/rule_action.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;
using embedded::MessageDraft;
using embedded::UtcFileTime;

class RuleCommandTest : public cli_testing::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteMessage("Inbox/a.msg", MessageDraft()
                                        .Subject("Report")
                                        .From("Ann Lee", "ann@example.com")
                                        .Received(UtcFileTime(2024, 3, 5, 14, 7, 9))
                                        .File("report.pdf", "%PDF-1.4 report")
                                        .File("figures.csv", "q,r\n1,2\n"));
        WriteMessage("Inbox/b.msg", MessageDraft()
                                        .Subject("Photos")
                                        .From("Bob Martin", "bob@photos.example.org")
                                        .Received(UtcFileTime(2024, 3, 6, 9, 15, 0))
                                        .File("beach.txt", "sand"));
    }
    // Arguments go through the shell; `quoted` adds one argument quoted for it.
    static std::string Quoted(const std::string& argument) {
        std::string quoted = "'";
        for (char c : argument) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    // A path below the test's folder as the module sees it: on drive Z:, which is "/".
    std::string WindowsPath(const std::string& relative) const {
        std::string path = "Z:" + temp.path() + "/" + relative;
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        return path;
    }
};

TEST_F(RuleCommandTest, ARuleConfiguredThenRunOnArrivingMailSavesByItsString) {
    RunResult configured = Filvex("rule configure --folder ../out --subfolder sender --append date "
                                  "--remove");
    ASSERT_EQ(configured.status, 0) << configured.err;
    const std::size_t lineEnd = configured.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string text = configured.out.substr(0, lineEnd);
    EXPECT_EQ(text, "v: 1|c: saveatt|b: dr|p: " + WindowsPath("out/") + "|f: 1|r: |e: |");
    EXPECT_EQ(configured.out.substr(lineEnd + 1), std::string(kRuleActionDisplayName) + "\n");
    EXPECT_FALSE(fs::exists(temp.path() + "/user.reg")) << "a rule's options stay in the rule";
    EXPECT_TRUE(fs::is_directory(temp.path() + "/out")) << "the dialog's OK made the folder";

    RunResult run = Filvex("rule run --json --options " + Quoted(text) + " Inbox");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"messages\": 2, \"selected\": 2, \"files\": 3,"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"failed\": []"), std::string::npos) << run.out;
    EXPECT_EQ(temp.Tree("out"),
              (std::vector<std::string>{"Ann Lee/", "Ann Lee/2024-03-05 - figures.csv",
                                        "Ann Lee/2024-03-05 - report.pdf", "Bob Martin/",
                                        "Bob Martin/2024-03-06 - beach.txt"}));
    EXPECT_EQ(temp.ReadFile("out/Ann Lee/2024-03-05 - report.pdf"), "%PDF-1.4 report");
    embedded::MessageData saved;
    ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/a.msg", saved), S_OK);
    EXPECT_TRUE(saved.attachments.empty()) << "the string's r removed them";
    EXPECT_FALSE(fs::exists(temp.path() + "/user.reg"));
}

TEST_F(RuleCommandTest, ARunSaysWhyItsFilterPassedAnAttachmentOverAndWhereFilesWent) {
    const std::string text = "v: 1|c: saveatt|b: |p: " + WindowsPath("out/") + "|f: 0|r: .pdf|e: |";
    fs::create_directories(temp.path() + "/out");

    RunResult run = Filvex("rule run --json --options " + Quoted(text) + " Inbox");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(temp.Tree("out"), (std::vector<std::string>{"report.pdf"}));
    EXPECT_NE(run.err.find("figures.csv"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not contain the filter text \".pdf\""), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("nothing left"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"folder\": \"" + temp.path() + "/out"), std::string::npos) << run.out;
}

TEST_F(RuleCommandTest, ConfigureEndsWithoutAStringWhenCancelledOrRefused) {
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"Cancel", "rule configure --folder ../out --no", 1, ""},
        {"a command the string cannot carry", "rule configure --folder ../out --exec 'a | b'", 2,
         "The character | cannot be used"},
        {"bad usage", "rule configure --subfolder moon", 2, "moon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = Filvex(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

TEST_F(RuleCommandTest, ARuleThatNamesNoFolderFailsEachMessageAndSavesNothing) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"no p: field", "v: 1|c: saveatt|b: rl|f: 0|r: |e: |"},
        {"an empty p: field", "v: 1|c: saveatt|b: rl|p: |f: 0|r: |e: |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = temp.Tree("store");
        RunResult run = Filvex("rule run --json --options " + Quoted(c.text) + " Inbox/a.msg");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("message Inbox/a.msg: the rule names no target folder"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("\"messages\": 0"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"files\": 0"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"failed\": [\"Inbox/a.msg\"]"), std::string::npos) << run.out;
        EXPECT_EQ(temp.Tree("store"), before);
        embedded::MessageData after;
        ASSERT_EQ(embedded::ReadMsgFile(temp.path() + "/store/Inbox/a.msg", after), S_OK);
        EXPECT_EQ(after.attachments.size(), 2u);
    }
}

TEST_F(RuleCommandTest, ARunThatFailsSaysWhichMessageAndWhy) {
    // The folder the rule names is gone: a rule makes none.
    RunResult run =
        Filvex("rule run --options " +
               Quoted("v: 1|c: saveatt|b: |p: " + WindowsPath("gone") + "|f: 0|r: |e: |") +
               " Inbox/a.msg");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("message Inbox/a.msg: no file could be made below the target folder"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("0 of 1 messages"), std::string::npos) << run.out;
    EXPECT_EQ(Filvex("rule run --options x Inbox/none.msg").status, 2);
}

} // namespace
