#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/trace/fault_injection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(MsgText, LocaleGivesItsCodePage) {
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0409), 1252u); // English (United States)
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0419), 1251u); // Russian
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0411), 932u);  // Japanese
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0804), 936u);  // Chinese (PRC)
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0404), 950u);  // Chinese (Taiwan)
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x041A), 1250u); // Croatian
    EXPECT_EQ(embedded::MsgCodePageOfLocale(0x0C1A), 1251u); // Serbian (Cyrillic)
}

TEST(MsgText, EightBitStringsReadInTheirCodePage) {
    embedded::ResetPlatformTrace();
    struct Case {
        const char* name;
        std::string content;
        std::uint32_t codePage;
        std::string utf8;
    };
    const Case cases[] = {
        {"western, its terminator left out", std::string("Caf\xE9\0", 5), 1252, "Caf\xC3\xA9"},
        {"japanese", "\x93\xfa\x96\x7b", 932, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a code page unknown here reads as western", "\xE9", 4242, "\xC3\xA9"},
        {"the system's code page says nothing of the message's", "\xE9", 0, "\xC3\xA9"},
        {"empty", std::string(1, '\0'), 932, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedded::DecodeMsgNarrowText(c.content, c.codePage), c.utf8);
    }
}

// Text set anew as 8-bit goes back into the message's code page only where it reads back the same.
TEST(MsgText, EightBitTextIsWrittenInItsCodePageOnlyWhenItFits) {
    embedded::ResetPlatformTrace();
    struct Case {
        const char* name;
        std::string utf8;
        std::uint32_t codePage;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"ascii", "Report.pdf", 1252, "Report.pdf"},
        {"western letters and the euro", "Caf\xC3\xA9 \xE2\x82\xAC", 1252, "Caf\xE9 \x80"},
        {"cyrillic in its code page", "\xD0\x94", 1251, "\xC4"},
        {"cyrillic in the western one", "\xD0\x94", 1252, std::nullopt},
        {"ascii in a code page of two bytes a character", "a.txt", 932, "a.txt"},
        {"japanese needs its two-byte forms", "\xE6\x97\xA5", 932, std::nullopt},
        {"a code page unknown here", "\xC3\xA9", 4242, std::nullopt},
        {"a nul would end the text", std::string("a\0b", 3), 1252, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(embedded::EncodeMsgNarrowText(c.utf8, c.codePage), c.bytes);
    }
}

} // namespace
