// Messages as they come broken: a boundary missing, base64 cut short, a charset wrong or unknown
// in the names and the text. What can be read is read (and saved as read); a part is taken out
// only when every byte outside it stays, and comes back byte for byte; otherwise the removal is
// refused with a reason and the file stays as it was.
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_stub.h"
#include "platform/embedded/unicode/utf8.h"
#include "tests/platform/embedded/mime_files/mime_detach_steps.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

using embedded::MessageData;

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// A multipart/mixed message with boundary "b1" of these parts; `closed` ends it with the close
// delimiter.
std::string Mixed(const std::vector<std::string>& parts, bool closed = true) {
    std::string text = "From: Ann <ann@example.com>\nSubject: broken\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n";
    for (const std::string& part : parts) {
        text += "--b1\n" + part + "\n";
    }
    return closed ? text + "--b1--\nepilogue\n" : text;
}

std::string WithoutLastLineEnd(const std::string& text) {
    return text.substr(0, text.size() - 1);
}

struct Attachment {
    std::string name;
    std::string content;
};

struct Case {
    const char* name;
    std::string message;
    // Every attachment as a save reads it, in order.
    std::vector<Attachment> read;
    // The attachment taken out, by its place in `read`; none when nothing can be read.
    int removed = -1;
    // Why the file cannot take the removal; null when it can.
    const char* refused = nullptr;
};

const char kTextPart[] = "Content-Type: text/plain\n\nthe text";
const char kBinPart[] = "Content-Type: application/octet-stream; name=\"a.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==";
const std::string kBinBytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
constexpr char kNotWhereFound[] = "the part's bytes are not where the parser found them";

std::vector<Case> Cases() {
    return {
        {"the close delimiter missing: a part before the last",
         Mixed({kTextPart, kBinPart, "Content-Type: text/plain; name=\"last.txt\"\n\nto the end"},
               false),
         {{"a.bin", kBinBytes}, {"last.txt", "to the end\n"}},
         0},
        {"the close delimiter missing: the last part runs to the end of the file",
         Mixed({kTextPart, kBinPart, "Content-Type: text/plain; name=\"last.txt\"\n\nto the end"},
               false),
         {{"a.bin", kBinBytes}, {"last.txt", "to the end\n"}},
         1,
         kNotWhereFound},
        {"the close delimiter missing, in CR LF",
         Crlf(
             Mixed({kBinPart, "Content-Type: text/plain; name=\"last.txt\"\n\nto the end"}, false)),
         {{"a.bin", kBinBytes}, {"last.txt", "to the end\r\n"}},
         0},
        {"no boundary parameter: the body is one text",
         "From: a@x\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed\n\n--b1\n" +
             std::string(kBinPart) + "\n--b1--\n",
         {}},
        {"a boundary that never comes: the body is the preamble",
         "From: a@x\nSubject: s\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"other\"\n\n--b1\n" +
             std::string(kBinPart) + "\n--b1--\n",
         {}},
        {"a delimiter missing between two parts: they read as one",
         Mixed({kTextPart, "Content-Type: text/plain; name=\"a.txt\"\n\naaa\n"
                           "Content-Type: text/plain; name=\"b.txt\"\n\nb"}),
         {{"a.txt", "aaa\nContent-Type: text/plain; name=\"b.txt\"\n\nb"}},
         0},
        {"a line that starts as the delimiter but is none, in an attached message",
         Mixed({"Content-Type: message/rfc822\n\nFrom: b@x\nSubject: inner\n\ninner body\n"
                "--b1x is text\n--b1\r~ is text too\nthe end",
                kBinPart}),
         {{"<none>", "From: b@x\nSubject: inner\n\ninner body\n--b1x is text\n--b1\r~ is text "
                     "too\nthe end"},
          {"a.bin", kBinBytes}},
         0},
        {"an attached message cut short by the delimiter of the multipart around its own",
         "From: a@x\nSubject: s\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b0\"\n\n--b0\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
         "Content-Type: message/rfc822\n\nFrom: b@x\nSubject: inner\n\ninner body\n--b0\n"
         "Content-Type: text/plain; name=\"c.txt\"\n\nccc\n--b1\n"
         "Content-Type: text/plain; name=\"d.txt\"\n\nddd\n--b0--\n",
         {{"<none>", "From: b@x\nSubject: inner\n\ninner body"},
          {"c.txt", "ccc\n--b1\nContent-Type: text/plain; name=\"d.txt\"\n\nddd"}},
         0,
         kNotWhereFound},
        // The parser takes the line end before a delimiter line for the one the delimiter line
        // has: a stub in the part's own line ends would read back a byte short.
        {"an attached message in LF lines before a delimiter line in CR LF",
         "From: a@x\nSubject: s\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\r\n"
         "Content-Type: message/rfc822\n\nFrom: b@x\n\nbody\n--b1\r\n"
         "Content-Type: text/plain; name=\"a.txt\"\n\naaa\n--b1--\n",
         {{"<none>", "From: b@x\n\nbody"}, {"a.txt", "aaa"}},
         0,
         kNotWhereFound},
        {"base64 cut short inside a group",
         Crlf(Mixed({kTextPart,
                     "Content-Type: image/png; name=\"a.png\"\n"
                     "Content-Transfer-Encoding: base64\n\niVBORw0KGgoAAAANSUhEUgAAAAEAAAAB\n"
                     "CAYAAAAfFcSJAAAAD"})),
         {{"a.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"
                                "\x1f\x15\xc4\x89\0\0\0",
                                36)}},
         0},
        {"base64 cut short after whole groups, without its padding",
         Mixed({"Content-Type: application/octet-stream; name=\"a.bin\"\n"
                "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ"}),
         {{"a.bin", kBinBytes}},
         0},
        {"base64 cut short with the file",
         WithoutLastLineEnd(Mixed({kTextPart, "Content-Type: application/octet-stream; "
                                              "name=\"a.bin\"\nContent-Transfer-Encoding: "
                                              "base64\n\nAAECAwQFBgcI"},
                                  false)),
         {{"a.bin", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9)}},
         0,
         kNotWhereFound},
        {"base64 with letters that are not base64",
         Mixed({"Content-Type: application/octet-stream; name=\"a.bin\"\n"
                "Content-Transfer-Encoding: base64\n\nAA!EC*AwQF\nBgcI.CQ=="}),
         {{"a.bin", kBinBytes}},
         0},
        {"an unknown charset in an RFC 2231 name and in the text",
         Mixed({"Content-Type: text/plain; charset=x-no-such-charset\n\nbody \xE9t\xE9",
                "Content-Type: text/plain; charset=x-no-such-charset\n"
                "Content-Disposition: attachment; filename*=x-no-such-charset''caf%E9.txt\n\n"
                "caf\xE9"}),
         {{"caf\xC3\xA9.txt", "caf\xE9"}},
         0},
        // GMime gives what it cannot convert from an encoded word as "?".
        {"an unknown charset in an RFC 2047 name",
         Mixed({"Content-Type: text/plain; name=\"=?x-unknown?Q?caf=E9.txt?=\"\n\ncaf\xE9"}),
         {{"caf?.txt", "caf\xE9"}},
         0},
        {"a name in UTF-8 that is not UTF-8",
         Mixed({"Content-Type: text/plain; name=\"=?utf-8?Q?caf=E9.txt?=\"\n\ncaf\xE9"}),
         {{"caf?.txt", "caf\xE9"}},
         0},
        {"a name of raw 8-bit bytes without a charset",
         Mixed({"Content-Type: text/plain; name=\"caf\xE9.txt\"\n\ncaf\xE9"}),
         {{"caf\xC3\xA9.txt", "caf\xE9"}},
         0},
        // A link's path and name are UTF-8 as every writer of stubs writes them; a stub that
        // holds other bytes names no file to follow.
        {"a stub of another program whose file URL is not UTF-8: the part it is",
         Mixed({kTextPart, "Content-Type: application/octet-stream; name=\"a.bin\"\n"
                           "X-Mozilla-External-Attachment-URL: file:///tmp/caf%E9.bin\n\n"
                           "You deleted an attachment from this message."}),
         {{"a.bin", "You deleted an attachment from this message."}},
         0},
        {"a stub of ours whose name is not UTF-8: the part it is",
         Mixed({kTextPart,
                "Content-Type: text/plain; name=\"a.txt\"\nX-Filvex-Detached: v=1; form=identity;\n"
                " size=3; sha256=" +
                    std::string(64, 'a') + "; encoded-sha256=" + std::string(64, 'a') +
                    ";\n name=Y2Fm6Q==; path=L3RtcC9h;\n"
                    " headers=Q29udGVudC1UeXBlOiB0ZXh0L3BsYWluOyBuYW1lPSJhLnR4dCIKCg==\n\n"
                    "stub text"}),
         {{"a.txt", "stub text"}},
         0},
        {"a name of bytes that are UTF-8 in no charset",
         Mixed({"Content-Type: text/plain; name=\"ab\xF6\xBC\x90\x97.txt\"\n\nab"}),
         {{"ab\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt", "ab"}},
         0},
        {"a name that breaks its line into a delimiter",
         Mixed({"Content-Type: text/plain; name=\"=?utf-8?Q?a=0A--b1=0A.txt?=\"\n\nab"}),
         {{"a\n--b1\n.txt", "ab"}},
         0},
        {"the wrong charset named for a quoted-printable text",
         Mixed({"Content-Type: text/plain; charset=us-ascii; name=\"n.txt\"\n"
                "Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=DF=\n"}),
         {{"n.txt", "Gr\xC3\xBC\xDF"}},
         0},
    };
}

TEST(MimeBadInputTest, WhatCanBeReadIsSavedAndAPartLeavesOnlyWhenNothingElseMoves) {
    for (const Case& test : Cases()) {
        SCOPED_TRACE(test.name);
        testing_support::TempFolder folder;
        folder.WriteFile("m.eml", test.message);
        MessageData message;
        embedded::MimePartPlaces places;
        ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("m.eml"), nullptr, message, &places),
                  S_OK);
        std::vector<ULONG> numbers;
        std::vector<Attachment> read;
        for (const auto& [number, attachment] : message.attachments) {
            numbers.push_back(number);
            const std::string name = attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("<none>");
            EXPECT_TRUE(embedded::IsWellFormedUtf8(name)) << name;
            read.push_back({name, attachment.Content()});
        }
        ASSERT_EQ(read.size(), test.read.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].name, test.read[i].name) << i;
            EXPECT_EQ(read[i].content, test.read[i].content) << read[i].name;
        }
        if (test.removed < 0) {
            continue;
        }

        const ULONG number = numbers.at(static_cast<std::size_t>(test.removed));
        embedded::MimeMessageFile file = mime_testing::FileAt(folder.Native("m.eml"));
        folder.WriteFile("out/.keep", "");
        const std::string saved = folder.Native("out/saved");
        const mime_testing::Outcome detach = mime_testing::Detach(file, number, saved);
        const std::string detached = folder.ReadFile("m.eml");
        if (test.refused != nullptr) {
            EXPECT_EQ(detach.result, MAPI_E_NO_SUPPORT);
            EXPECT_EQ(detach.reason, test.refused);
            EXPECT_EQ(detached, test.message) << "a refused removal leaves the file as it was";
            EXPECT_FALSE(folder.Exists("out/.saved.mime-part"));
            continue;
        }
        ASSERT_EQ(detach.result, S_OK) << detach.reason;
        // Every byte outside the part stays where it was.
        const embedded::MimePartPlace& place = places.at(number);
        const auto begin = static_cast<std::size_t>(place.begin);
        const std::size_t after = test.message.size() - static_cast<std::size_t>(place.end);
        ASSERT_GE(detached.size(), begin + after);
        EXPECT_EQ(detached.substr(0, begin), test.message.substr(0, begin));
        EXPECT_EQ(detached.substr(detached.size() - after), test.message.substr(place.end));
        EXPECT_NE(detached.substr(begin, detached.size() - after - begin)
                      .find(std::string(embedded::kDetachedHeader) + ":"),
                  std::string::npos);

        const mime_testing::Outcome reattach = mime_testing::Reattach(file, saved);
        ASSERT_EQ(reattach.result, S_OK) << reattach.reason;
        EXPECT_EQ(folder.ReadFile("m.eml"), test.message);
        EXPECT_FALSE(folder.Exists("out/.saved.mime-part"));
    }
}

} // namespace
