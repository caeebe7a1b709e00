/*
 * Checks ShownText against a table of cases. Control bytes, and the one extra character asked for,
 * come out as \xNN escapes. A non-zero limit cuts the result at whole characters so that it ends
 * in "..." and stays within the limit. A null text gives an empty string. Cases that need
 * CharNextA to step a UTF-8 sequence whole run only where a probe shows that it does.
 */
#include "base/shown_text.h"

#include "platform/win32_text.h"

#include <string>

#include <gtest/gtest.h>

// The limit counts the escapes and the mark. For "abcdefg" with limit 6, three characters and
// "..." fill it. For "ab\r\ncdefgh" with limit 8, "ab" plus the four-byte "\x0D" plus "..." would
// be 9, so the cut falls before the escape.
TEST(ShownText, WritesOutControlCharactersAndCutsVisiblyAtWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        char alsoWrittenOut;
        std::string shown;
        // Whole characters are those CharNextA steps over: a UTF-8 sequence where the code page
        // steps it whole, as the embedded platform's does; Windows steps UTF-8 byte by byte.
        bool needsUtf8Stepping = false;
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
         6, '\0', "a...", true},
        {"multi-byte characters kept whole", "Zo\xC3\xAB", 0, '\0', "Zo\xC3\xAB"},
    };
    const char sample[] = "\xE6\x97\xA5";
    // This probe runs once. It is true when CharNextA steps over the whole three-byte sample in
    // one go, which the multi-byte cut case needs.
    const bool stepsUtf8 = CharNextA(sample) == sample + 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUtf8Stepping && !stepsUtf8) {
            continue;
        }
        EXPECT_EQ(ShownText(c.text.c_str(), c.limit, c.alsoWrittenOut), c.shown);
    }
    EXPECT_EQ(ShownText(nullptr), "");
}
