// A ".msg" file read and saved again differs from the file that was read only in the storages of
// the attachments removed or added and in the counters that count them: every other stream
// comes back byte for byte, 8-bit text in the bytes it had, in a file of the sector size it had.
#include "platform/com_ptr.h"
#include "platform/embedded/msg/msg_property_stream.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/storage/storage_tree.h"
#include "platform/mapi_functions.h"
#include "tests/platform/embedded/storage/gsf_compound_tree.h"
#include "tests/support/compound_tree.h"
#include "tests/support/shared_corpus.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using embedded::MsgObjectKind;
using embedded::MsgPropertyEntry;
using embedded::MsgPropertyStream;
using embedded::StorageNode;
using Tree = std::map<std::string, std::string>;

// Tags used by hex value in the test message. kKeywords8 has an id in the named range, which is
// why the message also gets the named-property streams built below.
constexpr ULONG kMessageCodePage = 0x3FFD0003;
constexpr ULONG kHasAttachments = 0x0E1B000B;
constexpr ULONG kSenderName8 = 0x0C1A001E;
constexpr ULONG kImportance = 0x00170003;
constexpr ULONG kKeywords8 = 0x8001101E; // a named property: multi-valued 8-bit strings
constexpr ULONG kUnicodeTopic = 0x0070001F;
constexpr ULONG kMimeTag8 = 0x370E001E;
constexpr std::size_t kCounters = 8; // the header's four counters lie at 8 to 24

// "张三" in GBK, which the message's declared code page 1252 reads as other letters.
const std::string kGbkSender = "\xD5\xC5\xC8\xFD";

// Eight upper-case hex digits, as stream names use them: 0x0037001E becomes "0037001E".
std::string Hex(std::uint32_t number) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", number);
    return text;
}

// A stream node holding exactly these bytes; a failed write is recorded through EXPECT.
std::shared_ptr<embedded::StreamNode> Stream(const std::string& bytes) {
    auto stream = std::make_shared<embedded::StreamNode>();
    EXPECT_TRUE(stream->content.WriteAt(0, bytes.data(), bytes.size()));
    return stream;
}

// One object's storage as another program wrote it: entries in the order they are added, with
// flags and unused value bytes of its own, 8-bit strings with their terminators.
class ObjectWriter {
  public:
    // Keeps a reference to the storage it fills. Value streams go into that storage at once, while
    // property entries gather until Close writes them.
    explicit ObjectWriter(StorageNode& node) : node(node) {}

    // Adds an entry whose 8 value bytes are low then high, each little-endian: low 1252 gives E4
    // 04 00 00, then the four bytes of high. Flags default to 6 unless a caller passes its own.
    ObjectWriter& Fixed(ULONG tag, std::uint32_t low, std::uint32_t high = 0,
                        std::uint32_t flags = 6) {
        MsgPropertyEntry entry;
        entry.tag = tag;
        entry.flags = flags;
        for (int i = 0; i < 4; ++i) {
            entry.value[i] = static_cast<std::uint8_t>(low >> (8 * i));
            entry.value[4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
        }
        stream.entries.push_back(entry);
        return *this;
    }
    // A variable-size value, its entry holding `size`.
    ObjectWriter& Streamed(ULONG tag, const std::string& bytes, std::uint32_t size,
                           std::uint32_t flags = 6) {
        // The value's own stream is named after the full tag, and the entry's low word holds the
        // size the caller passes.
        node.streams["__substg1.0_" + Hex(tag)] = Stream(bytes);
        return Fixed(tag, size, 0, flags);
    }
    // 8-bit text is stored with its terminator, and the size counts it: "SMTP" gives 5 bytes and
    // size 5.
    ObjectWriter& Text8(ULONG tag, const std::string& bytes) {
        return Streamed(tag, bytes + std::string(1, '\0'),
                        static_cast<std::uint32_t>(bytes.size() + 1));
    }
    ObjectWriter& Binary(ULONG tag, const std::string& bytes) {
        return Streamed(tag, bytes, static_cast<std::uint32_t>(bytes.size()));
    }
    // Each value goes into a stream suffixed with its index, and the tag's own stream lists their
    // lengths as 4 little-endian bytes each, terminators counted. Two values give a length stream
    // of 8 bytes and an entry size of 8.
    ObjectWriter& MultiText8(ULONG tag, const std::vector<std::string>& values) {
        std::string lengths;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string bytes = values[i] + std::string(1, '\0');
            node.streams["__substg1.0_" + Hex(tag) + "-" + Hex(static_cast<std::uint32_t>(i))] =
                Stream(bytes);
            const auto length = static_cast<std::uint32_t>(bytes.size());
            for (int b = 0; b < 4; ++b) {
                lengths += static_cast<char>(length >> (8 * b));
            }
        }
        return Streamed(tag, lengths, static_cast<std::uint32_t>(lengths.size()));
    }
    // Writes the property stream; reserved header bytes that are not zero, as some writers
    // leave them, must survive too.
    void Close(MsgObjectKind kind, std::uint32_t nextRecipient = 0,
               std::uint32_t nextAttachment = 0, std::uint32_t recipients = 0,
               std::uint32_t attachments = 0) {
        stream.nextRecipientId = nextRecipient;
        stream.nextAttachmentId = nextAttachment;
        stream.recipientCount = recipients;
        stream.attachmentCount = attachments;
        // Byte 0 is overwritten after serialization, so only a byte-for-byte copy of the stream
        // reproduces it.
        std::vector<std::uint8_t> bytes = embedded::SerializeMsgPropertyStream(stream, kind);
        bytes[0] = 0x5A;
        node.streams[embedded::kMsgPropertyStreamName] =
            Stream(std::string(bytes.begin(), bytes.end()));
    }

  private:
    // Receives every stream written; the writer must not outlive this storage.
    StorageNode& node;
    // Entries collect in call order, and Close serializes them in that order.
    MsgPropertyStream stream;
};

// Attachment storage name as the platform builds it, so expected paths match what the writer
// produces.
std::string Attachment(std::uint32_t number) {
    return embedded::MsgAttachmentStorageName(number);
}

// Creates the named child storage, replacing any existing one with an empty storage, and returns
// it for filling.
StorageNode& Child(StorageNode& parent, const std::string& name) {
    auto& child = parent.storages[name];
    child = std::make_shared<StorageNode>();
    return *child;
}

// An 8-bit message as another program wrote it: code page 1252 declared, GBK bytes in its
// sender name, 8-bit recipients, a named property of 8-bit strings, attachments numbered 0, 1,
// 3 and 4 (an embedded message) with the header's next number at 5.
StorageNode EightBitMessage() {
    StorageNode root;
    // The root's class id marks the file as a mail message.
    std::memcpy(root.classId.data(), &CLSID_MailMessage, sizeof(CLSID));
    // The subject and keyword bytes are 1252 text, and the Unicode topic is given as 12 raw bytes.
    // The has-attachments entry has non-zero unused high bytes and flags 2, both unlike the
    // defaults. Close records next recipient 2, next attachment 5, two recipients and four
    // attachments.
    ObjectWriter(root)
        .Text8(PR_SUBJECT, "Quartalsbericht f\xFCr K\xF6ln")
        .Text8(kSenderName8, kGbkSender)
        .Text8(PR_MESSAGE_CLASS, "IPM.Note")
        .Fixed(kHasAttachments, 1, 0xCDCDCDCD, 2)
        .Fixed(PR_MESSAGE_FLAGS, 0x11)
        .Fixed(kImportance, 1, 0xABABABAB)
        .MultiText8(kKeywords8, {"Gesch\xE4"
                                 "ft",
                                 kGbkSender})
        .Streamed(kUnicodeTopic, std::string("T\0o\0p\0i\0c\0\0\0", 12), 12)
        .Text8(PR_BODY, "Guten Tag,\r\nanbei der Bericht.\r\n")
        .Fixed(kMessageCodePage, 1252)
        .Close(MsgObjectKind::TopLevelMessage, 2, 5, 2, 4);
    // Recipient display names; the second is the GBK sender bytes.
    const char* names[] = {"Zo\xEB \xC5ngstr\xF6m", kGbkSender.c_str()};
    for (std::uint32_t row = 0; row < 2; ++row) {
        ObjectWriter(Child(root, "__recip_version1.0_#" + Hex(row)))
            .Fixed(PR_RECIPIENT_TYPE, MAPI_TO)
            .Text8(PR_DISPLAY_NAME, names[row])
            .Text8(PR_ADDRTYPE, "SMTP")
            .Text8(PR_EMAIL_ADDRESS, "person" + std::to_string(row) + "@example.com")
            .Fixed(PR_ROWID, row)
            .Close(MsgObjectKind::Recipient);
    }
    // Attachment 2 is absent, so the numbers have a gap, and the header's next number, 5, is above
    // the highest, 4.
    for (std::uint32_t number : {0u, 1u, 3u}) {
        ObjectWriter(Child(root, "__attach_version1.0_#" + Hex(number)))
            .Fixed(PR_ATTACH_NUM, number)
            .Fixed(PR_ATTACH_METHOD, ATTACH_BY_VALUE)
            .Text8(PR_ATTACH_LONG_FILENAME, "r\xE9sum\xE9 " + std::to_string(number) + ".txt")
            .Text8(kMimeTag8, "text/plain")
            .Binary(PR_ATTACH_DATA_BIN, "content of attachment " + std::to_string(number))
            .Close(MsgObjectKind::Attachment);
    }
    // An embedded 8-bit message with one attachment of its own.
    StorageNode& holder = Child(root, Attachment(4));
    ObjectWriter(holder)
        .Fixed(PR_ATTACH_NUM, 4)
        .Fixed(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG)
        .Fixed(PR_ATTACH_DATA_OBJ, 0xFFFFFFFF, 0x006C0001)
        .Text8(PR_DISPLAY_NAME, "Weitergeleitet")
        .Close(MsgObjectKind::Attachment);
    // The embedded message's header records next attachment 1 and one attachment; the
    // embedded-removal case expects the count to become 0.
    StorageNode& inner = Child(holder, embedded::kMsgEmbeddedMessageStorageName);
    ObjectWriter(inner)
        .Text8(PR_SUBJECT, "Weitergeleitet: Änderung")
        .Text8(kSenderName8, kGbkSender)
        .Close(MsgObjectKind::EmbeddedMessage, 0, 1, 0, 1);
    ObjectWriter(Child(inner, Attachment(0)))
        .Fixed(PR_ATTACH_NUM, 0)
        .Fixed(PR_ATTACH_METHOD, ATTACH_BY_VALUE)
        .Text8(PR_ATTACH_LONG_FILENAME, "innen.txt")
        .Binary(PR_ATTACH_DATA_BIN, "inner content")
        .Close(MsgObjectKind::Attachment);
    // A small named-property map, given as raw stream bytes, so that the message's named entry has
    // a name to resolve.
    StorageNode& names8 = Child(root, embedded::kMsgNamedPropertyStorageName);
    const std::string publicStrings("\x29\x03\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00"
                                    "\x46",
                                    16);
    names8.streams["__substg1.0_00020102"] = Stream(publicStrings);
    names8.streams["__substg1.0_00030102"] =
        Stream(std::string("\x00\x00\x00\x00\x07\x00\x00\x00", 8));
    names8.streams["__substg1.0_00040102"] =
        Stream(std::string("\x10\x00\x00\x00K\0e\0y\0w\0o\0r\0d\0s\0", 20));
    names8.streams["__substg1.0_10000102"] =
        Stream(std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
    return root;
}

// Copies 4 bytes at `at` into an integer, which gives the little-endian value on a little-endian
// host.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The four counters of a message's property stream.
std::vector<std::uint32_t> Counters(const std::string& properties) {
    // Offsets 8, 12, 16 and 20 hold next recipient, next attachment, recipient count and
    // attachment count, the order the cases' counters use.
    return {Le32(properties, 8), Le32(properties, 12), Le32(properties, 16), Le32(properties, 20)};
}

// The property stream with its counters and the values of `changed` entries blanked.
std::string Blanked(std::string properties, std::size_t header, const std::set<ULONG>& changed) {
    // Zeroes bytes 8 to 23, the four counters, so two streams compare equal when only their
    // counters moved.
    std::memset(properties.data() + 8, 0, 2 * kCounters);
    // Entries are 16 bytes each after the header, tag at the start and value at 8. A changed entry
    // keeps its tag and loses only its 8 value bytes.
    for (std::size_t at = header; at + 16 <= properties.size(); at += 16) {
        if (changed.count(Le32(properties, at)) > 0) {
            std::memset(properties.data() + at + 8, 0, 8);
        }
    }
    return properties;
}

// Low 4 bytes of the tag's value, or 0xFFFFFFFF when no entry has the tag, which no case expects.
std::uint32_t EntryValue(const std::string& properties, std::size_t header, ULONG tag) {
    for (std::size_t at = header; at + 16 <= properties.size(); at += 16) {
        if (Le32(properties, at) == tag) {
            return Le32(properties, at + 8);
        }
    }
    return 0xFFFFFFFF;
}

// True for paths strictly inside one of the storages; the added slash means the storage's name
// alone does not match, only entries below it.
bool Under(const std::string& path, const std::set<std::string>& storages) {
    for (const std::string& storage : storages) {
        if (path.rfind(storage + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

// What differs between two trees outside `storages` and the top-level property stream, one line
// each; the property streams of embedded messages in `recounted` may differ in their counters. Both
// trees are libgsf's reading, so that the platform's reader is not the only judge of its writer.
std::vector<std::string> Differences(const Tree& before, const Tree& after,
                                     const std::set<std::string>& storages,
                                     const std::set<std::string>& recounted = {}) {
    std::vector<std::string> differences;
    for (const auto& [path, bytes] : before) {
        if (path == embedded::kMsgPropertyStreamName || Under(path, storages)) {
            continue;
        }
        auto found = after.find(path);
        // Embedded messages have their own header size, so blanking must use it to find their
        // entries.
        const std::size_t embeddedHeader =
            embedded::MsgPropertyHeaderSize(MsgObjectKind::EmbeddedMessage);
        // Paths in `recounted` are compared with counters blanked, and every other path must keep
        // its exact bytes.
        if (found == after.end()) {
            differences.push_back("gone: " + path);
        } else if (recounted.count(path) > 0 ? Blanked(found->second, embeddedHeader, {}) !=
                                                   Blanked(bytes, embeddedHeader, {})
                                             : found->second != bytes) {
            differences.push_back("changed: " + path);
        }
    }
    // A second pass reports the paths that only the new tree has.
    for (const auto& [path, bytes] : after) {
        if (path != embedded::kMsgPropertyStreamName && !Under(path, storages) &&
            before.count(path) == 0) {
            differences.push_back("new: " + path);
        }
    }
    return differences;
}

// First 0x20 bytes of the file, the start of the compound-file header; a shorter file leaves the
// rest as zero bytes.
std::string FileHeader(const std::string& nativePath, std::size_t size = 0x20) {
    std::ifstream file(nativePath, std::ios::binary);
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

// Deletes attachment `number`; the change reaches the file only when the caller saves the message.
HRESULT RemoveAttachment(IMessage* message, ULONG number) {
    return message->DeleteAttach(number, 0, nullptr, 0);
}

// Creates an attachment by value with a name and 5 bytes of data, and saves it into the message.
// The message itself is saved later by the test. Stops at the first failing step and returns its
// error.
HRESULT AddAttachment(IMessage* message) {
    ULONG number = 0;
    ComPtr<IAttach> attachment;
    HRESULT hr = message->CreateAttach(nullptr, 0, &number, attachment.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_VALUE;
    values[1].ulPropTag = PR_ATTACH_LONG_FILENAME;
    values[1].Value.lpszA = const_cast<LPSTR>("added.txt");
    values[2].ulPropTag = PR_ATTACH_DATA_BIN;
    values[2].Value.bin.cb = 5;
    values[2].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>("added"));
    hr = attachment->SetProps(3, values, nullptr);
    return SUCCEEDED(hr) ? attachment->SaveChanges(0) : hr;
}

// Path of the embedded message inside attachment 4 in the tree.
const std::string kInner = Attachment(4) + "/" + embedded::kMsgEmbeddedMessageStorageName;

// Deletes inner attachment 0 through the embedded message. The inner message is saved first and
// then the attachment that holds it, so the change reaches the outer message, whose save is left
// to the caller. Each step runs only if the steps before it succeeded.
HRESULT RemoveEmbeddedAttachment(IMessage* message) {
    ComPtr<IAttach> attachment;
    HRESULT hr = message->OpenAttach(4, nullptr, MAPI_MODIFY, attachment.Out());
    ComPtr<IMessage> inner;
    if (SUCCEEDED(hr)) {
        hr = attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                      inner.OutUnknown());
    }
    if (SUCCEEDED(hr)) {
        hr = inner->DeleteAttach(0, 0, nullptr, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = inner->SaveChanges(0);
    }
    return SUCCEEDED(hr) ? attachment->SaveChanges(0) : hr;
}

// Writes the 8-bit message at each sector size, applies one change through IMessage, saves, and
// compares the libgsf trees. Every stream must keep its bytes except those in removed or added
// storages, the top-level property stream and recounted embedded streams.
TEST(MsgRewriteTest, OnlyTheAttachmentsChangedAndTheirCountersDiffer) {
    struct Case {
        const char* name;
        unsigned sectorSize;
        std::function<HRESULT(IMessage*)> change;
        std::set<std::string> removed;
        std::set<std::string> added;
        // Embedded messages' property streams whose counters change, with their counters.
        std::map<std::string, std::vector<std::uint32_t>> recounted;
        // Next recipient, next attachment, recipient count, attachment count.
        std::vector<std::uint32_t> counters;
        // The message's attachment flags afterwards.
        std::uint32_t hasAttachments;
        // Expected PR_MESSAGE_FLAGS value afterwards.
        std::uint32_t messageFlags;
    };
    // A change that does nothing, so the save alone is tested.
    const auto nothing = [](IMessage*) { return S_OK; };
    // Removing attachment 1 leaves the next number at 5 and drops the count from 4 to 3. Adding
    // one takes number 5, so next becomes 6 and the count 5. Removing all four clears
    // has-attachments and takes 0x10 out of the flags, 0x11 becoming 0x01.
    const Case cases[] = {
        {"saved unchanged", 512, nothing, {}, {}, {}, {2, 5, 2, 4}, 1, 0x11},
        {"saved unchanged, 4096-byte sectors", 4096, nothing, {}, {}, {}, {2, 5, 2, 4}, 1, 0x11},
        {"one attachment removed",
         512,
         [](IMessage* m) { return RemoveAttachment(m, 1); },
         {Attachment(1)},
         {},
         {},
         {2, 5, 2, 3},
         1,
         0x11},
        {"one attachment removed, 4096-byte sectors",
         4096,
         [](IMessage* m) { return RemoveAttachment(m, 3); },
         {Attachment(3)},
         {},
         {},
         {2, 5, 2, 3},
         1,
         0x11},
        {"one attachment added under the header's next number",
         512,
         AddAttachment,
         {},
         {Attachment(5)},
         {},
         {2, 6, 2, 5},
         1,
         0x11},
        {"every attachment removed",
         512,
         [](IMessage* m) {
             HRESULT hr = S_OK;
             // Stops removing after the first failure and keeps its error.
             for (ULONG number : {0u, 1u, 3u, 4u}) {
                 hr = SUCCEEDED(hr) ? RemoveAttachment(m, number) : hr;
             }
             return hr;
         },
         {Attachment(0), Attachment(1), Attachment(3), Attachment(4)},
         {},
         {},
         {2, 5, 2, 0},
         0,
         0x01},
        {"the attachment of an embedded message removed",
         512,
         RemoveEmbeddedAttachment,
         {kInner + "/" + Attachment(0)},
         {},
         {{kInner + "/" + embedded::kMsgPropertyStreamName, {0, 1, 0, 0}}},
         {2, 5, 2, 4},
         1,
         0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder temp;
        const std::string path = temp.Native("eight-bit.msg");
        // The message is written anew for each case at the case's sector size, so every case
        // starts from the same content.
        ASSERT_TRUE(embedded::WriteCompoundFile(EightBitMessage(), path, c.sectorSize));
        const Tree before = embedded::testing::GsfCompoundTree(path);
        const std::string headerBefore = FileHeader(path);
        {
            ComPtr<IMessage> message;
            ASSERT_EQ(embedded::OpenMsgFile(path, true, message.Out()), S_OK);
            // Callers see the sender as the declared code page reads it, as ever.
            LPSPropValue sender = nullptr;
            ASSERT_EQ(HrGetOneProp(message.Get(), kSenderName8, &sender), S_OK);
            EXPECT_STREQ(sender->Value.lpszA, "\xC3\x95\xC3\x85\xC3\x88\xC3\xBD");
            MAPIFreeBuffer(sender);
            // The change runs before a single SaveChanges, so the file is written once per case.
            ASSERT_EQ(c.change(message.Get()), S_OK);
            ASSERT_EQ(message->SaveChanges(0), S_OK);
        }
        const Tree after = embedded::testing::GsfCompoundTree(path);
        EXPECT_EQ(testing_support::CompoundFileTree(path), after) << "libgsf reads it alike";
        std::set<std::string> changed = c.removed;
        changed.insert(c.added.begin(), c.added.end());
        std::set<std::string> recounted;
        // Embedded streams whose counters must change are checked for their new values here and
        // compared without counters in Differences.
        for (const auto& [stream, counters] : c.recounted) {
            recounted.insert(stream);
            EXPECT_EQ(Counters(after.at(stream)), counters) << stream;
        }
        EXPECT_EQ(Differences(before, after, changed, recounted), std::vector<std::string>{});
        // A removed storage leaves no class entry behind, so the storage itself is gone and not
        // only its streams.
        for (const std::string& storage : c.removed) {
            EXPECT_EQ(after.count(storage + "/<class>"), 0u) << storage;
        }
        for (const std::string& storage : c.added) {
            EXPECT_EQ(after.count(storage + "/" + embedded::kMsgPropertyStreamName), 1u) << storage;
        }
        // The top-level property stream: only its counters and the attachment flags that
        // follow the attachments.
        const std::string& was = before.at(embedded::kMsgPropertyStreamName);
        const std::string& is = after.at(embedded::kMsgPropertyStreamName);
        const std::size_t header = embedded::MsgPropertyHeaderSize(MsgObjectKind::TopLevelMessage);
        // Outside the counters and the two flag entries, the top-level stream is unchanged,
        // including the reserved byte and the high value bytes that ObjectWriter set.
        EXPECT_EQ(Blanked(is, header, {kHasAttachments, PR_MESSAGE_FLAGS}),
                  Blanked(was, header, {kHasAttachments, PR_MESSAGE_FLAGS}));
        EXPECT_EQ(Counters(is), c.counters);
        EXPECT_EQ(EntryValue(is, header, kHasAttachments), c.hasAttachments);
        EXPECT_EQ(EntryValue(is, header, PR_MESSAGE_FLAGS), c.messageFlags);
        // When attachments remain, the flag entries must keep their bytes too, so the expected
        // stream is the old one with only the four counters overwritten.
        if (c.hasAttachments == 1) {
            EXPECT_EQ(is, [&] {
                std::string expected = was;
                for (std::size_t i = 0; i < 4; ++i) {
                    std::memcpy(expected.data() + 8 + 4 * i, &c.counters[i], 4);
                }
                return expected;
            }()) << "a message that keeps attachments keeps its flags' bytes";
        }
        // The compound file's version and sector size.
        const std::string headerAfter = FileHeader(path);
        // Header bytes 0x1A and 0x1E hold the major version and the sector shift, which must match
        // the file read.
        EXPECT_EQ(headerAfter.substr(0x1A, 2), headerBefore.substr(0x1A, 2));
        EXPECT_EQ(headerAfter.substr(0x1E, 2), headerBefore.substr(0x1E, 2));
        // The file grows in whole sectors, so its size stays a multiple of the sector size.
        EXPECT_EQ(std::filesystem::file_size(path) % c.sectorSize, 0u);
    }
}

// A changed value is written anew in the type it was set with: 8-bit text stays 8-bit where the
// message's code page (1252 here) holds it, and goes in Unicode where it does not.
TEST(MsgRewriteTest, AChangedValueIsWrittenAnewAndTheRestAsItWas) {
    // Sets two texts through MessageData and saves it without an IMessage, then compares the trees
    // before and after.
    testing_support::TempFolder temp;
    const std::string path = temp.Native("changed.msg");
    ASSERT_TRUE(embedded::WriteCompoundFile(EightBitMessage(), path));
    const Tree before = embedded::testing::GsfCompoundTree(path);
    embedded::MessageData message;
    ASSERT_EQ(embedded::ReadMsgFile(path, message), S_OK);
    message.SetText(PR_SUBJECT, "Neu \xC3\xBC");          // "Neu ü": 1252 has it
    message.SetText(PR_BODY, "\xE6\x97\xA5\xE6\x9C\xAC"); // "日本": 1252 has no byte for it
    ASSERT_EQ(embedded::SaveMsgFile(message, path), S_OK);
    const Tree after = embedded::testing::GsfCompoundTree(path);
    EXPECT_EQ(testing_support::CompoundFileTree(path), after) << "libgsf reads it alike";
    const std::string subject = "__substg1.0_" + Hex(PR_SUBJECT);
    // The Unicode body's stream is named after PR_BODY's tag with its type changed to PT_UNICODE.
    const std::string wideBody = "__substg1.0_" + Hex(CHANGE_PROP_TYPE(PR_BODY, PT_UNICODE));
    std::vector<std::string> expected{"changed: " + subject, "new: " + wideBody};
    // The old body stream is expected gone only when the file had one under PR_BODY's tag.
    // Differences reports before-tree findings in path order and new paths after them, so the gone
    // body falls between the changed subject and the new stream.
    if (before.count("__substg1.0_" + Hex(PR_BODY)) > 0) {
        expected.insert(expected.begin() + 1, "gone: __substg1.0_" + Hex(PR_BODY));
    }
    EXPECT_EQ(Differences(before, after, {}), expected);
    // The rewritten subject stream holds the 1252 bytes with no terminator.
    EXPECT_EQ(after.at(subject), "Neu \xFC");
    EXPECT_EQ(after.at(wideBody), std::string("\xE5\x65\x2C\x67", 4));
    // The 8-bit sender stays 8-bit, in its GBK bytes, under its 8-bit tag.
    EXPECT_EQ(after.at("__substg1.0_" + Hex(kSenderName8)), kGbkSender + std::string(1, '\0'));
    embedded::MessageData reread;
    ASSERT_EQ(embedded::ReadMsgFile(path, reread), S_OK);
    // Reading back gives both texts as the UTF-8 they were set with.
    EXPECT_EQ(reread.Text(PR_SUBJECT), "Neu \xC3\xBC");
    EXPECT_EQ(reread.Text(PR_BODY), "\xE6\x97\xA5\xE6\x9C\xAC");
    ASSERT_NE(reread.Find(kSenderName8), nullptr);
    // The sender keeps its 8-bit type after the rewrite.
    EXPECT_EQ(PROP_TYPE(reread.Find(kSenderName8)->tag), static_cast<ULONG>(PT_STRING8));
}

// Every file of the shared corpus, saved unchanged and with its first attachment removed.
TEST(MsgRewriteTest, TheCorpusComesBackAsItWasOutsideWhatChanged) {
    // Skips when the corpus folder is missing. The count check below fails on fewer than 20 .msg
    // files, so the test cannot pass on only a few.
    SKIP_WITHOUT_SHARED_CORPUS_FILE(".");
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(testing_support::SharedCorpusFolder())) {
        if (entry.path().extension() == ".msg") {
            files.push_back(entry.path().filename().string());
        }
    }
    // Sorted so that runs and traces come in a fixed order.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    int identical = 0;
    int runs = 0;
    for (const std::string& file : files) {
        for (const bool remove : {false, true}) {
            SCOPED_TRACE(file + (remove ? ", first attachment removed" : ", saved unchanged"));
            testing_support::TempFolder temp;
            const std::string path = temp.Native(file);
            std::filesystem::copy_file(testing_support::SharedCorpusFolder() + "/" + file, path);
            const Tree before = embedded::testing::GsfCompoundTree(path);
            const std::string headerBefore = FileHeader(path);
            std::set<std::string> changed;
            {
                ComPtr<IMessage> message;
                ASSERT_EQ(embedded::OpenMsgFile(path, true, message.Out()), S_OK);
                embedded::MessageData read;
                // A separate read of the file gives the attachment numbers, and the first one
                // found is the one removed.
                ASSERT_EQ(embedded::ReadMsgFile(path, read), S_OK);
                if (remove) {
                    if (read.attachments.empty()) {
                        // A file without attachments has nothing to remove, so its second run is
                        // skipped and not counted in runs.
                        continue;
                    }
                    const ULONG first = read.attachments.begin()->first;
                    ASSERT_EQ(RemoveAttachment(message.Get(), first), S_OK);
                    changed.insert(Attachment(first));
                }
                ASSERT_EQ(message->SaveChanges(0), S_OK);
            }
            ++runs;
            const Tree after = embedded::testing::GsfCompoundTree(path);
            EXPECT_EQ(testing_support::CompoundFileTree(path), after) << "libgsf reads it alike";
            std::vector<std::string> differences = Differences(before, after, changed);
            const std::string& was = before.at(embedded::kMsgPropertyStreamName);
            const std::string& is = after.at(embedded::kMsgPropertyStreamName);
            const std::size_t header =
                embedded::MsgPropertyHeaderSize(MsgObjectKind::TopLevelMessage);
            // Removing the last attachment changes the message's attachment flags too.
            const bool lastRemoved = remove && Counters(was)[3] == 1;
            const std::set<ULONG> flags = lastRemoved
                                              ? std::set<ULONG>{kHasAttachments, PR_MESSAGE_FLAGS}
                                              : std::set<ULONG>{};
            // The top-level stream must match outside the counters, and also outside the flag
            // entries when the last attachment went.
            if (Blanked(is, header, flags) != Blanked(was, header, flags)) {
                differences.push_back("changed: the top-level property stream");
            }
            const std::vector<std::uint32_t> counted = Counters(was);
            std::vector<std::uint32_t> expected = counted;
            // Only the attachment count changes, dropping by one on removal; both next numbers
            // stay as they were.
            expected[3] -= remove ? 1 : 0;
            EXPECT_EQ(Counters(is), expected);
            const std::string headerAfter = FileHeader(path);
            // Bytes 0x1A to 0x1F cover the major version, the byte order and the sector shift.
            if (headerAfter.substr(0x1A, 6) != headerBefore.substr(0x1A, 6)) {
                differences.push_back("changed: the compound file's version or sector size");
            }
            EXPECT_EQ(differences, std::vector<std::string>{});
            // Counts runs with no difference for the summary printed after the loop; the EXPECT
            // above still fails the test on any difference.
            identical += differences.empty() ? 1 : 0;
        }
    }
    std::cout << identical << " of " << runs << " rewrites of " << files.size()
              << " corpus files are the file read, outside what changed\n";
}

} // namespace
