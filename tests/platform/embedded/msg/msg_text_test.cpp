#include "platform/embedded/msg/msg_values.h"
#include "platform/embedded/trace/fault_injection.h"

#include <gtest/gtest.h>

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

} // namespace
