/*
 * Checks that embedded::SplitCommandLine breaks one command-line string into arguments by the
 * rules Windows programs use. Blanks and tabs separate arguments, and double quotes group text and
 * are dropped. Backslashes are literal unless they come before a quote, and shell characters have
 * no meaning.
 */
#include "platform/embedded/system/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLineTest, SplitsAsWindowsProgramsSplitTheirCommandLine) {
    struct Case {
        const char* name;
        const char* line;
        Arguments arguments;
    };
    // Backslashes before a quote, traced: three then a quote give one backslash and a literal
    // quote. Four then a quote give two backslashes, and the quote opens a group that runs to the
    // next quote.
    const Case cases[] = {
        {"blanks and tabs separate", "  a\tb  c ", {"a", "b", "c"}},
        {"quotes group and vanish", "\"abc\" d e", {"abc", "d", "e"}},
        {"quotes inside a word", "d\"e f\"g h", {"de fg", "h"}},
        {"backslashes alone are literal", "a\\\\\\b", {"a\\\\\\b"}},
        {"odd backslashes make the quote literal", "a\\\\\\\"b c", {"a\\\"b", "c"}},
        {"even backslashes before a quote halve", "a\\\\\\\\\"b c\" d", {"a\\\\b c", "d"}},
        {"a quoted folder keeps its final backslash", "\"C:\\Dir\\\\\" x", {"C:\\Dir\\", "x"}},
        {"doubled quote inside quotes", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"empty quotes are an empty argument", "a \"\" b", {"a", "", "b"}},
        {"shell characters are plain text",
         "\"C:\\My Files\\a&b.txt\" $HOME `id` (x) 'q' ;|>",
         {"C:\\My Files\\a&b.txt", "$HOME", "`id`", "(x)", "'q'", ";|>"}},
        {"nothing", "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedded::SplitCommandLine(c.line), c.arguments);
    }
}

} // namespace
