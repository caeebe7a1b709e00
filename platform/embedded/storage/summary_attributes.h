// The summary properties of a file that is no compound file, kept in the file's extended attributes
// under the freedesktop common names, in UTF-8, so that native file managers show them. The
// property-set storage answers with them for such a file, and its failures are storage results
// (STG_E_).
#pragma once

#include "platform/ole_storage.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace embedded {

// "user.dublincore.title" for PIDSI_TITLE and so on; nothing for the properties that have
// no common attribute.
std::optional<std::string> SummaryAttributeName(PROPID id);

// S_OK when the file's file system keeps user attributes; STG_E_INVALIDFUNCTION where it
// takes none, as for a volume without property sets.
HRESULT CheckSummaryAttributes(const std::string& nativePath);

// What one opening of a file knows of its attributes' names: listed at the first need, then
// kept current by the changes made through that opening, so that opening, creating and
// writing the summary list the file once between them.
struct AttributeNames {
    bool listed = false;
    // Nothing when the list could not be read: then each attribute is asked for.
    std::optional<std::set<std::string>> names;
};

bool HasSummaryAttributes(const std::string& nativePath, AttributeNames& known);
// Nothing when the file has no such attribute.
HRESULT ReadSummaryAttribute(const std::string& nativePath, PROPID id,
                             std::optional<std::string>& value);
// All or nothing: when one attribute cannot be set, those set before get their old values.
HRESULT WriteSummaryAttributes(const std::string& nativePath,
                               const std::vector<std::pair<PROPID, std::string>>& values,
                               AttributeNames& known);
HRESULT RemoveSummaryAttributes(const std::string& nativePath, const std::vector<PROPID>& ids,
                                AttributeNames& known);
// Every property that has a common attribute.
std::vector<PROPID> SummaryAttributeProperties();

} // namespace embedded
