// The map between named properties and their identifiers (0x8000 and up) that a message and
// everything in it share, kept in the three streams and the hash buckets of a ".msg" file's
// named-property storage, so that a file read keeps its map byte for byte and a name added is
// at once in the layout the file will hold. A message of the in-memory store keeps the same
// streams. IMAPIProp::GetIDsFromNames and GetNamesFromIDs of property_object.h answer from it.
#pragma once

#include "platform/mapi_functions.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace embedded {

// The named-property storage's streams by name, as MessageData keeps them.
using NameStreams = std::map<std::string, std::string>;

struct PropertyName {
    GUID guid{};
    ULONG kind = MNID_ID;
    LONG id = 0;
    std::u16string text; // MNID_STRING
};

// The first identifier of a named property.
constexpr ULONG kFirstNamedPropertyId = 0x8000;
// {00020328-0000-0000-C000-000000000046}: the names of the identifiers below 0x8000.
extern const GUID kPsMapi;

// The identifier of `name` in `streams`; none when the map does not hold it.
std::optional<ULONG> FindNamedId(const NameStreams& streams, const PropertyName& name);
// The name of identifier `id` (0x8000 and up); none when the map does not hold it.
std::optional<PropertyName> FindPropertyName(const NameStreams& streams, ULONG id);
// Every name of the map with its identifier, in the map's order.
std::vector<std::pair<ULONG, PropertyName>> AllPropertyNames(const NameStreams& streams);
// Adds `name`, which the map does not hold, and gives its identifier; none when the map is
// full or its streams cannot be read.
std::optional<ULONG> AddPropertyName(NameStreams& streams, const PropertyName& name);

// IMAPIProp::GetNamesFromIDs over `streams`: the names of the tags in *lppPropTags, or of every
// name of the map (of the set `lpPropSetGuid` when given) with their tags when it is null. An
// identifier below 0x8000 is named in PS_MAPI by itself.
HRESULT NamesFromIds(const NameStreams& streams, LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid,
                     ULONG ulFlags, ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames);
// IMAPIProp::GetIDsFromNames over `streams`; with MAPI_CREATE a missing name is added, when
// `canCreate`.
HRESULT IdsFromNames(NameStreams& streams, bool canCreate, ULONG cPropNames,
                     LPMAPINAMEID* lppPropNames, ULONG ulFlags, LPSPropTagArray* lppPropTags);

} // namespace embedded
