// The named properties of a ".msg" file through IMAPIProp: the names its map gives, and a name
// created on it written into the map's streams in the file's own layout.
#include "platform/com_ptr.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "tests/platform/embedded/storage/gsf_compound_tree.h"
#include "tests/support/shared_corpus.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// A shared-corpus sample whose attachment carries named properties; both tests skip when it is
// absent.
constexpr const char* kSample = "lolo_issue110_ansi_two_png.msg";
// The property-set GUID under which the first test expects the ImageNaturalHeight name.
const GUID kImageSet = {
    0x96357f7f, 0x59e1, 0x47d0, {0x99, 0xa7, 0x46, 0x51, 0x5c, 0x18, 0x3b, 0x54}};
// Set GUID for the names the second test creates; the test expects it stored in the file as the
// bytes of guidBytes.
const GUID kOurSet = {0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf1}};
// Prefix of the named-property map's storage in the path-to-bytes trees that GsfCompoundTree
// returns.
constexpr const char* kNames = "__nameid_version1.0/";

// Little-endian 4-byte encoding, the layout of the map streams: 0x1234 becomes the bytes 34 12 00
// 00.
std::string Le32(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Keeps only the tags whose ids are 0x8000 and up, the named range. A failed GetPropList leaves
// the list empty, and the loop does nothing.
std::vector<ULONG> NamedTags(IMAPIProp* object) {
    MapiBuffer<SPropTagArray> list;
    EXPECT_EQ(object->GetPropList(0, list.Out()), S_OK);
    std::vector<ULONG> tags;
    for (ULONG i = 0; list && i < list->cValues; ++i) {
        if (PROP_ID(list->aulPropTag[i]) >= 0x8000) {
            tags.push_back(list->aulPropTag[i]);
        }
    }
    return tags;
}

// Maps one name to its property id: a string name when text is given, otherwise the number. The
// local u16string keeps a writable copy of the name alive during the call. A failed lookup gives
// id 0.
ULONG IdOf(IMAPIProp* object, GUID guid, const std::u16string* text, LONG number, ULONG flags) {
    std::u16string name = text != nullptr ? *text : std::u16string();
    MAPINAMEID id{&guid, text != nullptr ? MNID_STRING : MNID_ID, {}};
    if (text != nullptr) {
        id.Kind.lpwstrName = reinterpret_cast<LPWSTR>(name.data());
    } else {
        id.Kind.lID = number;
    }
    LPMAPINAMEID list[] = {&id};
    MapiBuffer<SPropTagArray> tags;
    EXPECT_EQ(object->GetIDsFromNames(1, list, flags, tags.Out()), S_OK);
    return tags ? PROP_ID(tags->aulPropTag[0]) : 0;
}

TEST(MsgNamedPropertiesTest, TheNamesOfAFilesAttachmentPropertiesComeFromItsMap) {
    SKIP_WITHOUT_SHARED_CORPUS_FILE(kSample);
    ComPtr<IMessage> message;
    ASSERT_EQ(embedded::OpenMsgFile(testing_support::SharedCorpusFolder() + "/" + kSample, false,
                                    message.Out()),
              S_OK);
    ComPtr<IAttach> attachment;
    ASSERT_EQ(message->OpenAttach(0, nullptr, 0, attachment.Out()), S_OK);
    const std::vector<ULONG> named = NamedTags(attachment.Get());
    ASSERT_FALSE(named.empty());
    // Builds a tag array sized for the named tags, because GetNamesFromIDs takes a pointer to an
    // array pointer.
    std::vector<BYTE> buffer(CbNewSPropTagArray(static_cast<ULONG>(named.size())));
    auto* asked = reinterpret_cast<LPSPropTagArray>(buffer.data());
    asked->cValues = static_cast<ULONG>(named.size());
    std::copy(named.begin(), named.end(), asked->aulPropTag);
    ULONG count = 0;
    MapiBuffer<LPMAPINAMEID> names;
    ASSERT_EQ(attachment->GetNamesFromIDs(&asked, nullptr, 0, &count, names.Out()), S_OK);
    ASSERT_EQ(count, named.size());
    ULONG height = 0;
    // Finds the id whose name is the string ImageNaturalHeight in kImageSet; height stays 0 if no
    // name matches.
    for (ULONG i = 0; i < count; ++i) {
        ASSERT_NE(names[i], nullptr);
        if (names[i]->ulKind == MNID_STRING && *names[i]->lpguid == kImageSet &&
            std::u16string(reinterpret_cast<const char16_t*>(names[i]->Kind.lpwstrName)) ==
                u"ImageNaturalHeight") {
            height = PROP_ID(named[i]);
        }
    }
    ASSERT_NE(height, 0u) << "ImageNaturalHeight is among the attachment's names";
    const std::u16string text = u"ImageNaturalHeight";
    // The reverse lookup, without MAPI_CREATE, must give back the same id, so both directions read
    // the same map.
    EXPECT_EQ(IdOf(attachment.Get(), kImageSet, &text, 0, 0), height);
}

// Creates a string name and a number name on an attachment and saves it. Every map stream must
// then keep its old bytes as a prefix and gain exactly the expected bytes. A reread must give the
// ids and values back.
TEST(MsgNamedPropertiesTest, ANameCreatedIsAppendedToTheFilesMapInItsLayout) {
    SKIP_WITHOUT_SHARED_CORPUS_FILE(kSample);
    testing_support::TempFolder temp;
    const std::string path = temp.Native("named.msg");
    std::filesystem::copy_file(testing_support::SharedCorpusFolder() + "/" + kSample, path);
    const std::map<std::string, std::string> before = embedded::testing::GsfCompoundTree(path);
    const std::string guids = before.at(std::string(kNames) + "__substg1.0_00020102");
    const std::string entries = before.at(std::string(kNames) + "__substg1.0_00030102");
    const std::string strings = before.at(std::string(kNames) + "__substg1.0_00040102");
    // A string stream whose length is a multiple of 4 lets the new name start at its current size,
    // with no padding before it.
    ASSERT_EQ(strings.size() % 4, 0u);

    const std::u16string text = u"Filvex";
    ULONG stringId = 0;
    ULONG numberId = 0;
    {
        ComPtr<IMessage> message;
        ASSERT_EQ(embedded::OpenMsgFile(path, true, message.Out()), S_OK);
        ComPtr<IAttach> attachment;
        ASSERT_EQ(message->OpenAttach(0, nullptr, MAPI_MODIFY, attachment.Out()), S_OK);
        stringId = IdOf(attachment.Get(), kOurSet, &text, 0, MAPI_CREATE);
        numberId = IdOf(attachment.Get(), kOurSet, nullptr, 0x1234, MAPI_CREATE);
        SPropValue values[2]{};
        values[0].ulPropTag = PROP_TAG(PT_LONG, stringId);
        values[0].Value.l = 77;
        values[1].ulPropTag = PROP_TAG(PT_BOOLEAN, numberId);
        values[1].Value.b = 1;
        ASSERT_EQ(attachment->SetProps(2, values, nullptr), S_OK);
        ASSERT_EQ(attachment->SaveChanges(0), S_OK);
        ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    // The next index past the map's entries, in a GUID after the map's GUIDs.
    const auto index = static_cast<std::uint32_t>(entries.size() / 8);
    EXPECT_EQ(stringId, 0x8000 + index);
    EXPECT_EQ(numberId, stringId + 1);
    // The GUID stream holds 16 bytes per GUID, and stored GUIDs are numbered from 3. With two
    // stored GUIDs, the new one is index 5.
    const auto guidIndex = static_cast<std::uint32_t>(3 + guids.size() / 16);
    // A key packs the entry index from bit 16 up, the GUID index shifted left by one, and a low
    // bit set for a string name. Index 10 with GUID index 5 gives 0x000A000B; the number entry at
    // index 11 gives 0x000B000A.
    const std::uint32_t stringKey = (index << 16) | (guidIndex << 1) | 1;
    const std::uint32_t numberKey = ((index + 1) << 16) | (guidIndex << 1);
    const std::string guidBytes("\x4c\x3d\x2e\x1f\x6a\x5b\x78\x49\x86\x95\xa4\xb3\xc2\xd1\xe0\xf1",
                                16);
    std::string name;
    // The name's UTF-16LE bytes, made by pairing each unit of this ASCII name with a zero high
    // byte.
    for (char16_t unit : text) {
        name.push_back(static_cast<char>(unit));
        name.push_back('\0');
    }
    // The CRC-32 of the name's UTF-16 bytes picks a string name's bucket, its number a number's.
    const std::uint32_t checksum = 0x438d924d;
    // What each stream should gain: the GUID stream one GUID, and the entry stream two 8-byte
    // entries. The first entry holds the name's offset in the string stream and the second the
    // number, each followed by its key. The string stream gains the name after its byte length,
    // 12.
    std::map<std::string, std::string> appended{
        {"__substg1.0_00020102", guidBytes},
        {"__substg1.0_00030102", Le32(static_cast<std::uint32_t>(strings.size())) +
                                     Le32(stringKey) + Le32(0x1234) + Le32(numberKey)},
        {"__substg1.0_00040102", Le32(12) + name},
    };
    char bucket[32];
    // The bucket is 0x1000 plus the hash XORed with the GUID key bits, taken modulo 0x1F, so it
    // falls in 0x1000 to 0x101E. The hash is the checksum for a string and the number itself for a
    // number. Both entries may land in one bucket, hence the +=.
    std::snprintf(bucket, sizeof bucket, "__substg1.0_%04X0102",
                  0x1000 + (checksum ^ ((guidIndex << 1) | 1)) % 0x1F);
    appended[bucket] += Le32(checksum) + Le32(stringKey);
    std::snprintf(bucket, sizeof bucket, "__substg1.0_%04X0102",
                  0x1000 + (0x1234 ^ (guidIndex << 1)) % 0x1F);
    appended[bucket] += Le32(0x1234) + Le32(numberKey);

    const std::map<std::string, std::string> after = embedded::testing::GsfCompoundTree(path);
    for (const auto& [element, bytes] : after) {
        // Only the map's streams are compared; paths containing '<' are tree entries such as a
        // storage's class, not streams.
        if (element.rfind(kNames, 0) != 0 || element.find('<') != std::string::npos) {
            continue;
        }
        SCOPED_TRACE(element);
        const std::string stream = element.substr(std::string(kNames).size());
        const auto old = before.find(element);
        const std::string kept = old == before.end() ? std::string() : old->second;
        const auto added = appended.find(stream);
        // Each map stream must be its old bytes followed by exactly its expected addition; a
        // stream with no addition must be unchanged.
        EXPECT_EQ(bytes, kept + (added == appended.end() ? std::string() : added->second));
    }
    // No path of the old file may be lost.
    for (const auto& [element, bytes] : before) {
        EXPECT_EQ(after.count(element), 1u) << element;
    }

    // Our reader gives the names and values back.
    ComPtr<IMessage> reread;
    // A fresh open reads the map back from the file, so matching ids and values show that the
    // written map is complete.
    ASSERT_EQ(embedded::OpenMsgFile(path, false, reread.Out()), S_OK);
    ComPtr<IAttach> attachment;
    ASSERT_EQ(reread->OpenAttach(0, nullptr, 0, attachment.Out()), S_OK);
    EXPECT_EQ(IdOf(attachment.Get(), kOurSet, &text, 0, 0), stringId);
    EXPECT_EQ(IdOf(attachment.Get(), kOurSet, nullptr, 0x1234, 0), numberId);
    SizedSPropTagArray(2, tags) = {2,
                                   {PROP_TAG(PT_LONG, stringId), PROP_TAG(PT_BOOLEAN, numberId)}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    ASSERT_EQ(
        attachment->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.Out()),
        S_OK);
    EXPECT_EQ(values[0].Value.l, 77);
    EXPECT_EQ(values[1].Value.b, 1);
}

} // namespace
