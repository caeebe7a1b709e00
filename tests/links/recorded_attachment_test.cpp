// What a record takes of an attachment and gives to the one that a reattach makes: named
// properties travel by name and take the identifier the new message's map gives them.
#include "links/recorded_attachment.h"
#include "platform/com_ptr.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "tests/links/forwarding_prop.h"

#include <gtest/gtest.h>

#include <map>

#include <cstring>
#include <string>
#include <vector>

namespace {

using embedded::AttachmentDraft;
using embedded::MessageDraft;

// Two property sets used only as the GUID half of a name; Same compares them with IsEqualGUID, so
// their values matter only in being different from each other.
constexpr GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kCommon = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// One entry of a name map: `kind` decides which half is meaningful, `id` for MNID_ID and `text`
// for MNID_STRING; the other is left zero or empty.
struct Name {
    GUID guid;
    ULONG kind;
    LONG id;
    std::basic_string<WCHAR> text;
};

// Each byte becomes one WCHAR of the same value, which is enough for the plain ASCII names these
// tests use.
std::basic_string<WCHAR> Wide(const char* text) {
    std::basic_string<WCHAR> wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<WCHAR>(*text));
    }
    return wide;
}

// Two names match only with equal GUID and kind, and then only the member the kind selects is
// compared, so a stray `id` on a string name is ignored.
bool Same(const Name& name, const MAPINAMEID& asked) {
    if (!IsEqualGUID(name.guid, *asked.lpguid) || name.kind != asked.ulKind) {
        return false;
    }
    return name.kind == MNID_ID ? name.id == asked.Kind.lID
                                : name.text == std::basic_string<WCHAR>(asked.Kind.lpwstrName);
}

// A message's map of names, as the store keeps it: identifiers from 0x8000 up, a new one for a
// new name when asked to create it.
struct NameMap {
    // A named identifier is `first` plus the name's position in `names`, so 0x8000 is names[0] and
    // 0x8001 is names[1].
    ULONG first = 0x8000;
    std::vector<Name> names;
    // When false, both lookups below fail with MAPI_E_NO_SUPPORT, as a message that cannot resolve
    // names would.
    bool answers = true;
};

// An attachment whose message's names come from `map`.
class NamedAttachment final : public links_testing::Forwarding<IAttach> {
  public:
    // Only the two name lookups are answered here; `map` is held by reference, so the map must
    // outlive the attachment.
    NamedAttachment(IAttach* inner, NameMap& map) : Forwarding(inner), map(map) {}

    // Each asked tag gets a MAPINAMEID in the same order, or a null entry when its identifier is
    // not in the map.
    HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* tags, LPGUID, ULONG, ULONG* count,
                                              LPMAPINAMEID** names) override {
        if (!map.answers) {
            return MAPI_E_NO_SUPPORT;
        }
        // `count` always equals the number asked, null entries included.
        const ULONG asked = (*tags)->cValues;
        void* buffer = nullptr;
        // Every later block is chained to this one with MAPIAllocateMore, so one MAPIFreeBuffer on
        // the returned list frees the names, GUIDs and strings too.
        MAPIAllocateBuffer(asked * sizeof(LPMAPINAMEID), &buffer);
        auto* list = static_cast<LPMAPINAMEID*>(buffer);
        for (ULONG i = 0; i < asked; ++i) {
            // An identifier below `first` wraps around in unsigned arithmetic: 0x3701 - 0x8000
            // gives a value far past the map's size, so ordinary properties get a null entry.
            const ULONG index = PROP_ID((*tags)->aulPropTag[i]) - map.first;
            list[i] = nullptr;
            if (index >= map.names.size()) {
                continue;
            }
            const Name& name = map.names[index];
            void* entry = nullptr;
            MAPIAllocateMore(sizeof(MAPINAMEID) + sizeof(GUID), buffer, &entry);
            auto* id = static_cast<MAPINAMEID*>(entry);
            // The GUID is stored in the same block, right after the MAPINAMEID, which is why that
            // allocation adds sizeof(GUID).
            id->lpguid = reinterpret_cast<LPGUID>(id + 1);
            *id->lpguid = name.guid;
            id->ulKind = name.kind;
            if (name.kind == MNID_ID) {
                id->Kind.lID = name.id;
            } else {
                void* text = nullptr;
                // The copy includes the terminating zero, hence size() + 1.
                MAPIAllocateMore(static_cast<ULONG>((name.text.size() + 1) * sizeof(WCHAR)), buffer,
                                 &text);
                std::memcpy(text, name.text.c_str(), (name.text.size() + 1) * sizeof(WCHAR));
                id->Kind.lpwstrName = static_cast<LPWSTR>(text);
            }
            list[i] = id;
        }
        *count = asked;
        *names = list;
        return S_OK;
    }
    // A known name gets `first` + its position; an unknown one is either appended, taking the next
    // identifier, or answered with a PT_ERROR tag, depending on MAPI_CREATE.
    HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags,
                                              LPSPropTagArray* tags) override {
        if (!map.answers) {
            return MAPI_E_NO_SUPPORT;
        }
        void* buffer = nullptr;
        // CbNewSPropTagArray(count) makes room for exactly `count` tags; the caller frees the
        // array with MAPIFreeBuffer.
        MAPIAllocateBuffer(CbNewSPropTagArray(count), &buffer);
        auto* list = static_cast<LPSPropTagArray>(buffer);
        list->cValues = count;
        for (ULONG i = 0; i < count; ++i) {
            ULONG index = 0;
            // Linear search; when the loop ends with index == size, the name is new.
            while (index < map.names.size() && !Same(map.names[index], *names[i])) {
                ++index;
            }
            if (index == map.names.size()) {
                // Without MAPI_CREATE, a name the map lacks gets identifier 0 with type PT_ERROR,
                // and the map is left unchanged.
                if ((flags & MAPI_CREATE) == 0) {
                    list->aulPropTag[i] = PROP_TAG(PT_ERROR, 0);
                    continue;
                }
                const MAPINAMEID& asked = *names[i];
                // Appending puts the new name at the old size, which `index` already holds, so the
                // tag below uses it unchanged.
                map.names.push_back({*asked.lpguid, asked.ulKind,
                                     asked.ulKind == MNID_ID ? asked.Kind.lID : 0,
                                     asked.ulKind == MNID_STRING ? asked.Kind.lpwstrName
                                                                 : std::basic_string<WCHAR>()});
            }
            // The type is left PT_UNSPECIFIED; only the identifier comes from the map.
            list->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, map.first + index);
        }
        *tags = list;
        return S_OK;
    }

  private:
    NameMap& map;
};

class RecordedAttachmentTest : public ::testing::Test {
  protected:
    // Resetting before and after keeps fault injections and call logs from one test out of the
    // next.
    void SetUp() override { embedded::ResetPlatformTrace(); }
    void TearDown() override { embedded::ResetPlatformTrace(); }

    // Opens attachment 0 of `message` and wraps it so that its name lookups answer from `map`.
    ComPtr<IAttach> OpenFirst(IMessage* message, NameMap& map) {
        IAttach* inner = nullptr;
        EXPECT_EQ(message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, &inner), S_OK);
        return ComPtr<IAttach>(new NamedAttachment(inner, map));
    }

    embedded::MessageStore store;
};

TEST_F(RecordedAttachmentTest, NamedPropertiesTravelByNameIntoAnotherMessagesMap) {
    NameMap from;
    // In `from`, tag 0x8000 names the string "Keywords" and 0x8001 names numeric 0x8514, matching
    // the attachment's two named values below.
    from.names = {{kPublicStrings, MNID_STRING, 0, Wide("Keywords")},
                  {kCommon, MNID_ID, 0x8514, {}}};
    const auto id = store.AddMessage(
        MessageDraft().Subject("named").Attach(AttachmentDraft::File("a.txt", "abc")
                                                   .Text(PROP_TAG(PT_STRING8, 0x8000), "urgent")
                                                   .Long(PROP_TAG(PT_LONG, 0x8001), 7)));
    ComPtr<IMessage> message(store.OpenMessage(id));
    ComPtr<IAttach> attachment = OpenFirst(message.Get(), from);

    LinkRecord record;
    // Recording takes each named property's name from the source map, so the name, not the source
    // identifier, is what travels.
    ASSERT_EQ(RecordAttachmentProperties(attachment.Get(), record), S_OK);
    std::vector<ULONG> tags;
    for (const RecordedProperty& property : record.properties) {
        tags.push_back(property.tag);
        // Only identifiers from 0x8000 up carry a name; ordinary properties have none.
        EXPECT_EQ(property.name.has_value(), PROP_ID(property.tag) >= 0x8000);
    }
    // Recorded order: number, display name, file name, method, long file name, then the two named
    // values.
    EXPECT_EQ(tags, (std::vector<ULONG>{PR_ATTACH_NUM, PR_DISPLAY_NAME, PR_ATTACH_FILENAME,
                                        PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME,
                                        PROP_TAG(PT_STRING8, 0x8000), PROP_TAG(PT_LONG, 0x8001)}));
    EXPECT_EQ(record.properties[5].name->text, Wide("Keywords"));
    EXPECT_EQ(record.properties[6].name->id, 0x8514);

    // Another message whose map knows "Keywords" under another identifier and the other name
    // not at all.
    NameMap to;
    // Here "Keywords" sits at index 2, identifier 0x8002; numeric 0x8514 is absent and will be
    // appended at index 3, identifier 0x8003.
    to.names = {{kCommon, MNID_ID, 0x8501, {}},
                {kCommon, MNID_ID, 0x8502, {}},
                {kPublicStrings, MNID_STRING, 0, Wide("Keywords")}};
    const auto other = store.AddMessage(MessageDraft().Subject("other"));
    ComPtr<IMessage> target(store.OpenMessage(other));
    IAttach* created = nullptr;
    ULONG number = 0;
    ASSERT_EQ(target->CreateAttach(&IID_IAttachment, 0, &number, &created), S_OK);
    ComPtr<IAttach> rebuilt(new NamedAttachment(created, to));

    // Restoring asks the target's map by name, so "urgent" lands under 0x8002 and 7 under the
    // newly created 0x8003.
    ASSERT_EQ(RestoreRecordedProperties(rebuilt.Get(), record, true), S_OK);
    ASSERT_EQ(rebuilt->SaveChanges(0), S_OK);
    ASSERT_EQ(target->SaveChanges(0), S_OK);

    // Three names plus the one created for 0x8514.
    ASSERT_EQ(to.names.size(), 4u);
    const embedded::MessageData read = store.Read(other);
    const auto& back = read.attachments.at(number);
    // Both values keep their recorded types, PT_STRING8 and PT_LONG, under the target's
    // identifiers.
    EXPECT_EQ(back.Text(PROP_TAG(PT_STRING8, 0x8002)), "urgent");
    EXPECT_EQ(back.Long(PROP_TAG(PT_LONG, 0x8003)), 7);
    EXPECT_EQ(back.Text(PR_ATTACH_LONG_FILENAME), "a.txt");
    // The method is the reattach's own to write, before the data.
    EXPECT_FALSE(back.Has(PR_ATTACH_METHOD));
    // The source identifier 0x8001 must not reappear: in `to` it would mean numeric 0x8502.
    EXPECT_FALSE(back.Has(PROP_TAG(PT_LONG, 0x8001)));
}

TEST_F(RecordedAttachmentTest, NamedPropertiesWhoseNamesCannotBeHadStayOut) {
    NameMap silent;
    // With lookups failing, no recorded property can have a name.
    silent.answers = false;
    const auto id = store.AddMessage(MessageDraft().Subject("named").Attach(
        AttachmentDraft::File("a.txt", "abc").Long(PROP_TAG(PT_LONG, 0x8001), 7)));
    ComPtr<IMessage> message(store.OpenMessage(id));
    ComPtr<IAttach> attachment = OpenFirst(message.Get(), silent);

    LinkRecord record;
    ASSERT_EQ(RecordAttachmentProperties(attachment.Get(), record), S_OK);
    for (const RecordedProperty& property : record.properties) {
        EXPECT_LT(PROP_ID(property.tag), 0x8000u);
    }
    // Without names, both named values are dropped, leaving the five ordinary properties from the
    // first test.
    EXPECT_EQ(record.properties.size(), 5u); // the number, the names and the method
}

// The data, the store's own identifiers and the object type stay out; what a ".msg" file holds of
// the attachment goes in, each value in the type it is stored with.
TEST_F(RecordedAttachmentTest, TheDataStaysOutAndEveryValueKeepsItsType) {
    NameMap none;
    const auto id = store.AddMessage(MessageDraft().Subject("plain").Attach(
        AttachmentDraft::File("a.txt", "abc")
            .Long(PR_ATTACH_SIZE, 3)
            .Text(CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_UNICODE), "a.txt")
            .Binary(PR_ENTRYID, "id")));
    ComPtr<IMessage> message(store.OpenMessage(id));
    ComPtr<IAttach> attachment = OpenFirst(message.Get(), none);
    LinkRecord record;
    ASSERT_EQ(RecordAttachmentProperties(attachment.Get(), record), S_OK);
    // Keyed by identifier alone, so each check below sees which type a value was recorded with.
    std::map<ULONG, ULONG> recorded;
    for (const RecordedProperty& property : record.properties) {
        recorded[PROP_ID(property.tag)] = property.tag;
    }
    EXPECT_EQ(recorded.count(PROP_ID(PR_ATTACH_DATA_BIN)), 0u);
    EXPECT_EQ(recorded.count(PROP_ID(PR_ENTRYID)), 0u);
    EXPECT_EQ(recorded.count(PROP_ID(PR_OBJECT_TYPE)), 0u);
    EXPECT_EQ(recorded[PROP_ID(PR_ATTACH_SIZE)], PR_ATTACH_SIZE);
    EXPECT_EQ(recorded[PROP_ID(PR_ATTACH_NUM)], PR_ATTACH_NUM);
    // Stored as PT_UNICODE, the display name is recorded as PT_UNICODE rather than the tag's usual
    // type.
    EXPECT_EQ(recorded[PROP_ID(PR_DISPLAY_NAME)], CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_UNICODE));
    EXPECT_EQ(recorded[PROP_ID(PR_ATTACH_LONG_FILENAME)], PR_ATTACH_LONG_FILENAME);
}

TEST_F(RecordedAttachmentTest, ARecordThatWouldPassItsBoundLeavesOutItsBiggestValues) {
    NameMap none;
    // A binary value of kLinkRecordLimit bytes cannot fit in a record bounded by kLinkRecordLimit,
    // so something must give way.
    const auto id = store.AddMessage(MessageDraft().Subject("big").Attach(
        AttachmentDraft::File("a.txt", "abc")
            .Binary(0x37020102, std::string(kLinkRecordLimit, 'x'))
            .Text(PR_ATTACH_MIME_TAG, "text/plain")));
    ComPtr<IMessage> message(store.OpenMessage(id));
    ComPtr<IAttach> attachment = OpenFirst(message.Get(), none);
    LinkRecord record;
    ASSERT_EQ(RecordAttachmentProperties(attachment.Get(), record), S_OK);
    const std::vector<BYTE> bytes = EncodeLinkRecord(record);
    // After recording, the encoded record is within its bound.
    EXPECT_LE(bytes.size(), kLinkRecordLimit);
    std::vector<ULONG> tags;
    for (const RecordedProperty& property : record.properties) {
        tags.push_back(property.tag);
    }
    // The oversized binary is gone, while the small MIME tag is still recorded after the long file
    // name.
    EXPECT_EQ(tags,
              (std::vector<ULONG>{PR_ATTACH_NUM, PR_DISPLAY_NAME, PR_ATTACH_FILENAME,
                                  PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME, PR_ATTACH_MIME_TAG}));
}

} // namespace
