// The parts that every MAPI object of the embedded store shares: reference counting with an
// interface table, and IMAPIProp over a property bag with its computed values and its
// named-property map.
#pragma once

#include "platform/embedded/com/counted.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/store/named_properties.h"
#include "platform/embedded/store/property_values.h"
#include "platform/embedded/store/store_data.h"
#include "platform/mapi_functions.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace embedded {

inline HRESULT Unsupported(OperationName operation) {
    HRESULT hr = EnterOperation(operation);
    return FAILED(hr) ? hr : MAPI_E_NO_SUPPORT;
}

inline PropertyValue Computed(ULONG tag, std::int64_t number) {
    PropertyValue value;
    value.tag = tag;
    value.number = number;
    return value;
}

inline PropertyValue ComputedBinary(ULONG tag, const EntryId& id) {
    PropertyValue value;
    value.tag = tag;
    value.bytes.assign(id.bytes.begin(), id.bytes.end());
    return value;
}

inline std::vector<ULONG> TagsOf(const SPropTagArray* tags) {
    std::vector<ULONG> list;
    if (tags != nullptr) {
        list.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    }
    return list;
}

// A table over `rows`, fixed now, showing `columns` until the caller sets others.
IMAPITable* NewSnapshotTable(std::vector<std::vector<PropertyValue>> rows,
                             std::vector<ULONG> columns);

// A row that shows the values of a bag it shares with the object it lists, as they were when the
// table was made (the bag is copied only when the object changes it), except the property
// `hidden`, and values of its own for what the object does not hold.
struct SharedTableRow {
    std::vector<PropertyValue> own;
    PropertyBag shared;
    ULONG hidden = 0;
};
IMAPITable* NewSnapshotTable(std::vector<SharedTableRow> rows, std::vector<ULONG> columns);

// The IMAPIProp part shared by folders, messages, attachments and the store.
template <class Interface> class PropertyObject : public Counted<Interface> {
  public:
    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override {
        return Unsupported("GetLastError");
    }
    HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override {
        HRESULT hr = EnterOperation("SaveChanges", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (!writable) {
            return MAPI_E_NO_ACCESS;
        }
        hr = Commit();
        if (SUCCEEDED(hr) && (ulFlags & KEEP_OPEN_READWRITE) == 0) {
            // Without KEEP_OPEN_READWRITE the object stays readable but takes no more changes.
            writable = false;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags,
                                       ULONG* lpcValues, LPSPropValue* lppPropArray) override {
        HRESULT hr = EnterOperation("GetProps", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lpcValues == nullptr || lppPropArray == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lpcValues = 0;
        *lppPropArray = nullptr;
        std::vector<PropertyValue> computed;
        const std::vector<const PropertyValue*> values = Visible(computed);
        std::vector<ULONG> asked = TagsOf(lpPropTagArray);
        if (lpPropTagArray == nullptr) {
            for (const PropertyValue& value : Listed()) {
                asked.push_back(ListedTag(value, (ulFlags & MAPI_UNICODE) != 0));
            }
        }
        return BuildPropArray(values, asked, lpcValues, lppPropArray);
    }
    HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags,
                                          LPSPropTagArray* lppPropTagArray) override {
        HRESULT hr = EnterOperation("GetPropList", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppPropTagArray == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        const std::vector<PropertyValue> values = Listed();
        void* buffer = nullptr;
        hr = MAPIAllocateBuffer(CbNewSPropTagArray(static_cast<ULONG>(values.size())), &buffer);
        if (FAILED(hr)) {
            return hr;
        }
        auto* tags = static_cast<LPSPropTagArray>(buffer);
        tags->cValues = 0;
        for (const PropertyValue& value : values) {
            tags->aulPropTag[tags->cValues++] = ListedTag(value, (ulFlags & MAPI_UNICODE) != 0);
        }
        *lppPropTagArray = tags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                           ULONG ulFlags, LPUNKNOWN* lppUnk) override {
        HRESULT hr = EnterOperation("OpenProperty", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        if (lppUnk == nullptr || lpiid == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppUnk = nullptr;
        return OpenPropertyObject(ulPropTag, *lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    }
    HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                       LPSPropProblemArray* lppProblems) override {
        HRESULT hr = EnterOperation("SetProps");
        if (FAILED(hr)) {
            return hr;
        }
        if (lppProblems != nullptr) {
            *lppProblems = nullptr;
        }
        if (lpPropArray == nullptr && cValues > 0) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!writable) {
            return MAPI_E_NO_ACCESS;
        }
        std::optional<std::vector<PropertyValue>> computed;
        std::vector<SPropProblem> problems;
        for (ULONG i = 0; i < cValues; ++i) {
            const SPropValue& value = lpPropArray[i];
            if (PROP_TYPE(value.ulPropTag) == PT_ERROR) {
                continue;
            }
            std::optional<PropertyValue> stored = ReadPropValue(value);
            const bool isComputed = IsComputed(value.ulPropTag, computed);
            if (stored && isComputed && TakesComputed(*stored)) {
                continue;
            }
            if (isComputed || !stored) {
                problems.push_back(
                    {i, value.ulPropTag, stored ? MAPI_E_NO_ACCESS : MAPI_E_TYPE_NO_SUPPORT});
                continue;
            }
            Bag().Put(std::move(*stored));
        }
        return Problems(problems, lppProblems);
    }
    HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray,
                                          LPSPropProblemArray* lppProblems) override {
        HRESULT hr = EnterOperation("DeleteProps");
        if (FAILED(hr)) {
            return hr;
        }
        if (lppProblems != nullptr) {
            *lppProblems = nullptr;
        }
        if (lpPropTagArray == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!writable) {
            return MAPI_E_NO_ACCESS;
        }
        std::optional<std::vector<PropertyValue>> computed;
        std::vector<SPropProblem> problems;
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            const ULONG tag = lpPropTagArray->aulPropTag[i];
            if (IsComputed(tag, computed)) {
                problems.push_back({i, tag, MAPI_E_NO_ACCESS});
            } else if (!Bag().Has(tag)) {
                problems.push_back({i, tag, MAPI_E_NOT_FOUND});
            } else {
                Bag().Remove(tag);
            }
        }
        return Problems(problems, lppProblems);
    }
    HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS,
                                     LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
        return Unsupported("CopyTo");
    }
    HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID,
                                        ULONG, LPSPropProblemArray*) override {
        return Unsupported("CopyProps");
    }
    HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid,
                                              ULONG ulFlags, ULONG* lpcPropNames,
                                              LPMAPINAMEID** lpppPropNames) override {
        HRESULT hr = EnterOperation("GetNamesFromIDs", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        const NameStreams* names = Names();
        if (names == nullptr) {
            return MAPI_E_NO_SUPPORT;
        }
        return NamesFromIds(*names, lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames,
                            lpppPropNames);
    }
    HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames,
                                              ULONG ulFlags,
                                              LPSPropTagArray* lppPropTags) override {
        HRESULT hr = EnterOperation("GetIDsFromNames", ulFlags);
        if (FAILED(hr)) {
            return hr;
        }
        NameStreams* names = Names();
        if (names == nullptr) {
            return MAPI_E_NO_SUPPORT;
        }
        return IdsFromNames(*names, writable, cPropNames, lppPropNames, ulFlags, lppPropTags);
    }

  protected:
    virtual PropertyBag& Bag() = 0;
    // Values that the object has by what it is (identifiers, numbers, types).
    virtual void AddComputed(std::vector<PropertyValue>&) const {}
    virtual HRESULT Commit() { return MAPI_E_NO_SUPPORT; }
    // The named-property map the object answers from; none for an object without named
    // properties.
    virtual NameStreams* Names() { return nullptr; }
    // Whether a value of a computed property is taken (and kept) when it is set; refused by
    // default, as MAPI refuses to set what it computes.
    virtual bool TakesComputed(const PropertyValue&) { return false; }
    virtual HRESULT OpenPropertyObject(ULONG, REFIID, ULONG, ULONG, LPUNKNOWN*) {
        return MAPI_E_NO_SUPPORT;
    }

    // The computed values depend on the object, not on its values: a call that changes many
    // values asks for them once, at the first value, in `computed`.
    bool IsComputed(ULONG tag, std::optional<std::vector<PropertyValue>>& computed) const {
        if (!computed) {
            computed.emplace();
            AddComputed(*computed);
        }
        return std::any_of(computed->begin(), computed->end(), [&](const PropertyValue& value) {
            return PROP_ID(value.tag) == PROP_ID(tag);
        });
    }
    // The computed values, made into `computed`, then the object's own, where they are: an
    // answer takes the few it is asked for without a copy of the rest.
    std::vector<const PropertyValue*> Visible(std::vector<PropertyValue>& computed) {
        AddComputed(computed);
        const auto& own = Bag().Values();
        std::vector<const PropertyValue*> values;
        values.reserve(computed.size() + own.size());
        for (const PropertyValue& value : computed) {
            values.push_back(&value);
        }
        for (const auto& entry : own) {
            values.push_back(&entry.second);
        }
        return values;
    }
    // Whether a computed value is listed (GetPropList, GetProps of all) even when the object's
    // file does not hold it; asked for by its tag, it is always given.
    virtual bool ListsComputed(ULONG) const { return true; }
    // What the object lists of itself: each identifier once, a computed value first.
    std::vector<PropertyValue> Listed() {
        std::vector<PropertyValue> computed;
        AddComputed(computed);
        std::vector<PropertyValue> values;
        for (const PropertyValue& value : computed) {
            if (ListsComputed(value.tag) || Bag().Has(value.tag)) {
                values.push_back(value);
            }
        }
        for (const auto& entry : Bag().Values()) {
            const bool shown =
                std::any_of(computed.begin(), computed.end(), [&](const PropertyValue& value) {
                    return PROP_ID(value.tag) == PROP_ID(entry.second.tag);
                });
            if (!shown) {
                values.push_back(entry.second);
            }
        }
        return values;
    }

    bool writable = false;

  private:
    static HRESULT Problems(const std::vector<SPropProblem>& problems,
                            LPSPropProblemArray* lppProblems) {
        if (problems.empty() || lppProblems == nullptr) {
            return S_OK;
        }
        void* buffer = nullptr;
        HRESULT hr = MAPIAllocateBuffer(
            static_cast<ULONG>(sizeof(SPropProblemArray) + problems.size() * sizeof(SPropProblem)),
            &buffer);
        if (FAILED(hr)) {
            return hr;
        }
        auto* array = static_cast<LPSPropProblemArray>(buffer);
        array->cProblem = static_cast<ULONG>(problems.size());
        std::copy(problems.begin(), problems.end(), array->aProblem);
        *lppProblems = array;
        return S_OK;
    }
};

} // namespace embedded
