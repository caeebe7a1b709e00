/*
 * Tests the binary link record and the value conversions it is built on. EncodeLinkRecord and
 * DecodeLinkRecord are checked as a pair. A record with every kind of value and both kinds of
 * named property reads back unchanged, and the encoded bytes match a fixed layout. Every cut,
 * damaged, oversized or unknown-kind input decodes to failure. ValueBytes turns an SPropValue into
 * the bytes a record stores, and RecordedValues::Add turns such bytes back into a value it holds;
 * each type is taken through both and back again, and objects, errors and short values are
 * refused.
 */
#include "links/link_record.h"
#include "platform/mapi_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The property set GUID used by both named properties in the records below.
constexpr GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Copies the characters as bytes, with no terminator.
std::vector<BYTE> Bytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

// Widens each char to one WCHAR unit by a plain cast; the result has no terminator.
std::basic_string<WCHAR> Wide(const char* text) {
    std::basic_string<WCHAR> wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<WCHAR>(*text));
    }
    return wide;
}

// A record with a value of every kind the record holds, and both kinds of name.
LinkRecord RichRecord() {
    // Seven properties in all; the damaged-record test relies on this count.
    LinkRecord record;
    record.flags = 0;
    // Size and digest describe the three bytes "abc"; encoding and decoding do not check them
    // against any file.
    record.size = 3;
    record.sha256 = Sha256Of("abc", 3);
    record.properties.push_back({PR_ATTACH_METHOD, std::nullopt, {1, 0, 0, 0}});
    record.properties.push_back({PR_ATTACH_LONG_FILENAME, std::nullopt, Bytes("report.pdf")});
    record.properties.push_back({0x7FFE000B, std::nullopt, {1, 0}}); // hidden
    record.properties.push_back(
        {PROP_TAG(PT_UNICODE, 0x3712), std::nullopt, {'<', 0, 'a', 0, '>', 0}});
    record.properties.push_back(
        {PR_LAST_MODIFICATION_TIME, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}});
    // A multi-valued 8-bit text named by string and a long named by number, so both RecordedName
    // kinds are encoded; their values are raw bytes as the record stores them.
    record.properties.push_back({PROP_TAG(PT_MV_STRING8, 0x8001),
                                 RecordedName{kPublicStrings, MNID_STRING, 0, Wide("Keywords")},
                                 {2, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}});
    record.properties.push_back({PROP_TAG(PT_LONG, 0x8002),
                                 RecordedName{kPublicStrings, MNID_ID, 0x8514, {}},
                                 {7, 0, 0, 0}});
    return record;
}

void ExpectSame(const LinkRecord& a, const LinkRecord& b) {
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.sha256, b.sha256);
    // An ASSERT, so a size mismatch stops before the loop indexes past the shorter list.
    ASSERT_EQ(a.properties.size(), b.properties.size());
    for (std::size_t i = 0; i < a.properties.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.properties[i].tag, b.properties[i].tag);
        EXPECT_EQ(a.properties[i].value, b.properties[i].value);
        // Name fields are compared only when both sides have a name; one side with a name and one
        // without fails here.
        ASSERT_EQ(a.properties[i].name.has_value(), b.properties[i].name.has_value());
        if (a.properties[i].name) {
            EXPECT_TRUE(IsEqualGUID(a.properties[i].name->guid, b.properties[i].name->guid));
            EXPECT_EQ(a.properties[i].name->kind, b.properties[i].name->kind);
            EXPECT_EQ(a.properties[i].name->id, b.properties[i].name->id);
            EXPECT_EQ(a.properties[i].name->text, b.properties[i].name->text);
        }
    }
}

TEST(LinkRecordTest, ARecordReadsBackAsItWasWritten) {
    const LinkRecord record = RichRecord();
    const std::vector<BYTE> bytes = EncodeLinkRecord(record);
    LinkRecord read;
    ASSERT_TRUE(DecodeLinkRecord(bytes.data(), bytes.size(), read));
    ExpectSame(read, record);
}

TEST(LinkRecordTest, TheLayoutIsTheOneTheLinkFormatDescribes) {
    LinkRecord record;
    record.size = 3;
    record.sha256 = Sha256Of("abc", 3);
    record.properties.push_back({PR_ATTACH_METHOD, std::nullopt, {1, 0, 0, 0}});
    record.properties.push_back({PR_ATTACH_LONG_FILENAME, std::nullopt, Bytes("a.txt")});
    // The header is the mark, version 1, 16-bit flags 0 and the 8-byte size 3 in little-endian
    // order, followed by the 32-byte digest.
    std::vector<BYTE> expected = {'F', 'V', 'X', 'L', 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), record.sha256.begin(), record.sha256.end());
    // Next comes the count 2, then each property's four-byte tag, four-byte length and value
    // bytes: 4 for the long, and the 5 characters of the file name with no terminator.
    const std::vector<BYTE> rest = {2, 0, 0, 0, 0x03, 0x00, 0x05, 0x37, 4,    0,
                                    0, 0, 1, 0, 0,    0,    0x1E, 0x00, 0x07, 0x37,
                                    5, 0, 0, 0, 'a',  '.',  't',  'x',  't'};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(EncodeLinkRecord(record), expected);
    // 0xBA and 0xAD are the first and last bytes of the SHA-256 digest of "abc", so Sha256Of is
    // plain SHA-256.
    EXPECT_EQ(record.sha256[0], 0xBA);
    EXPECT_EQ(record.sha256[31], 0xAD);
}

TEST(LinkRecordTest, EveryCutOfARecordIsNoRecord) {
    const std::vector<BYTE> bytes = EncodeLinkRecord(RichRecord());
    // Every strict prefix, from 0 bytes up to one byte short of the whole, must fail.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        LinkRecord read;
        // A value the decoder must overwrite: even on failure it leaves an empty record, with size
        // 0 and no properties.
        read.size = 99;
        EXPECT_FALSE(DecodeLinkRecord(bytes.data(), size, read));
        EXPECT_EQ(read.size, 0u);
        EXPECT_TRUE(read.properties.empty());
    }
}

TEST(LinkRecordTest, ADamagedRecordIsNoRecord) {
    const std::vector<BYTE> good = EncodeLinkRecord(RichRecord());
    // Offsets of the first property: after the mark, version, flags, size, digest and count.
    constexpr std::size_t kCount = 4 + 2 + 2 + 8 + 32;
    // The first property's length field, past the four-byte count and the four-byte tag.
    constexpr std::size_t kFirstLength = kCount + 4 + 4;
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<BYTE> put;
        bool grow = false;
    };
    // RichRecord holds seven properties, so a count of 8 runs past the end. The long case gives
    // PR_ATTACH_METHOD, the first property, a length of 3. The type case writes 0x000D, the object
    // type, into the low half of the first tag. The last case appends one zero byte to a complete
    // record.
    const Case cases[] = {
        {"another mark", 0, {'F', 'V', 'X', 'M'}},
        {"an unknown version", 4, {2, 0}},
        {"a huge property count", kCount, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"one property more than there are", kCount, {8, 0, 0, 0}},
        {"a huge value length", kFirstLength, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a long whose value is not four bytes", kFirstLength, {3, 0, 0, 0}},
        {"a type the record does not hold", kCount + 4, {0x0D, 0x00}},
        {"bytes after the last property", good.size(), {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> bytes = good;
        // Grow cases append at the end; the others overwrite bytes in place and keep the length.
        if (c.grow) {
            bytes.insert(bytes.end(), c.put.begin(), c.put.end());
        } else {
            std::copy(c.put.begin(), c.put.end(), bytes.begin() + c.at);
        }
        LinkRecord read;
        EXPECT_FALSE(DecodeLinkRecord(bytes.data(), bytes.size(), read));
    }
}

TEST(LinkRecordTest, ANamedPropertyWithAnUnknownKindOrAHugeNameIsNoRecord) {
    LinkRecord record;
    record.properties.push_back({PROP_TAG(PT_LONG, 0x8001),
                                 RecordedName{kPublicStrings, MNID_STRING, 0, Wide("x")},
                                 {7, 0, 0, 0}});
    const std::vector<BYTE> good = EncodeLinkRecord(record);
    // The name kind sits after the 48-byte header, the four-byte count, the four-byte tag and the
    // 16-byte GUID, at offset 72.
    constexpr std::size_t kKind = 4 + 2 + 2 + 8 + 32 + 4 + 4 + 16;
    std::vector<BYTE> kind = good;
    // 2 is neither MNID_ID nor MNID_STRING.
    kind[kKind] = 2;
    LinkRecord read;
    EXPECT_FALSE(DecodeLinkRecord(kind.data(), kind.size(), read));
    std::vector<BYTE> units = good;
    // The name length field follows the four-byte kind; setting its lowest byte to 0xFF and its
    // highest to 0x7F makes it claim over two billion units.
    units[kKind + 4] = 0xFF;
    units[kKind + 7] = 0x7F;
    EXPECT_FALSE(DecodeLinkRecord(units.data(), units.size(), read));
    // The untouched bytes decode, so only the damage made the two calls above fail, even with read
    // reused.
    EXPECT_TRUE(DecodeLinkRecord(good.data(), good.size(), read));
}

TEST(LinkRecordTest, ARecordOverItsBoundIsNoRecord) {
    LinkRecord record;
    // A single value of kLinkRecordLimit bytes, so the encoded record, header included, is larger
    // than the limit.
    record.properties.push_back(
        {PROP_TAG(PT_BINARY, 0x3702), std::nullopt, std::vector<BYTE>(kLinkRecordLimit, 1)});
    const std::vector<BYTE> bytes = EncodeLinkRecord(record);
    LinkRecord read;
    // EncodeLinkRecord writes the oversized record anyway; only DecodeLinkRecord enforces the
    // bound.
    EXPECT_FALSE(DecodeLinkRecord(bytes.data(), bytes.size(), read));
    // No bytes at all are no record either.
    EXPECT_FALSE(DecodeLinkRecord(nullptr, 0, read));
}

// Each value made into record bytes, back into a value and into bytes again, is the same.
TEST(LinkRecordTest, ValuesOfEveryTypeComeBackAsTheyWere) {
    char text[] = "caf\xE9";
    WCHAR wide[] = {'h', 0x00E9, 0};
    BYTE blob[] = {0, 1, 2, 0xFF};
    GUID guid = kPublicStrings;
    LONG longs[] = {1, -2, 3};
    LPSTR texts[] = {text, text};
    SBinary blobs[] = {{4, blob}, {0, nullptr}};
    // Thirteen values here and three more below make sixteen, so index 15 is the empty text.
    std::vector<SPropValue> values(13);
    values[0].ulPropTag = PROP_TAG(PT_I2, 0x6001);
    values[0].Value.i = -5;
    values[1].ulPropTag = PROP_TAG(PT_LONG, 0x6002);
    values[1].Value.l = 0x12345678;
    values[2].ulPropTag = PROP_TAG(PT_FLOAT, 0x6003);
    values[2].Value.flt = 1.5f;
    values[3].ulPropTag = PROP_TAG(PT_DOUBLE, 0x6004);
    values[3].Value.dbl = -2.25;
    values[4].ulPropTag = PROP_TAG(PT_CURRENCY, 0x6005);
    values[4].Value.cur.int64 = 123456789;
    values[5].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6006);
    values[5].Value.b = 1;
    values[6].ulPropTag = PROP_TAG(PT_I8, 0x6007);
    values[6].Value.li.QuadPart = -9;
    values[7].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6008);
    values[7].Value.ft = {0x11223344, 0x55667788};
    values[8].ulPropTag = PROP_TAG(PT_CLSID, 0x6009);
    values[8].Value.lpguid = &guid;
    values[9].ulPropTag = PROP_TAG(PT_STRING8, 0x600A);
    values[9].Value.lpszA = text;
    values[10].ulPropTag = PROP_TAG(PT_UNICODE, 0x600B);
    values[10].Value.lpszW = wide;
    values[11].ulPropTag = PROP_TAG(PT_MV_LONG, 0x600C);
    values[11].Value.MVl = {3, longs};
    values[12].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x600D);
    values[12].Value.MVbin = {2, blobs};
    char empty[] = "";
    std::vector<SPropValue> more(3);
    more[0].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x600E);
    more[0].Value.MVszA = {2, texts};
    more[1].ulPropTag = PROP_TAG(PT_BINARY, 0x600F);
    more[1].Value.bin = {4, blob};
    // An empty text has no bytes at all to copy.
    more[2].ulPropTag = PROP_TAG(PT_STRING8, 0x6010);
    more[2].Value.lpszA = empty;
    values.insert(values.end(), more.begin(), more.end());

    RecordedValues rebuilt;
    std::vector<std::vector<BYTE>> first;
    for (const SPropValue& value : values) {
        SCOPED_TRACE(value.ulPropTag);
        std::vector<BYTE> bytes;
        // Bytes are made from the original value and added; they are also kept, so the rebuilt
        // value can be turned into bytes again and compared.
        ASSERT_TRUE(ValueBytes(value, bytes));
        ASSERT_TRUE(rebuilt.Add(value.ulPropTag, bytes));
        first.push_back(bytes);
    }
    ASSERT_EQ(rebuilt.Count(), values.size());
    // Rebuilt values keep the order they were added in, so index i matches values[i].
    for (ULONG i = 0; i < rebuilt.Count(); ++i) {
        SCOPED_TRACE(values[i].ulPropTag);
        std::vector<BYTE> again;
        ASSERT_TRUE(ValueBytes(rebuilt.Values()[i], again));
        EXPECT_EQ(again, first[i]);
    }
    EXPECT_STREQ(rebuilt.Values()[9].Value.lpszA, text);
    EXPECT_STREQ(rebuilt.Values()[15].Value.lpszA, "");
    EXPECT_EQ(rebuilt.Values()[1].Value.l, 0x12345678);
    // 8-bit text is stored as its bytes and UTF-16 text as little-endian units, neither with a
    // terminator.
    EXPECT_EQ(first[9], Bytes("caf\xE9"));
    EXPECT_EQ(first[10], (std::vector<BYTE>{'h', 0, 0xE9, 0}));
}

TEST(LinkRecordTest, ObjectsAndErrorsAreNotRecorded) {
    SPropValue object{};
    object.ulPropTag = PR_ATTACH_DATA_OBJ;
    SPropValue error{};
    error.ulPropTag = PROP_TAG(PT_ERROR, 0x3701);
    std::vector<BYTE> bytes;
    // PT_OBJECT and PT_ERROR values have no bytes to record.
    EXPECT_FALSE(ValueBytes(object, bytes));
    EXPECT_FALSE(ValueBytes(error, bytes));
    RecordedValues values;
    // A long needs four bytes; two are refused and nothing is added.
    EXPECT_FALSE(values.Add(PR_ATTACH_METHOD, {1, 0}));
    EXPECT_EQ(values.Count(), 0u);
}

} // namespace
