// The codec between UTF-16 and UTF-8, under both rules for text that is not well formed: the
// message store's, which carries it through, and the platform's, which replaces it.
#include "platform/embedded/unicode/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using embedded::Malformed;

// One UTF-16 input with its UTF-8 under two modes. Malformed::Carry writes each lone surrogate in
// its own three-byte form, and Malformed::Replace writes the replacement character in its place.
struct WideCase {
    const char* name;
    std::u16string wide;
    std::string carried;
    std::string replaced; // empty: as carried, nothing replaced
};

TEST(Utf8FromUtf16, JoinsPairsAndCarriesOrReplacesLoneHalves) {
    const WideCase cases[] = {
        {"ASCII", u"Ann", "Ann", ""},
        {"letters of two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", ""},
        {"a pair", u"\U0001F4CE", "\xF0\x9F\x93\x8E", ""},
        {"a NUL", std::u16string(1, u'\0'), std::string(1, '\0'), ""},
        {"a high half before a letter",
         {0xD800, u'a'},
         "\xED\xA0\x80"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"a low half alone", {0xDC00}, "\xED\xB0\x80", "\xEF\xBF\xBD"},
        {"halves in the wrong order",
         {0xDC00, 0xD800},
         "\xED\xB0\x80\xED\xA0\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a high half at the end", {u'x', 0xD83D}, "x\xED\xA0\xBD", "x\xEF\xBF\xBD"},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wellFormed = c.replaced.empty();
        // replaced starts true so the Carry call is seen to clear it. The call without a mode must
        // give the carried text, so Carry is the default.
        bool replaced = true;
        EXPECT_EQ(embedded::Utf8FromUtf16(c.wide, Malformed::Carry, &replaced), c.carried);
        EXPECT_FALSE(replaced);
        EXPECT_EQ(embedded::Utf8FromUtf16(c.wide), c.carried);
        EXPECT_EQ(embedded::Utf8FromUtf16(c.wide, Malformed::Replace, &replaced),
                  wellFormed ? c.carried : c.replaced);
        EXPECT_EQ(replaced, !wellFormed);
    }
}

// A UTF-8 input with its UTF-16 under Carry and under Replace. Replace is expected to set its flag
// exactly when the replaced text holds U+FFFD.
struct NarrowCase {
    const char* name;
    std::string utf8;
    std::u16string carried;
    std::u16string replaced;
};

TEST(Utf16FromUtf8, ReadsByLeadBytesWhenCarriedAndByTheRulesWhenReplaced) {
    // Carry reads a lead byte's length and takes the next bytes as they are, so a bad trail byte
    // still gives one unit. For example, 0xC3 then '(' (0x28): 0xC3 & 0x1F = 3, shifted 6 gives
    // 0xC0, plus 0x28 gives 0xE8. Replace checks each byte and gives one U+FFFD per rejected byte.
    // A stray continuation byte or a sequence cut by the end becomes U+FFFD in both modes.
    const NarrowCase cases[] = {
        {"ASCII", "Ann", u"Ann", u"Ann"},
        {"four bytes make a pair", "\xF0\x9F\x93\x8E", u"\U0001F4CE", u"\U0001F4CE"},
        {"NULs inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
         std::u16string(u"a\0b", 3)},
        {"a stray continuation byte",
         "\x80"
         "a",
         u"\uFFFDa", u"\uFFFDa"},
        {"a sequence cut by the end", "\xE2\x82", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
        {"a trail byte that is none", "\xC3(", u"\u00E8", u"\uFFFD("},
        {"an over-long form", "\xC0\xAF", u"/", u"\uFFFD\uFFFD"},
        {"an encoded half of a pair", "\xED\xA0\x80", {0xD800}, u"\uFFFD\uFFFD\uFFFD"},
        {"ASCII, then a letter, then ASCII", "Bericht \xC3\x84rger.txt", u"Bericht \u00C4rger.txt",
         u"Bericht \u00C4rger.txt"},
        {"ASCII, then a sequence cut by the end", "name\xE2\x82", u"name\uFFFD\uFFFD",
         u"name\uFFFD\uFFFD"},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool replaced = false;
        EXPECT_EQ(embedded::Utf16FromUtf8(c.utf8, Malformed::Carry), c.carried);
        EXPECT_EQ(embedded::Utf16FromUtf8(c.utf8), c.carried);
        EXPECT_EQ(embedded::Utf16FromUtf8(c.utf8, Malformed::Replace, &replaced), c.replaced);
        EXPECT_EQ(replaced, c.replaced.find(u'\uFFFD') != std::u16string::npos);
    }
}

TEST(Utf16FromUtf8, CarriesEveryUnitThroughUtf8AndBack) {
    // Every 16-bit unit, lone surrogates included, must come back unchanged through the default
    // mode both ways. ASSERT stops at the first failing unit, so one fault does not report
    // thousands.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string wide(1, static_cast<char16_t>(unit));
        ASSERT_EQ(embedded::Utf16FromUtf8(embedded::Utf8FromUtf16(wide)), wide)
            << static_cast<unsigned>(unit);
    }
}

} // namespace
