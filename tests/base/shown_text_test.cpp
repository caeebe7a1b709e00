#include "base/shown_text.h"

#include <string>

#include <gtest/gtest.h>

TEST(ShownText, WritesOutControlCharactersAndCutsVisiblyAtWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        char alsoWrittenOut;
        std::string shown;
    } cases[] = {
        {"plain text as it stands", "LinkTo_a.txt", 0, '\0', "LinkTo_a.txt"},
        {"line breaks, tab, escape and delete", "a\r\nb\tc\x1B\x7F", 0, '\0',
         "a\\x0D\\x0Ab\\x09c\\x1B\\x7F"},
        {"the character asked for", "a -> b", 0, '>', "a -\\x3E b"},
        {"a text that fits its limit exactly", "abcdef", 6, '\0', "abcdef"},
        {"a longer text ends in the mark within the limit", "abcdefg", 6, '\0', "abc..."},
        {"a written-out character is never split", "ab\r\ncdefgh", 8, '\0', "ab..."},
        {"a multi-byte character is never split",
         "a\xE6\x97\xA5\xE6\x9C\xAC"
         "bcdef",
         6, '\0', "a..."},
        {"multi-byte characters kept whole", "Zo\xC3\xAB", 0, '\0', "Zo\xC3\xAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownText(c.text.c_str(), c.limit, c.alsoWrittenOut), c.shown);
    }
    EXPECT_EQ(ShownText(nullptr), "");
}
