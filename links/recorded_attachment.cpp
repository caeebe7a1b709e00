// Which properties a record leaves out, and how named properties travel by name: a message's
// map of names may give a name another identifier in another message, and the record must not
// depend on the map that the removal left.
#include "links/recorded_attachment.h"

#include "platform/com_ptr.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kFirstNamedId = 0x8000;

// The data itself, and what names the attachment's store rather than the attachment. Its number,
// object type, size, record and instance keys and access are recorded as the store lists them:
// a ".msg" file holds them, and a store that computes them refuses them at the rebuild.
constexpr ULONG kNotRecordedIds[] = {
    PROP_ID(PR_ATTACH_DATA_BIN), // also PR_ATTACH_DATA_OBJ: one identifier
    PROP_ID(PR_ENTRYID),
    PROP_ID(PR_STORE_ENTRYID),
    PROP_ID(PR_PARENT_ENTRYID),
    0x0FF8, // PR_MAPPING_SIGNATURE
    0x0FFA, // PR_STORE_RECORD_KEY
    0x3414, // PR_MDB_PROVIDER
    PROP_ID(PR_LINK_RECORD),
};

bool Recorded(ULONG tag) {
    if (PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_OBJECT) {
        return false;
    }
    return std::find(std::begin(kNotRecordedIds), std::end(kNotRecordedIds), PROP_ID(tag)) ==
           std::end(kNotRecordedIds);
}

// A tag array of any count in a buffer of its own.
class TagList {
  public:
    explicit TagList(const std::vector<ULONG>& tags) : words(tags.size() + 1) {
        words[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), words.begin() + 1);
    }
    LPSPropTagArray Get() { return reinterpret_cast<LPSPropTagArray>(words.data()); }

  private:
    std::vector<ULONG> words;
};

std::size_t EncodedSize(const LinkRecord& record) {
    return EncodeLinkRecord(record).size();
}

// The names of the named properties among `properties`; one whose name cannot be had goes.
void NameProperties(IAttach* attachment, std::vector<RecordedProperty>& properties) {
    std::vector<ULONG> named;
    for (const RecordedProperty& property : properties) {
        if (PROP_ID(property.tag) >= kFirstNamedId) {
            named.push_back(property.tag);
        }
    }
    if (named.empty()) {
        return;
    }
    TagList tags(named);
    LPSPropTagArray asked = tags.Get();
    ULONG count = 0;
    MapiBuffer<LPMAPINAMEID> names;
    const HRESULT hr = attachment->GetNamesFromIDs(&asked, nullptr, 0, &count, names.Out());
    std::vector<RecordedProperty> kept;
    std::size_t at = 0;
    for (RecordedProperty& property : properties) {
        if (PROP_ID(property.tag) < kFirstNamedId) {
            kept.push_back(std::move(property));
            continue;
        }
        const std::size_t index = at++;
        if (FAILED(hr) || !names || index >= count || names[static_cast<ULONG>(index)] == nullptr) {
            continue;
        }
        const MAPINAMEID& id = *names[static_cast<ULONG>(index)];
        if (id.lpguid == nullptr || (id.ulKind != MNID_ID && id.ulKind != MNID_STRING) ||
            (id.ulKind == MNID_STRING && id.Kind.lpwstrName == nullptr)) {
            continue;
        }
        RecordedName name;
        name.guid = *id.lpguid;
        name.kind = id.ulKind;
        if (id.ulKind == MNID_ID) {
            name.id = id.Kind.lID;
        } else {
            name.text = id.Kind.lpwstrName;
        }
        property.name = std::move(name);
        kept.push_back(std::move(property));
    }
    properties = std::move(kept);
}

} // namespace

HRESULT RecordAttachmentProperties(IAttach* attachment, LinkRecord& record) {
    record.properties.clear();
    if (attachment == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    MapiBuffer<SPropTagArray> list;
    HRESULT hr = attachment->GetPropList(0, list.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // Asked for unspecified, each value comes in the type it is stored with: the list gives
    // every string as 8-bit, and a Unicode one must come back as Unicode.
    std::vector<ULONG> wanted;
    for (ULONG i = 0; list && i < list->cValues; ++i) {
        if (Recorded(list->aulPropTag[i])) {
            wanted.push_back(CHANGE_PROP_TYPE(list->aulPropTag[i], PT_UNSPECIFIED));
        }
    }
    if (wanted.empty()) {
        return S_OK;
    }
    TagList tags(wanted);
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    hr = attachment->GetProps(tags.Get(), 0, &count, values.Out());
    if (FAILED(hr)) {
        return hr;
    }
    for (ULONG i = 0; values && i < count; ++i) {
        RecordedProperty property;
        property.tag = values[i].ulPropTag;
        if (!Recorded(property.tag) || !ValueBytes(values[i], property.value)) {
            continue;
        }
        record.properties.push_back(std::move(property));
    }
    NameProperties(attachment, record.properties);
    // A record over its bound would be read as none: the biggest values go first, so that the
    // names, flags and times still come back.
    while (!record.properties.empty() && EncodedSize(record) > kLinkRecordLimit) {
        auto biggest = std::max_element(record.properties.begin(), record.properties.end(),
                                        [](const RecordedProperty& a, const RecordedProperty& b) {
                                            return a.value.size() < b.value.size();
                                        });
        record.properties.erase(biggest);
    }
    return S_OK;
}

HRESULT RestoreRecordedProperties(IAttach* attachment, const LinkRecord& record,
                                  bool contentAsRecorded) {
    if (attachment == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::vector<const RecordedProperty*> plain;
    std::vector<const RecordedProperty*> named;
    for (const RecordedProperty& property : record.properties) {
        if (PROP_ID(property.tag) == PROP_ID(PR_ATTACH_METHOD) || !Recorded(property.tag)) {
            continue;
        }
        // The recorded size is the old content's.
        if (PROP_ID(property.tag) == PROP_ID(PR_ATTACH_SIZE) && !contentAsRecorded) {
            continue;
        }
        if (PROP_ID(property.tag) >= kFirstNamedId) {
            if (property.name) {
                named.push_back(&property);
            }
        } else {
            plain.push_back(&property);
        }
    }
    RecordedValues values;
    for (const RecordedProperty* property : plain) {
        values.Add(property->tag, property->value);
    }
    if (!named.empty()) {
        std::vector<MAPINAMEID> ids(named.size());
        std::vector<GUID> guids(named.size());
        std::vector<std::basic_string<WCHAR>> texts(named.size());
        std::vector<LPMAPINAMEID> pointers(named.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            const RecordedName& name = *named[i]->name;
            guids[i] = name.guid;
            ids[i].lpguid = &guids[i];
            ids[i].ulKind = name.kind;
            if (name.kind == MNID_STRING) {
                texts[i] = name.text;
                ids[i].Kind.lpwstrName = texts[i].data();
            } else {
                ids[i].Kind.lID = name.id;
            }
            pointers[i] = &ids[i];
        }
        MapiBuffer<SPropTagArray> tags;
        const HRESULT hr = attachment->GetIDsFromNames(static_cast<ULONG>(named.size()),
                                                       pointers.data(), MAPI_CREATE, tags.Out());
        // Names the message cannot give identifiers stay out; the rest of the attachment still
        // comes back.
        for (std::size_t i = 0; SUCCEEDED(hr) && tags && i < named.size() && i < tags->cValues;
             ++i) {
            const ULONG given = tags->aulPropTag[i];
            if (PROP_TYPE(given) == PT_ERROR || PROP_ID(given) < kFirstNamedId) {
                continue;
            }
            values.Add(PROP_TAG(PROP_TYPE(named[i]->tag), PROP_ID(given)), named[i]->value);
        }
    }
    if (values.Count() == 0) {
        return S_OK;
    }
    MapiBuffer<SPropProblemArray> problems;
    return attachment->SetProps(values.Count(), values.Values(), problems.Out());
}

bool ReadLinkRecord(IAttach* attachment, LinkRecord& record) {
    record = LinkRecord();
    if (attachment == nullptr) {
        return false;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_LINK_RECORD}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    if (FAILED(attachment->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count,
                                    values.Out())) ||
        !values || count < 1) {
        return false;
    }
    if (values[0].ulPropTag == PR_LINK_RECORD) {
        return DecodeLinkRecord(values[0].Value.bin.lpb, values[0].Value.bin.cb, record);
    }
    // A value too big for GetProps is read as a stream, and no further than a record may be.
    if (PROP_TYPE(values[0].ulPropTag) != PT_ERROR ||
        values[0].Value.err != MAPI_E_NOT_ENOUGH_MEMORY) {
        return false;
    }
    ComPtr<IStream> stream;
    if (FAILED(attachment->OpenProperty(PR_LINK_RECORD, &IID_IStream, 0, 0, stream.OutUnknown()))) {
        return false;
    }
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk, sizeof(chunk), &got))) {
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > kLinkRecordLimit) {
            return false;
        }
    }
    return DecodeLinkRecord(bytes.data(), bytes.size(), record);
}
