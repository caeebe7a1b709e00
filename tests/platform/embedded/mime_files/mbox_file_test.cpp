#include "platform/embedded/mime_files/mbox_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

using embedded::ListMboxMessages;
using embedded::MboxUnescaper;

std::vector<std::string> MessagesOf(const testing_support::TempFolder& folder,
                                    const std::string& bytes) {
    folder.WriteFile("box", bytes);
    const auto ranges = ListMboxMessages(folder.Native("box"));
    std::vector<std::string> messages;
    if (!ranges) {
        ADD_FAILURE() << "the mbox file was not read";
        return messages;
    }
    for (const auto& range : *ranges) {
        messages.push_back(bytes.substr(range.begin, range.end - range.begin));
    }
    return messages;
}

struct SplitCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
};

TEST(MboxFileTest, EachFromLineStartsAMessage) {
    const std::vector<SplitCase> cases = {
        {"mboxrd with empty lines between",
         "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody\n\n"
         "From b@x Mon Jan  1 00:00:00 2024\nSubject: two\n\n>From here\n\n",
         {"Subject: one\n\nbody\n", "Subject: two\n\n>From here\n"}},
        {"Netscape's \"From - \" without an empty line before",
         "From - \nSubject: one\n\nbody\nFrom - \nSubject: two\n\nbody\n",
         {"Subject: one\n\nbody\n", "Subject: two\n\nbody\n"}},
        {"CRLF lines",
         "From a\r\nSubject: one\r\n\r\nbody\r\n\r\nFrom b\r\nSubject: two\r\n",
         {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n"}},
        {"a byte order mark before the first line",
         "\xEF\xBB\xBF"
         "From a\nSubject: s\n",
         {"Subject: s\n"}},
        {"a last line without its line end", "From a\nSubject: s\n\nend", {"Subject: s\n\nend"}},
        {"no message", "", {}},
    };
    for (const SplitCase& test : cases) {
        testing_support::TempFolder folder;
        EXPECT_EQ(MessagesOf(folder, test.bytes), test.messages) << test.name;
    }
}

TEST(MboxFileTest, AFileThatStartsWithFromIsAnMbox) {
    testing_support::TempFolder folder;
    folder.WriteFile("box", "From a\nSubject: s\n");
    folder.WriteFile("bom", "\xEF\xBB\xBF"
                            "From a\n");
    folder.WriteFile("eml", "Subject: s\n\nFrom here\n");
    EXPECT_TRUE(embedded::LooksLikeMbox(folder.Native("box")));
    EXPECT_TRUE(embedded::LooksLikeMbox(folder.Native("bom")));
    EXPECT_FALSE(embedded::LooksLikeMbox(folder.Native("eml")));
    EXPECT_FALSE(embedded::LooksLikeMbox(folder.Native("missing")));
}

TEST(MboxFileTest, EscapedFromLinesLoseOneMark) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"one mark", ">From here\n", "From here\n"},
        {"two marks", ">>From here\n", ">From here\n"},
        {"a quote that is no From line", ">Fromage\n> From\n>Fro\n", ">Fromage\n> From\n>Fro\n"},
        {"inside a line", "a >From b\n", "a >From b\n"},
        {"a quote at the end", "x\n>>Fr", "x\n>>Fr"},
    };
    for (const Case& test : cases) {
        // Whole, and fed one byte at a time: a block may end anywhere in an escaped line.
        MboxUnescaper whole;
        std::string all = whole.Feed(test.in.data(), test.in.size());
        all += whole.Finish();
        EXPECT_EQ(all, test.out) << test.name;
        MboxUnescaper bytewise;
        std::string out;
        for (char c : test.in) {
            out += bytewise.Feed(&c, 1);
        }
        out += bytewise.Finish();
        EXPECT_EQ(out, test.out) << test.name << ", byte by byte";
    }
}

} // namespace
