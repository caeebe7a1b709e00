/*
 * Checks embedded::DecodeToUtf8, which turns text in a Windows code page into UTF-8. A byte the
 * page lacks becomes the replacement character, and an unknown page gives no value. State left by
 * one text does not carry into the next.
 */
#include "platform/embedded/text/code_pages.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePages, DecodesTheCodePagesMessagesCarry) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t codePage;
        std::string utf8;
    };
    const Case cases[] = {
        {"western", "Caf\xE9 \x80", 1252, "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", 1251,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"japanese", "\x93\xfa\x96\x7b", 932, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"latin-1", "\xE9", 28591, "\xC3\xA9"},
        {"utf-8 stays", "\xC3\xA9", 65001, "\xC3\xA9"},
        {"byte outside the code page", "a\x81z", 65001, "a\xEF\xBF\xBDz"},
        {"shift state", "\x1B$B\x46\x7C\x1B(B!", 50220, "\xE6\x97\xA5!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedded::DecodeToUtf8(c.bytes, c.codePage), std::optional<std::string>(c.utf8));
    }
    // Code page 4242 is not one the decoder knows, so the result is an empty optional, not a
    // string.
    EXPECT_FALSE(embedded::DecodeToUtf8("x", 4242).has_value());
}

// A converter serves text after text: what one text left behind (a shift into another
// character set, a cut-off sequence) must not change the next one.
TEST(CodePages, EachTextStartsFromTheFirstState) {
    ASSERT_EQ(embedded::DecodeToUtf8("\x1B$B\x46\x7C", 50220), std::string("\xE6\x97\xA5"));
    EXPECT_EQ(embedded::DecodeToUtf8("FB", 50220), std::string("FB"));
    // A lead byte cut off by the end becomes the replacement character; it does not wait for the
    // first byte of the next call.
    ASSERT_EQ(embedded::DecodeToUtf8("a\x93", 932), std::string("a\xEF\xBF\xBD"));
    EXPECT_EQ(embedded::DecodeToUtf8("\x93\xfa", 932), std::string("\xE6\x97\xA5"));
}

} // namespace
