/*
 * Checks the ANSI text calls of the platform layer, which read CP_ACP text as UTF-8. They cover
 * stepping by character, converting to and from UTF-16, case mapping, comparison, bounded copies,
 * wsprintfA and FormatMessageA. The fixture resets the platform trace before and after each test,
 * so a fault armed in one test, such as the FormatMessageA failure, cannot reach another. Case
 * tables keep the expected output beside each input, and SCOPED_TRACE names the failing case.
 */
#include "platform/embedded/trace/fault_injection.h"
#include "platform/win32_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override { embedded::ResetPlatformTrace(); }
    void TearDown() override { embedded::ResetPlatformTrace(); }
};

// Splits text into the pieces CharNextA steps over, one string per character, so a test can show
// where each step lands.
std::vector<std::string> Characters(const char* text) {
    std::vector<std::string> out;
    for (const char* p = text; *p != '\0';) {
        const char* next = CharNextA(p);
        out.emplace_back(p, next);
        p = next;
    }
    return out;
}

TEST_F(TextTest, CharNextStepsWholeCharactersAndStopsAtTheEnd) {
    const char* text = "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82";
    EXPECT_EQ(Characters(text),
              (std::vector<std::string>{"Z", "o", "\xC3\xAB", " ", "\xE6\x97\xA5", "\xE6\x9C\xAC",
                                        " ", "\xF0\x9F\x99\x82"}));
    const char* end = text + std::strlen(text);
    // At the terminator CharNextA stays put, and CharPrevA from the end backs over the whole
    // four-byte last character. At the start of the text CharPrevA stays at the start.
    EXPECT_EQ(CharNextA(end), end);
    EXPECT_EQ(CharPrevA(text, end), end - 4);
    EXPECT_EQ(CharPrevA(text, text), text);

    // A stray continuation byte, a cut sequence and an over-long form each count as one
    // character per byte; a sequence cut by the terminator never steps past it.
    EXPECT_EQ(Characters("a\x80"
                         "b"),
              (std::vector<std::string>{"a", "\x80", "b"}));
    EXPECT_EQ(Characters("\xE6\x97"), (std::vector<std::string>{"\xE6", "\x97"}));
    EXPECT_EQ(Characters("\xC0\xAF"), (std::vector<std::string>{"\xC0", "\xAF"}));
}

TEST_F(TextTest, MultiByteToWideCharSizesAndConverts) {
    const char* text = "\xC3\xAB\xF0\x9F\x99\x82"; // ë, then a character outside the BMP
    // Length -1 counts the terminator: one unit for the two-byte letter, two for the pair and one
    // for the NUL make 4. The first 2 bytes alone give 1.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 2, nullptr, 0), 1);

    WCHAR wide[4] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4), 4);
    EXPECT_EQ(wide[0], 0x00EB);
    EXPECT_EQ(wide[1], 0xD83D);
    EXPECT_EQ(wide[2], 0xDE42);
    EXPECT_EQ(wide[3], 0);

    SetLastError(0);
    // A buffer of 3 cannot take the 4 units, so the call returns 0 and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char back[8] = {};
    // Back to 7 bytes: 2 and 4 for the two characters and 1 for the terminator, because the wide
    // length is -1.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, nullptr, nullptr), 7);
    EXPECT_STREQ(back, text);
}

TEST_F(TextTest, MultiByteToWideCharReadsTheWindowsCodePages) {
    struct Case {
        const char* name;
        UINT codePage;
        DWORD flags;
        std::string bytes;
        std::u16string wide; // empty: the conversion fails
        DWORD error;
    };
    const Case cases[] = {
        {"western", 1252, 0, "Caf\xE9 \x80", u"Caf\u00E9 \u20AC", 0},
        {"cyrillic", 1251, 0, "\xCF\xF0\xE8", u"\u041F\u0440\u0438", 0},
        {"japanese", 932, 0, "\x93\xfa\x96\x7b", u"\u65E5\u672C", 0},
        {"a byte outside the code page", 1253, 0, "a\xAAz", u"a\uFFFDz", 0},
        {"refused outside the code page", 1253, MB_ERR_INVALID_CHARS, "a\xAAz", u"",
         ERROR_NO_UNICODE_TRANSLATION},
        {"a code page unknown here", 4242, 0, "x", u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        const int length = static_cast<int>(c.bytes.size());
        // A null buffer with size 0 asks only for the count. In the failing cases that count is 0,
        // and the last error gives the reason.
        const int count =
            MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(), length, nullptr, 0);
        EXPECT_EQ(count, static_cast<int>(c.wide.size()));
        if (c.wide.empty()) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        std::u16string wide(c.wide.size(), u'\0');
        ASSERT_EQ(
            MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(), length, wide.data(), count),
            count);
        EXPECT_EQ(wide, c.wide);
    }
}

TEST_F(TextTest, CaseFoldingKeepsByteOffsets) {
    struct Case {
        const char* name;
        const char* text;
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"ascii", "Report.PDF", "report.pdf", "REPORT.PDF"},
        {"two-byte letters", "Zo\xC3\xAB \xC3\x84", "zo\xC3\xAB \xC3\xA4", "ZO\xC3\x8B \xC3\x84"},
        // The upper case of dotless i is one byte shorter: it stays as it is.
        {"other length kept", "\xC4\xB1x", "\xC4\xB1x", "\xC4\xB1X"},
        {"malformed byte kept",
         "A\xFF"
         "b",
         "a\xFF"
         "b",
         "A\xFF"
         "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lower = c.text;
        std::string upper = c.text;
        // CharLowerA maps in place and returns its argument. In every entry the output has the
        // same byte length as the input, so only characters whose other case has the same length
        // change.
        EXPECT_EQ(CharLowerA(lower.data()), lower.data());
        CharUpperA(upper.data());
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
}

TEST_F(TextTest, CompareIgnoresCaseAndGivesTheOrder) {
    EXPECT_EQ(lstrcmpiA("Mail\\Saved", "MAIL\\saved"), 0);
    EXPECT_EQ(lstrcmpiA("\xC3\x84rger", "\xC3\xA4RGER"), 0);
    EXPECT_LT(lstrcmpiA("apple", "Banana"), 0);
    EXPECT_GT(lstrcmpiA("Banana", "apple"), 0);
    EXPECT_LT(lstrcmpiA("abc", "ABCD"), 0);
    // A null string sorts before the empty one.
    EXPECT_LT(lstrcmpiA(nullptr, ""), 0);
    // ASCII and other characters side by side, in one path: by lower-case code point.
    EXPECT_GT(lstrcmpiA("Zeta", "alpha"), 0);
    // Order follows the lower-case code point across ASCII and other characters. Underscore sorts
    // below any non-ASCII letter. Z folds to z and so sorts above a, though in raw bytes it is
    // below.
    EXPECT_LT(lstrcmpiA("a_", "a\xC3\xA4"), 0);
    EXPECT_GT(lstrcmpiA("a\xC3\x84", "A_"), 0);
    EXPECT_EQ(lstrcmpiA("C:\\Out\\\xC3\x84rger.txt", "c:\\OUT\\\xC3\xA4rger.TXT"), 0);
}

TEST_F(TextTest, CopyAndLengthAreBounded) {
    char buffer[5];
    // A capacity of 5 keeps 4 characters and the terminator.
    EXPECT_EQ(lstrcpynA(buffer, "abcdefgh", sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(lstrlenA(buffer), 4);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST_F(TextTest, WsprintfFormatsTheConversionsUsed) {
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    char buffer[1024];
    // Formats into the shared 1024-byte buffer and copies the result out, so each table entry
    // holds its own string.
    auto print = [&](auto... args) {
        wsprintfA(buffer, args...);
        return std::string(buffer);
    };
    const Case cases[] = {
        {"value name", print("SD%d", 10), "SD10"},
        {"negative and unsigned", print("%d %u %lu %ld", -5, 7u, 4000000000u, -2),
         "-5 7 4000000000 -2"},
        {"hex and char", print("%x %X %c", 255, 255, 'q'), "ff FF q"},
        {"widths", print("[%5s|%-4d|%08x]", "ab", 42, 0xBEEF), "[   ab|42  |0000beef]"},
        {"percent and null text", print("100%% %s", static_cast<const char*>(nullptr)),
         "100% (null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    const std::string longText(2000, 'x');
    // 2000 characters do not fit the 1024-byte buffer, so the output is cut to 1023 characters,
    // and that count is returned.
    EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1023);
}

// Passes its variable arguments as a va_list to FormatMessageA with a capacity the caller chooses,
// for tests that need a small buffer.
DWORD Format(char* buffer, DWORD capacity, const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    const DWORD written =
        FormatMessageA(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buffer, capacity, &arguments);
    va_end(arguments);
    return written;
}

// The text that the formatter writes, checked against the count it returns.
std::string FormatText(const char* pattern, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, pattern);
    const DWORD written = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buffer,
                                         sizeof buffer, &arguments);
    va_end(arguments);
    // A zero count from a non-empty pattern is a failure. It becomes a marker, so the case table
    // shows it as a wrong string.
    if (written == 0 && std::strlen(pattern) > 0) {
        return "<failed>";
    }
    EXPECT_EQ(written, std::strlen(buffer));
    return buffer;
}

TEST_F(TextTest, FormatMessageInsertsAndEscapes) {
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    // In the escapes case, %n becomes CR LF, %. and %! give the character itself, and %0 ends the
    // output there.
    const Case cases[] = {
        {"string and number", FormatText("Failed %1!s! at %2!d!.", "C:\\Mail\\", -3),
         "Failed C:\\Mail\\ at -3."},
        {"long and unsigned", FormatText("%1!ld! %2!u!", 12, 4000000000u), "12 4000000000"},
        {"plain insert is a string", FormatText("File %1 here", "a.txt"), "File a.txt here"},
        {"repeated and out of order", FormatText("%2!s!-%1!d!-%2!s!", 7, "x"), "x-7-x"},
        {"escapes", FormatText("100%% done%n%.%!%0 not shown"), "100% done\r\n.!"},
        {"line breaks of the text kept", FormatText("a\nb"), "a\nb"},
        {"width in an insert", FormatText("[%1!5s!]", "ab"), "[   ab]"},
        {"insert ten", FormatText("%10 %1", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"),
         "j a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST_F(TextTest, FormatMessageRefusesABufferTooSmall) {
    char buffer[8];
    SetLastError(0);
    // "Files: 12" needs 9 characters and a terminator, more than 8. "N: 1234" needs 7 and the
    // terminator, an exact fit.
    EXPECT_EQ(Format(buffer, sizeof buffer, "Files: %1!d!", 12), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Format(buffer, sizeof buffer, "N: %1!d!", 1234), 7u);
    EXPECT_STREQ(buffer, "N: 1234");

    // The first FormatMessageA call after arming fails with the Win32 code taken from the HRESULT,
    // even though its pattern fits.
    embedded::FailNthCall("FormatMessageA", 1, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Format(buffer, sizeof buffer, "x"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

} // namespace
