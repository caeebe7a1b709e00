// Copying a message of the store into any IMessage through that message's public interface:
// its values handed over without copying big content on the way, its recipients, and its
// attachments with their embedded messages.
#include "platform/embedded/store/message_copy.h"

#include "platform/embedded/store/property_values.h"
#include "platform/com_ptr.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <map>
#include <optional>

namespace embedded {
namespace {

// The identifiers of the source's named properties in the target's map, asked of the target
// once each and created there when missing, as MAPI's CopyTo carries a named property by its
// name. An identifier whose name the source does not know, or that the target cannot take,
// goes over as it is. The source's names are read once, and the identifiers of a set of values
// are asked of the target in one call: a message with many named properties costs one reading
// of each map, not one per property.
class NamedIds {
  public:
    NamedIds(const NameStreams* source, IMAPIProp* target) : source(source), target(target) {}

    // Asks the target at once for every named identifier among `tags` not asked yet.
    void Prepare(const std::vector<ULONG>& tags) {
        if (source == nullptr) {
            return;
        }
        std::vector<ULONG> asked;
        for (ULONG tag : tags) {
            const ULONG id = PROP_ID(tag);
            if (id >= kFirstNamedPropertyId && ids.count(id) == 0 &&
                std::find(asked.begin(), asked.end(), id) == asked.end()) {
                asked.push_back(id);
            }
        }
        if (asked.empty()) {
            return;
        }
        const std::vector<std::pair<ULONG, PropertyName>>& names = SourceNames();
        std::vector<ULONG> named;
        std::vector<GUID> guids;
        std::vector<MAPINAMEID> requests;
        guids.reserve(asked.size());
        requests.reserve(asked.size());
        for (ULONG id : asked) {
            auto found = std::lower_bound(names.begin(), names.end(), id,
                                          [](const std::pair<ULONG, PropertyName>& known,
                                             ULONG wanted) { return known.first < wanted; });
            if (found == names.end() || found->first != id) {
                ids.emplace(id, id);
                continue;
            }
            const PropertyName& name = found->second;
            guids.push_back(name.guid);
            MAPINAMEID request{&guids.back(), name.kind, {}};
            if (name.kind == MNID_ID) {
                request.Kind.lID = name.id;
            } else {
                request.Kind.lpwstrName =
                    reinterpret_cast<LPWSTR>(const_cast<char16_t*>(name.text.c_str()));
            }
            requests.push_back(request);
            named.push_back(id);
        }
        if (named.empty()) {
            return;
        }
        std::vector<LPMAPINAMEID> list;
        for (MAPINAMEID& request : requests) {
            list.push_back(&request);
        }
        MapiBuffer<SPropTagArray> tagsOut;
        const HRESULT hr = target->GetIDsFromNames(static_cast<ULONG>(list.size()), list.data(),
                                                   MAPI_CREATE, tagsOut.Out());
        const bool answered =
            SUCCEEDED(hr) && tagsOut && tagsOut->cValues == static_cast<ULONG>(named.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            const bool taken = answered && PROP_TYPE(tagsOut->aulPropTag[i]) != PT_ERROR;
            ids.emplace(named[i], taken ? PROP_ID(tagsOut->aulPropTag[i]) : named[i]);
        }
    }

    ULONG Tag(ULONG tag) {
        if (source == nullptr || PROP_ID(tag) < kFirstNamedPropertyId) {
            return tag;
        }
        auto it = ids.find(PROP_ID(tag));
        if (it == ids.end()) {
            Prepare({tag});
            it = ids.find(PROP_ID(tag));
        }
        return it == ids.end() ? tag : PROP_TAG(PROP_TYPE(tag), it->second);
    }

  private:
    // The source's names by identifier; of two with one identifier, the first in the map.
    const std::vector<std::pair<ULONG, PropertyName>>& SourceNames() {
        if (!sourceNames) {
            sourceNames = AllPropertyNames(*source);
            // A map is nearly always in the order of its identifiers already.
            const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
            if (!std::is_sorted(sourceNames->begin(), sourceNames->end(), byId)) {
                std::stable_sort(sourceNames->begin(), sourceNames->end(), byId);
            }
        }
        return *sourceNames;
    }

    const NameStreams* source;
    IMAPIProp* target;
    std::optional<std::vector<std::pair<ULONG, PropertyName>>> sourceNames;
    std::map<ULONG, ULONG> ids;
};

bool Excluded(const std::vector<ULONG>& excluded, ULONG tag) {
    // Matched by identifier, so an exclusion holds whichever string width the value has.
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](ULONG other) { return PROP_ID(other) == PROP_ID(tag); });
}

// A value array for handing stored values to another object's SetProps. Numbers, strings and
// binaries point into the stored values, so that big content is not copied on the way; values
// that need arrays of their own (multiple values, CLSIDs) are written into buffers chained to
// `arena`, which the caller keeps until the copy is done. With `skipInFile`, values still in
// their file are left for the caller to pass on as they are.
HRESULT BorrowValues(const PropertyBag& bag, const std::vector<ULONG>& excluded, NamedIds& named,
                     MapiBuffer<BYTE>& arena, std::vector<SPropValue>& values,
                     bool skipInFile = false) {
    values.clear();
    std::vector<ULONG> tags;
    for (const auto& entry : bag.Values()) {
        const PropertyValue& stored = entry.second;
        if (PROP_ID(stored.tag) >= kFirstNamedPropertyId && !Excluded(excluded, stored.tag) &&
            !(skipInFile && stored.source)) {
            tags.push_back(stored.tag);
        }
    }
    named.Prepare(tags);
    for (const auto& entry : bag.Values()) {
        const PropertyValue& stored = entry.second;
        if (Excluded(excluded, stored.tag) || (skipInFile && stored.source)) {
            continue;
        }
        SPropValue value{};
        value.ulPropTag = stored.tag;
        switch (PROP_TYPE(stored.tag)) {
        case PT_I2:
            value.Value.i = static_cast<SHORT>(stored.number);
            break;
        case PT_LONG:
            value.Value.l = static_cast<LONG>(stored.number);
            break;
        case PT_FLOAT:
            value.Value.flt = static_cast<float>(stored.real);
            break;
        case PT_DOUBLE:
            value.Value.dbl = stored.real;
            break;
        case PT_APPTIME:
            value.Value.at = stored.real;
            break;
        case PT_CURRENCY:
            value.Value.cur.int64 = stored.number;
            break;
        case PT_BOOLEAN:
            value.Value.b = static_cast<USHORT>(stored.number != 0);
            break;
        case PT_I8:
            value.Value.li.QuadPart = stored.number;
            break;
        case PT_SYSTIME:
            value.Value.ft = FileTimeFromTicks(stored.number);
            break;
        case PT_UNICODE:
            // Wide text is UTF-16 on every platform, whatever the character type.
            value.Value.lpszW =
                reinterpret_cast<LPWSTR>(const_cast<char16_t*>(stored.wide.c_str()));
            break;
        case PT_BINARY: {
            const std::string* bytes = stored.Bytes();
            if (bytes == nullptr) {
                continue;
            }
            value.Value.bin.cb = static_cast<ULONG>(bytes->size());
            value.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes->data()));
            break;
        }
        case PT_STRING8:
            if (kSystemTextIsUtf8) {
                value.Value.lpszA = const_cast<LPSTR>(stored.bytes.c_str());
                break;
            }
            [[fallthrough]]; // the caller's code page is another: a copy in it, in the arena
        default: {
            if (PROP_TYPE(stored.tag) != PT_STRING8 && PROP_TYPE(stored.tag) != PT_CLSID &&
                (PROP_TYPE(stored.tag) & MV_FLAG) == 0) {
                continue;
            }
            if (!arena) {
                void* head = nullptr;
                HRESULT hr = MAPIAllocateBuffer(1, &head);
                if (FAILED(hr)) {
                    return hr;
                }
                arena.Reset(static_cast<BYTE*>(head));
            }
            HRESULT hr = WritePropValue(&stored, stored.tag, arena.Get(), value);
            if (FAILED(hr)) {
                return hr;
            }
            if (hr != S_OK) {
                continue; // a type the store does not give out
            }
            break;
        }
        }
        value.ulPropTag = named.Tag(stored.tag);
        values.push_back(value);
    }
    return S_OK;
}

HRESULT CopyRecipients(const std::vector<PropertyBag>& recipients, IMessage* target,
                       NamedIds& named) {
    MapiBuffer<BYTE> arena;
    std::vector<std::vector<SPropValue>> rows(recipients.size());
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        HRESULT hr = BorrowValues(recipients[i], {}, named, arena, rows[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::vector<BYTE> list(sizeof(ADRLIST) + rows.size() * sizeof(ADRENTRY));
    auto* adrlist = reinterpret_cast<LPADRLIST>(list.data());
    adrlist->cEntries = static_cast<ULONG>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        adrlist->aEntries[i] = ADRENTRY{0, static_cast<ULONG>(rows[i].size()), rows[i].data()};
    }
    return target->ModifyRecipients(MODRECIP_ADD, adrlist);
}

HRESULT CopyAttachment(const AttachmentData& attachment, IMessage* target, const NameStreams* names,
                       NamedIds& named) {
    ULONG number = 0;
    ComPtr<IAttach> copy;
    HRESULT hr = target->CreateAttach(&IID_IAttachment, 0, &number, copy.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // Content still in a file goes to an attachment of ours as the same shared source, so a big
    // attachment is copied from file to file at the target's save without being held whole.
    auto* ours = dynamic_cast<TakesValuesInFile*>(copy.Get());
    MapiBuffer<BYTE> arena;
    std::vector<SPropValue> values;
    hr = BorrowValues(attachment, {}, named, arena, values, ours != nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    hr = copy->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (ours != nullptr) {
        for (const auto& entry : attachment.Values()) {
            if (entry.second.source) {
                PropertyValue value = entry.second;
                value.tag = named.Tag(value.tag);
                ours->PutValueInFile(value);
            }
        }
    }
    if (attachment.embedded) {
        ComPtr<IMessage> child;
        hr = copy->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                child.OutUnknown());
        if (FAILED(hr)) {
            return hr;
        }
        hr = CopyMessage(*attachment.embedded, child.Get(), {}, names);
        if (SUCCEEDED(hr)) {
            hr = child->SaveChanges(0);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return copy->SaveChanges(0);
}

} // namespace

HRESULT CopyMessage(const MessageData& source, IMessage* target, const std::vector<ULONG>& excluded,
                    const NameStreams* names) {
    NamedIds named(names, target);
    MapiBuffer<BYTE> arena;
    std::vector<SPropValue> values;
    HRESULT hr = BorrowValues(source, excluded, named, arena, values);
    if (FAILED(hr)) {
        return hr;
    }
    hr = target->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (!source.recipients.empty() && !Excluded(excluded, PR_MESSAGE_RECIPIENTS)) {
        hr = CopyRecipients(source.recipients, target, named);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (Excluded(excluded, PR_MESSAGE_ATTACHMENTS)) {
        return S_OK;
    }
    for (const auto& entry : source.attachments) {
        hr = CopyAttachment(entry.second, target, names, named);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace embedded
