/*
 * Tests the embedded store's named-property map through the MAPI GetIDsFromNames and
 * GetNamesFromIDs calls on a message, its attachments and its embedded message. The helpers IdsOf,
 * IdOf and NamesOf turn test-written Name values into MAPINAMEID arrays and back, so each test can
 * state names and expected tags directly. Before each test the fixture resets the platform trace,
 * opens a session, adds a message with a file attachment and an embedded message, and opens it.
 * The tests cover identifier numbering, error tags for unknown names, one map shared by a
 * message's subobjects, keeping the map on save, and name-based remapping in CopyTo.
 */
#include "platform/com_ptr.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/store/named_properties.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using embedded::EntryId;
using embedded::MessageDraft;

const GUID kImageSet = {
    0x96357f7f, 0x59e1, 0x47d0, {0x99, 0xa7, 0x46, 0x51, 0x5c, 0x18, 0x3b, 0x54}};
const GUID kOtherSet = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A name as a test writes it: a set and a number, or a set and a text.
struct Name {
    GUID guid;
    // MNID_ID or MNID_STRING; Numbered and Called fill id or text to match, and only that field is
    // compared for the kind.
    ULONG kind;
    LONG id;
    std::u16string text;
};

Name Numbered(const GUID& guid, LONG id) {
    return {guid, MNID_ID, id, {}};
}
Name Called(const GUID& guid, std::u16string text) {
    return {guid, MNID_STRING, 0, std::move(text)};
}

// The identifiers GetIDsFromNames gives for `names`, and its result.
HRESULT IdsOf(IMAPIProp* object, std::vector<Name> names, ULONG flags, std::vector<ULONG>& tags) {
    std::vector<MAPINAMEID> ids(names.size());
    std::vector<LPMAPINAMEID> pointers(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ids[i].lpguid = &names[i].guid;
        ids[i].ulKind = names[i].kind;
        if (names[i].kind == MNID_ID) {
            ids[i].Kind.lID = names[i].id;
        } else {
            // The cast treats the char16_t text as the wide string MAPI reads; data() is non-const
            // so the pointer fits the non-const field.
            ids[i].Kind.lpwstrName = reinterpret_cast<LPWSTR>(names[i].text.data());
        }
        pointers[i] = &ids[i];
    }
    // MapiBuffer owns the array the call allocates and frees it when it goes out of scope.
    MapiBuffer<SPropTagArray> out;
    const HRESULT hr = object->GetIDsFromNames(static_cast<ULONG>(names.size()), pointers.data(),
                                               flags, out.Out());
    tags.clear();
    if (out) {
        tags.assign(out->aulPropTag, out->aulPropTag + out->cValues);
    }
    return hr;
}

// Defaults to MAPI_CREATE so a first lookup assigns an identifier. With flags 0 an unknown name
// fails the expectation and yields PROP_ID of an error tag, which is PROP_ID_NULL. It returns 0
// when the array does not hold exactly one tag.
ULONG IdOf(IMAPIProp* object, const Name& name, ULONG flags = MAPI_CREATE) {
    std::vector<ULONG> tags;
    EXPECT_EQ(IdsOf(object, {name}, flags, tags), S_OK);
    return tags.size() == 1 ? PROP_ID(tags[0]) : 0;
}

// The names GetNamesFromIDs gives for `tags`, none where it has none.
std::vector<std::optional<Name>> NamesOf(IMAPIProp* object, const std::vector<ULONG>& tags,
                                         HRESULT& hr) {
    // CbNewSPropTagArray sizes the count plus the tags; `asked` is passed by address because
    // GetNamesFromIDs takes a pointer to the list.
    std::vector<BYTE> buffer(CbNewSPropTagArray(static_cast<ULONG>(tags.size())));
    auto* asked = reinterpret_cast<LPSPropTagArray>(buffer.data());
    asked->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), asked->aulPropTag);
    ULONG count = 0;
    MapiBuffer<LPMAPINAMEID> names;
    hr = object->GetNamesFromIDs(&asked, nullptr, 0, &count, names.Out());
    std::vector<std::optional<Name>> read;
    // A null entry becomes an empty optional, so `read` stays index-aligned with `tags`. No
    // returned array means no entries at all.
    for (ULONG i = 0; names && i < count; ++i) {
        if (names[i] == nullptr) {
            read.emplace_back();
        } else if (names[i]->ulKind == MNID_ID) {
            read.push_back(Numbered(*names[i]->lpguid, names[i]->Kind.lID));
        } else {
            read.push_back(Called(*names[i]->lpguid,
                                  reinterpret_cast<const char16_t*>(names[i]->Kind.lpwstrName)));
        }
    }
    return read;
}

// An ASSERT here leaves only this helper, so the calling test goes on after a missing name.
void ExpectName(const std::optional<Name>& got, const Name& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->guid == want.guid);
    EXPECT_EQ(got->kind, want.kind);
    if (want.kind == MNID_ID) {
        EXPECT_EQ(got->id, want.id);
    } else {
        EXPECT_EQ(got->text, want.text);
    }
}

class NamedPropertiesTest : public ::testing::Test {
  protected:
    // Attachment 0 is a.png and attachment 1 holds the embedded "Inner" message with its own
    // b.png; the tests open them by these indexes.
    void SetUp() override {
        embedded::ResetPlatformTrace();
        session.Reset(store.OpenSession());
        id = store.AddMessage(
            MessageDraft()
                .Subject("Pictures")
                .File("a.png", "png")
                .Embedded("Inner", MessageDraft().Subject("Inner").File("b.png", "png")));
        ULONG type = 0;
        // MAPI_BEST_ACCESS gives this message write access, which MAPI_CREATE needs;
        // AReadOnlyMessageCreatesNoName shows the result without it.
        EXPECT_EQ(session->OpenEntry(id.Size(), id.Get(), nullptr, MAPI_BEST_ACCESS, &type,
                                     message.OutUnknown()),
                  S_OK);
    }
    void TearDown() override { embedded::ResetPlatformTrace(); }

    embedded::MessageStore store;
    ComPtr<IMAPISession> session;
    EntryId id;
    ComPtr<IMessage> message;
};

TEST_F(NamedPropertiesTest, IdentifiersFromNamesFollowMapi) {
    // The first name created on the message; every expected identifier below is counted from it,
    // and it must lie at or above 0x8000.
    const ULONG height = IdOf(message.Get(), Called(kImageSet, u"ImageNaturalHeight"));
    ASSERT_GE(height, 0x8000u);
    struct Case {
        const char* name;
        std::vector<Name> names;
        ULONG flags;
        HRESULT result;
        std::vector<ULONG> tags;
    };
    // The cases run in order against one map. "names created in turn" creates the number and then
    // the width, so they get height + 1 and height + 2; the next case finds them in reverse
    // request order. A missing name puts PROP_TAG(PT_ERROR, PROP_ID_NULL) in its own slot, the
    // rest still resolve, and the call returns MAPI_W_ERRORS_RETURNED. String names match only
    // with the same case.
    const Case cases[] = {
        {"a PS_MAPI number is its own identifier",
         {Numbered(embedded::kPsMapi, 0x0037)},
         0,
         S_OK,
         {PROP_TAG(PT_UNSPECIFIED, 0x0037)}},
        {"a known string name",
         {Called(kImageSet, u"ImageNaturalHeight")},
         0,
         S_OK,
         {PROP_TAG(PT_UNSPECIFIED, height)}},
        {"a missing name without MAPI_CREATE",
         {Called(kImageSet, u"ImageNaturalWidth"), Called(kImageSet, u"ImageNaturalHeight")},
         0,
         MAPI_W_ERRORS_RETURNED,
         {PROP_TAG(PT_ERROR, PROP_ID_NULL), PROP_TAG(PT_UNSPECIFIED, height)}},
        {"a missing number without MAPI_CREATE",
         {Numbered(kOtherSet, 0x8503)},
         0,
         MAPI_W_ERRORS_RETURNED,
         {PROP_TAG(PT_ERROR, PROP_ID_NULL)}},
        {"names created in turn",
         {Numbered(kOtherSet, 0x8503), Called(kImageSet, u"ImageNaturalWidth")},
         MAPI_CREATE,
         S_OK,
         {PROP_TAG(PT_UNSPECIFIED, height + 1), PROP_TAG(PT_UNSPECIFIED, height + 2)}},
        {"names created before are found",
         {Called(kImageSet, u"ImageNaturalWidth"), Numbered(kOtherSet, 0x8503)},
         0,
         S_OK,
         {PROP_TAG(PT_UNSPECIFIED, height + 2), PROP_TAG(PT_UNSPECIFIED, height + 1)}},
        {"a name differs by its case",
         {Called(kImageSet, u"imagenaturalwidth")},
         0,
         MAPI_W_ERRORS_RETURNED,
         {PROP_TAG(PT_ERROR, PROP_ID_NULL)}},
    };
    // SCOPED_TRACE labels any failure inside the loop with the case name.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<ULONG> tags;
        EXPECT_EQ(IdsOf(message.Get(), test.names, test.flags, tags), test.result);
        EXPECT_EQ(tags, test.tags);
    }
}

TEST_F(NamedPropertiesTest, NamesFromIdentifiersFollowMapi) {
    const ULONG height = IdOf(message.Get(), Called(kImageSet, u"ImageNaturalHeight"));
    const ULONG number = IdOf(message.Get(), Numbered(kOtherSet, 0x8503));
    HRESULT hr = E_FAIL;
    // The type in each tag plays no part in finding a name. PR_SUBJECT is answered as a kPsMapi
    // number equal to its own identifier. 0x9000 was never created, so its entry is empty and the
    // whole call warns.
    const std::vector<std::optional<Name>> names =
        NamesOf(message.Get(),
                {PROP_TAG(PT_LONG, height), PROP_TAG(PT_BOOLEAN, number), PR_SUBJECT,
                 PROP_TAG(PT_LONG, 0x9000)},
                hr);
    EXPECT_EQ(hr, MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(names.size(), 4u);
    ExpectName(names[0], Called(kImageSet, u"ImageNaturalHeight"));
    ExpectName(names[1], Numbered(kOtherSet, 0x8503));
    ExpectName(names[2], Numbered(embedded::kPsMapi, PROP_ID(PR_SUBJECT)));
    EXPECT_FALSE(names[3].has_value());

    // A null list asks for every name, and gives the tags back.
    LPSPropTagArray all = nullptr;
    ULONG count = 0;
    MapiBuffer<LPMAPINAMEID> every;
    // With a null list the call allocates the tag array itself; allTags takes it so it is freed.
    // Only the two created names come back, in creation order and typed PT_UNSPECIFIED.
    ASSERT_EQ(message->GetNamesFromIDs(&all, nullptr, 0, &count, every.Out()), S_OK);
    MapiBuffer<SPropTagArray> allTags(all);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(all->cValues, 2u);
    EXPECT_EQ(all->aulPropTag[0], PROP_TAG(PT_UNSPECIFIED, height));
    EXPECT_EQ(all->aulPropTag[1], PROP_TAG(PT_UNSPECIFIED, number));
    EXPECT_EQ(every[1]->Kind.lID, 0x8503);

    // ... of one set only.
    LPSPropTagArray ofSet = nullptr;
    MapiBuffer<LPMAPINAMEID> inSet;
    GUID set = kOtherSet;
    // Passing a property set keeps only names in that set; here that leaves just the kOtherSet
    // number.
    ASSERT_EQ(message->GetNamesFromIDs(&ofSet, &set, 0, &count, inSet.Out()), S_OK);
    MapiBuffer<SPropTagArray> setTags(ofSet);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ofSet->aulPropTag[0], PROP_TAG(PT_UNSPECIFIED, number));

    // GetIDsFromNames without names gives every identifier.
    MapiBuffer<SPropTagArray> ids;
    // A count of 0 with no names lists every identifier, but asking to create with no names is
    // rejected.
    ASSERT_EQ(message->GetIDsFromNames(0, nullptr, 0, ids.Out()), S_OK);
    ASSERT_EQ(ids->cValues, 2u);
    EXPECT_EQ(ids->aulPropTag[1], PROP_TAG(PT_UNSPECIFIED, number));
    EXPECT_EQ(message->GetIDsFromNames(0, nullptr, MAPI_CREATE, ids.Out()),
              MAPI_E_INVALID_PARAMETER);
}

// The attachment continues the message's numbering (width becomes height + 1), and a name made on
// the inner message's attachment (height + 2) is visible from the outer message.
TEST_F(NamedPropertiesTest, AttachmentsAndEmbeddedMessagesShareTheMessagesMap) {
    const ULONG height = IdOf(message.Get(), Called(kImageSet, u"ImageNaturalHeight"));
    ComPtr<IAttach> picture;
    ASSERT_EQ(message->OpenAttach(0, nullptr, MAPI_MODIFY, picture.Out()), S_OK);
    EXPECT_EQ(IdOf(picture.Get(), Called(kImageSet, u"ImageNaturalHeight"), 0), height);
    const ULONG width = IdOf(picture.Get(), Called(kImageSet, u"ImageNaturalWidth"));
    EXPECT_EQ(width, height + 1);

    ComPtr<IAttach> holder;
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_MODIFY, holder.Out()), S_OK);
    ComPtr<IMessage> inner;
    ASSERT_EQ(
        holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, inner.OutUnknown()),
        S_OK);
    EXPECT_EQ(IdOf(inner.Get(), Called(kImageSet, u"ImageNaturalWidth"), 0), width);
    ComPtr<IAttach> innerPicture;
    ASSERT_EQ(inner->OpenAttach(0, nullptr, MAPI_MODIFY, innerPicture.Out()), S_OK);
    const ULONG depth = IdOf(innerPicture.Get(), Numbered(kOtherSet, 0x8510));
    EXPECT_EQ(depth, height + 2);
    EXPECT_EQ(IdOf(message.Get(), Numbered(kOtherSet, 0x8510), 0), depth);

    // The map is the message's: it is kept by the store with the message's save.
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_LONG, width);
    value.Value.l = 640;
    ASSERT_EQ(picture->SetProps(1, &value, nullptr), S_OK);
    ASSERT_EQ(picture->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    ComPtr<IMessage> again;
    ULONG type = 0;
    ASSERT_EQ(session->OpenEntry(id.Size(), id.Get(), nullptr, 0, &type, again.OutUnknown()), S_OK);
    EXPECT_EQ(IdOf(again.Get(), Called(kImageSet, u"ImageNaturalWidth"), 0), width);
    EXPECT_EQ(store.Read(id).attachments.at(0).Long(PROP_TAG(PT_LONG, width)), 640);
}

// Creating the number first makes ImageNaturalHeight second in the target's map, while it is first
// in the source's, so the two identifiers differ.
TEST_F(NamedPropertiesTest, CopyToCarriesANamedPropertyByItsName) {
    // The target's map numbers the name otherwise than the source's.
    IdOf(message.Get(), Numbered(kOtherSet, 0x8503));
    const EntryId otherId = store.AddMessage(MessageDraft().Subject("Source"));
    ComPtr<IMessage> source;
    ULONG type = 0;
    ASSERT_EQ(session->OpenEntry(otherId.Size(), otherId.Get(), nullptr, MAPI_BEST_ACCESS, &type,
                                 source.OutUnknown()),
              S_OK);
    const ULONG sourceHeight = IdOf(source.Get(), Called(kImageSet, u"ImageNaturalHeight"));
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_LONG, sourceHeight);
    value.Value.l = 480;
    ASSERT_EQ(source->SetProps(1, &value, nullptr), S_OK);

    ComPtr<IAttach> holder;
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_MODIFY, holder.Out()), S_OK);
    ComPtr<IMessage> inner;
    ASSERT_EQ(holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   inner.OutUnknown()),
              S_OK);
    // CopyTo must look each named property up by name and store it under the target's identifier.
    ASSERT_EQ(
        source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, inner.Get(), 0, nullptr),
        S_OK);
    // Saved innermost first, embedded message, then attachment, then message, so the copy reaches
    // the store.
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    ASSERT_EQ(holder->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);

    // Flags 0 finds the name only because CopyTo added it to the target's map.
    const ULONG height = IdOf(message.Get(), Called(kImageSet, u"ImageNaturalHeight"), 0);
    EXPECT_NE(height, sourceHeight);
    const embedded::MessageData saved = store.Read(id);
    const embedded::MessageData& copied = *saved.attachments.at(1).embedded;
    EXPECT_EQ(copied.Long(PROP_TAG(PT_LONG, height)), 480);
    // Nothing is left under the source's identifier in the copy.
    EXPECT_FALSE(copied.Long(PROP_TAG(PT_LONG, sourceHeight)).has_value());
}

// Opened with flag 0, so the message is read-only: creating fails with MAPI_E_NO_ACCESS, and a
// plain lookup only reports the name as missing because nothing created it.
TEST_F(NamedPropertiesTest, AReadOnlyMessageCreatesNoName) {
    ComPtr<IMessage> readOnly;
    ULONG type = 0;
    ASSERT_EQ(session->OpenEntry(id.Size(), id.Get(), nullptr, 0, &type, readOnly.OutUnknown()),
              S_OK);
    std::vector<ULONG> tags;
    EXPECT_EQ(IdsOf(readOnly.Get(), {Called(kImageSet, u"ImageNaturalHeight")}, MAPI_CREATE, tags),
              MAPI_E_NO_ACCESS);
    EXPECT_EQ(IdsOf(readOnly.Get(), {Called(kImageSet, u"ImageNaturalHeight")}, 0, tags),
              MAPI_W_ERRORS_RETURNED);
}

} // namespace
