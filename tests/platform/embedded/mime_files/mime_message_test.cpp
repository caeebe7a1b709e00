#include "platform/embedded/mime_files/mime_message.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

using embedded::AttachmentData;
using embedded::MessageData;

// A message of the given parts, in a multipart/mixed with CRLF line ends.
std::string Mixed(const std::string& headers, const std::vector<std::string>& parts,
                  const std::string& type = "multipart/mixed") {
    std::string text = headers + "MIME-Version: 1.0\r\nContent-Type: " + type +
                       "; boundary=\"b1\"\r\n\r\npreamble\r\n";
    for (const std::string& part : parts) {
        text += "--b1\r\n" + part + "\r\n";
    }
    return text + "--b1--\r\n";
}

MessageData Read(const testing_support::TempFolder& folder, const std::string& bytes) {
    folder.WriteFile("m.eml", bytes);
    MessageData message;
    EXPECT_EQ(embedded::ReadMimeMessage(folder.Native("m.eml"), nullptr, message), S_OK);
    return message;
}

std::string Content(const AttachmentData& attachment) {
    const embedded::PropertyValue* value = attachment.Find(PR_ATTACH_DATA_BIN);
    const std::string* bytes = value != nullptr ? value->Bytes() : nullptr;
    return bytes != nullptr ? *bytes : "<none>";
}

std::string Name(const AttachmentData& attachment) {
    return attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("<none>");
}

TEST(MimeMessageTest, TheFactsComeFromFromSubjectAndTheFirstReceivedDate) {
    testing_support::TempFolder folder;
    const MessageData message =
        Read(folder, "Received: from b by c; Tue, 5 Mar 2024 14:30:00 +0100\r\n"
                     "Received: from a by b; Tue, 5 Mar 2024 13:00:00 +0000\r\n"
                     "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.com>\r\n"
                     "Subject: =?ISO-8859-1?Q?=DCbersicht?= M\xC3\xA4rz\r\n"
                     "Date: Mon, 4 Mar 2024 09:00:00 +0000\r\n\r\nbody\r\n");
    EXPECT_EQ(message.Text(PR_SENDER_NAME), "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(message.Text(PR_SENDER_EMAIL_ADDRESS), "jm@example.com");
    EXPECT_EQ(message.Text(PR_SENDER_ADDRTYPE), "SMTP");
    EXPECT_EQ(message.Text(PR_SUBJECT), "\xC3\x9C"
                                        "bersicht M\xC3\xA4rz");
    EXPECT_EQ(message.Text(PR_MESSAGE_CLASS), "IPM.Note");
    const std::optional<FILETIME> time = message.Time(PR_MESSAGE_DELIVERY_TIME);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(embedded::TicksFromFileTime(*time),
              embedded::TicksFromFileTime(embedded::UtcFileTime(2024, 3, 5, 13, 30)));
    EXPECT_TRUE(message.attachments.empty());
}

TEST(MimeMessageTest, WithoutReceivedTheDateIsTheArrival) {
    testing_support::TempFolder folder;
    const MessageData message = Read(folder, "From: ann@example.com\r\n"
                                             "Date: Mon, 4 Mar 2024 09:00:00 -0500\r\n\r\nx\r\n");
    EXPECT_EQ(message.Text(PR_SENDER_NAME), "ann@example.com");
    EXPECT_EQ(embedded::TicksFromFileTime(*message.Time(PR_MESSAGE_DELIVERY_TIME)),
              embedded::TicksFromFileTime(embedded::UtcFileTime(2024, 3, 4, 14, 0)));
}

TEST(MimeMessageTest, NamedPartsAreAttachmentsWithTheirDecodedNamesAndBytes) {
    testing_support::TempFolder folder;
    const MessageData message = Read(
        folder,
        Mixed("From: a@x\r\nSubject: files\r\n",
              {"Content-Type: text/plain\r\n\r\nthe text",
               // RFC 2231 with a charset, in two pieces
               "Content-Type: text/plain\r\nContent-Disposition: attachment;\r\n"
               " filename*0*=UTF-8''%C3%9Cbersicht%20;\r\n filename*1*=M%C3%A4rz.txt\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\nline two",
               // RFC 2047 in a quoted name, in Latin-1
               "Content-Type: application/octet-stream; name=\"=?ISO-8859-1?Q?K=E4se.bin?=\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==",
               // an attachment without a name
               "Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF",
               "Content-Type: image/PNG; name=\"a.png\"\r\nContent-ID: <img1@x>\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\niVBORw0K"}));
    ASSERT_EQ(message.attachments.size(), 4u);
    const AttachmentData& text = message.attachments.at(0);
    EXPECT_EQ(text.Long(PR_ATTACH_METHOD), ATTACH_BY_VALUE);
    EXPECT_EQ(Name(text), "\xC3\x9C"
                          "bersicht M\xC3\xA4rz.txt");
    EXPECT_EQ(text.Text(PR_ATTACH_MIME_TAG), "text/plain");
    EXPECT_EQ(Content(text), "Gr\xC3\xBC\xC3\x9F"
                             "e\r\nline two");
    EXPECT_EQ(Name(message.attachments.at(1)), "K\xC3\xA4se.bin");
    EXPECT_EQ(Content(message.attachments.at(1)), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(Name(message.attachments.at(2)), "<none>");
    EXPECT_EQ(Content(message.attachments.at(2)), "%PDF");
    const AttachmentData& image = message.attachments.at(3);
    EXPECT_EQ(image.Text(PR_ATTACH_MIME_TAG), "image/png");
    EXPECT_EQ(image.Text(embedded::PR_ATTACH_CONTENT_ID), "img1@x");
    EXPECT_FALSE(image.Has(PR_ATTACHMENT_HIDDEN)) << "no HTML refers to it";
    EXPECT_EQ(Content(image), "\x89PNG\r\n");
}

TEST(MimeMessageTest, APictureOfTheHtmlIsHidden) {
    testing_support::TempFolder folder;
    const MessageData message = Read(
        folder,
        Mixed("From: a@x\r\n",
              {"Content-Type: text/html\r\n\r\n<img src=\"cid:pic%40one.x\"><img src='CID:other'>",
               "Content-Type: image/gif; name=\"pic.gif\"\r\nContent-ID: <pic@one.x>\r\n\r\nGIF",
               "Content-Type: image/gif; name=\"sent.gif\"\r\nContent-ID: <other>\r\n"
               "Content-Disposition: attachment\r\n\r\nGIF",
               "Content-Type: image/gif; name=\"free.gif\"\r\nContent-ID: <free>\r\n\r\nGIF"},
              "multipart/related"));
    ASSERT_EQ(message.attachments.size(), 3u);
    EXPECT_TRUE(message.attachments.at(0).Has(PR_ATTACHMENT_HIDDEN));
    EXPECT_FALSE(message.attachments.at(1).Has(PR_ATTACHMENT_HIDDEN))
        << "the sender marked it as an attachment";
    EXPECT_FALSE(message.attachments.at(2).Has(PR_ATTACHMENT_HIDDEN));
}

TEST(MimeMessageTest, AnAttachedMessageIsAnEmbeddedMessageWithItsBytes) {
    testing_support::TempFolder folder;
    const std::string inner =
        "From: Bob <bob@x>\r\nSubject: inner\r\nDate: Mon, 4 Mar 2024 09:00:00 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=\"b2\"\r\n\r\n--b2\r\n"
        "Content-Type: text/plain; name=\"deep.txt\"\r\n\r\ndeep\r\n--b2--\r\n";
    const std::string encoded = "RnJvbTogYkB4DQpTdWJqZWN0OiBlbmNvZGVkDQoNCmJvZHkNCg==";
    const MessageData message =
        Read(folder, Mixed("From: a@x\r\n", {"Content-Type: message/rfc822\r\n\r\n" + inner,
                                             "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                                                 encoded}));
    ASSERT_EQ(message.attachments.size(), 2u);
    const AttachmentData& embedded = message.attachments.at(0);
    EXPECT_EQ(embedded.Long(PR_ATTACH_METHOD), ATTACH_EMBEDDED_MSG);
    EXPECT_EQ(embedded.Text(PR_ATTACH_MIME_TAG), "message/rfc822");
    EXPECT_EQ(embedded.Text(PR_DISPLAY_NAME), "inner");
    EXPECT_EQ(Content(embedded), inner) << "the line end before the boundary is the boundary's";
    ASSERT_TRUE(embedded.embedded);
    EXPECT_EQ(embedded.embedded->Text(PR_SENDER_NAME), "Bob");
    ASSERT_EQ(embedded.embedded->attachments.size(), 1u);
    EXPECT_EQ(Content(embedded.embedded->attachments.at(0)), "deep");

    const AttachmentData& sent = message.attachments.at(1);
    EXPECT_EQ(sent.Long(PR_ATTACH_METHOD), ATTACH_EMBEDDED_MSG);
    EXPECT_EQ(Name(sent), "fwd.eml");
    EXPECT_EQ(Content(sent), "From: b@x\r\nSubject: encoded\r\n\r\nbody\r\n");
    ASSERT_TRUE(sent.embedded);
    EXPECT_EQ(sent.embedded->Text(PR_SUBJECT), "encoded");
}

// The parser files a message's Content- fields under its body; the message's bytes still start
// at its first field.
TEST(MimeMessageTest, AnAttachedMessageWhoseContentFieldsComeFirstKeepsThem) {
    testing_support::TempFolder folder;
    const std::string inner = "Content-Type: text/plain; charset=utf-8\r\nMIME-Version: 1.0\r\n"
                              "From: b@x\r\nSubject: inner\r\n\r\nbody";
    const MessageData message =
        Read(folder, Mixed("From: a@x\r\n", {"Content-Type: message/rfc822\r\n\r\n" + inner}));
    ASSERT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(Content(message.attachments.at(0)), inner);
}

TEST(MimeMessageTest, ASignedOrEncryptedMessageHasTheClassThatKeepsItsParts) {
    struct Case {
        const char* type;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"multipart/signed; protocol=\"application/pkcs7-signature\"",
         "IPM.Note.SMIME.MultipartSigned"},
        {"multipart/encrypted; protocol=\"application/pgp-encrypted\"", "IPM.Note.SMIME"},
        {"multipart/mixed", "IPM.Note"},
    };
    for (const Case& test : cases) {
        testing_support::TempFolder folder;
        const MessageData message =
            Read(folder, Mixed("From: a@x\r\n",
                               {"Content-Type: text/plain\r\n\r\nsigned text",
                                "Content-Type: application/pkcs7-signature; name=smime.p7s\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\nAAEC"},
                               test.type));
        EXPECT_EQ(message.Text(PR_MESSAGE_CLASS), test.expected) << test.type;
        ASSERT_EQ(message.attachments.size(), 1u) << test.type;
        EXPECT_EQ(Content(message.attachments.at(0)), std::string("\x00\x01\x02", 3));
    }
}

// A big part is read piece by piece from the file, forwards and back, as a stream reads it.
TEST(MimeMessageTest, ContentIsReadFromTheFileAnywhereInIt) {
    testing_support::TempFolder folder;
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) |
            (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
            (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        base64 += kAlphabet[(v >> 18) & 63];
        base64 += kAlphabet[(v >> 12) & 63];
        base64 += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        base64 += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        if (base64.size() % 78 == 76) {
            base64 += "\r\n";
        }
    }
    const MessageData message =
        Read(folder, Mixed("From: a@x\r\n", {"Content-Type: application/octet-stream; name=big\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                                             base64}));
    ASSERT_EQ(message.attachments.size(), 1u);
    const embedded::PropertyValue* value = message.attachments.at(0).Find(PR_ATTACH_DATA_BIN);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->source);
    EXPECT_EQ(value->source->Size(), bytes.size());
    for (std::uint64_t offset : {0ull, 150000ull, 70000ull, 299990ull, 65535ull, 1ull}) {
        char piece[10] = {};
        ASSERT_TRUE(value->source->ReadAt(offset, piece, sizeof(piece))) << offset;
        EXPECT_EQ(std::string(piece, sizeof(piece)), bytes.substr(offset, sizeof(piece))) << offset;
    }
    char past[10];
    EXPECT_FALSE(value->source->ReadAt(bytes.size() - 5, past, sizeof(past)));
}

TEST(MimeMessageTest, AMessageOfAnMboxFileReadsItsEscapedLinesBack) {
    testing_support::TempFolder folder;
    const std::string box = "From a\nFrom: a@x\nSubject: first\n\nbody\n\n"
                            "From b\nFrom: b@x\nSubject: second\nContent-Type: multipart/mixed; "
                            "boundary=z\n\n--z\nContent-Type: text/plain; name=\"note.txt\"\n\n"
                            ">From the top\n>>From below\n--z--\n\n";
    folder.WriteFile("box", box);
    const auto ranges = embedded::ListMboxMessages(folder.Native("box"));
    ASSERT_TRUE(ranges && ranges->size() == 2);
    MessageData first;
    MessageData second;
    ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("box"), &(*ranges)[0], first), S_OK);
    ASSERT_EQ(embedded::ReadMimeMessage(folder.Native("box"), &(*ranges)[1], second), S_OK);
    EXPECT_EQ(first.Text(PR_SUBJECT), "first");
    EXPECT_EQ(second.Text(PR_SUBJECT), "second");
    ASSERT_EQ(second.attachments.size(), 1u);
    EXPECT_EQ(Content(second.attachments.at(0)), "From the top\n>From below");
}

TEST(MimeMessageTest, AMissingFileIsNotFound) {
    testing_support::TempFolder folder;
    MessageData message;
    EXPECT_EQ(embedded::ReadMimeMessage(folder.Native("none.eml"), nullptr, message),
              MAPI_E_NOT_FOUND);
}

} // namespace
