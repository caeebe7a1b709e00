// How the summary properties sit in extended attributes: one attribute per property, asked for only
// when the file lists it, and a write that fails part-way puts back the values it had changed.
#include "platform/embedded/storage/summary_attributes.h"

#include "platform/embedded/storage/compound_file_rewrite.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>
#include <sys/xattr.h>

namespace embedded {
namespace {

struct CommonAttribute {
    PROPID id;
    const char* name;
};

constexpr std::array<CommonAttribute, 4> kAttributes{{
    {PIDSI_TITLE, "user.dublincore.title"},
    {PIDSI_SUBJECT, "user.dublincore.subject"},
    {PIDSI_AUTHOR, "user.dublincore.creator"},
    {PIDSI_COMMENTS, "user.xdg.comment"},
}};

// Beyond any summary text; a larger attribute is none of ours.
constexpr std::size_t kMaxValue = 64 * 1024;

HRESULT ResultOfAttributeErrno(int error) {
    if (error == ENOTSUP) {
        return STG_E_INVALIDFUNCTION;
    }
    if (error == E2BIG || error == ERANGE) {
        return STG_E_INVALIDPARAMETER;
    }
    return StorageResultOfErrno(error);
}

// One buffer per thread for the values read, instead of a fresh one for each.
std::vector<char>& ReadBuffer() {
    static thread_local std::vector<char> buffer(kMaxValue);
    return buffer;
}

HRESULT Get(const std::string& nativePath, const char* name, std::optional<std::string>& value) {
    value.reset();
    std::vector<char>& buffer = ReadBuffer();
    const ssize_t size = ::getxattr(nativePath.c_str(), name, buffer.data(), buffer.size());
    if (size < 0) {
        return errno == ENODATA ? S_OK : ResultOfAttributeErrno(errno);
    }
    value.emplace(buffer.data(), static_cast<std::size_t>(size));
    return S_OK;
}

// The names of the file's extended attributes, so that the summary's attributes a fresh file
// lacks are not asked for one by one; nothing when the list cannot be read (each is asked then).
const std::optional<std::set<std::string>>& PresentNames(const std::string& nativePath,
                                                         AttributeNames& known) {
    if (known.listed) {
        return known.names;
    }
    known.listed = true;
    known.names.reset();
    std::vector<char>& buffer = ReadBuffer();
    const ssize_t size = ::listxattr(nativePath.c_str(), buffer.data(), buffer.size());
    if (size < 0) {
        return known.names;
    }
    std::set<std::string>& names = known.names.emplace();
    for (const char* name = buffer.data(); name < buffer.data() + size;
         name += std::strlen(name) + 1) {
        names.emplace(name);
    }
    return known.names;
}

// Get, for a name that `present` (when known) says the file has; else no value.
HRESULT GetIfPresent(const std::string& nativePath, const char* name,
                     const std::optional<std::set<std::string>>& present,
                     std::optional<std::string>& value) {
    value.reset();
    if (present && present->count(name) == 0) {
        return S_OK;
    }
    return Get(nativePath, name, value);
}

HRESULT Put(const std::string& nativePath, const char* name,
            const std::optional<std::string>& value, AttributeNames& known) {
    const int done = value ? ::setxattr(nativePath.c_str(), name, value->data(), value->size(), 0)
                           : ::removexattr(nativePath.c_str(), name);
    if (done != 0 && !(value == std::nullopt && errno == ENODATA)) {
        return ResultOfAttributeErrno(errno);
    }
    if (known.names) {
        if (value) {
            known.names->emplace(name);
        } else {
            known.names->erase(name);
        }
    }
    return S_OK;
}

} // namespace

std::optional<std::string> SummaryAttributeName(PROPID id) {
    for (const CommonAttribute& attribute : kAttributes) {
        if (attribute.id == id) {
            return attribute.name;
        }
    }
    return std::nullopt;
}

std::vector<PROPID> SummaryAttributeProperties() {
    std::vector<PROPID> ids;
    for (const CommonAttribute& attribute : kAttributes) {
        ids.push_back(attribute.id);
    }
    return ids;
}

HRESULT CheckSummaryAttributes(const std::string& nativePath) {
    std::optional<std::string> ignored;
    return Get(nativePath, kAttributes[0].name, ignored);
}

bool HasSummaryAttributes(const std::string& nativePath, AttributeNames& known) {
    const std::optional<std::set<std::string>>& present = PresentNames(nativePath, known);
    for (const CommonAttribute& attribute : kAttributes) {
        std::optional<std::string> value;
        if (SUCCEEDED(GetIfPresent(nativePath, attribute.name, present, value)) && value) {
            return true;
        }
    }
    return false;
}

HRESULT ReadSummaryAttribute(const std::string& nativePath, PROPID id,
                             std::optional<std::string>& value) {
    value.reset();
    const auto name = SummaryAttributeName(id);
    return name ? Get(nativePath, name->c_str(), value) : S_OK;
}

HRESULT WriteSummaryAttributes(const std::string& nativePath,
                               const std::vector<std::pair<PROPID, std::string>>& values,
                               AttributeNames& known) {
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
    // A copy: the writes below change what is known.
    const std::optional<std::set<std::string>> present = PresentNames(nativePath, known);
    HRESULT hr = S_OK;
    for (const auto& [id, text] : values) {
        const auto name = SummaryAttributeName(id);
        if (!name) {
            hr = STG_E_INVALIDPARAMETER;
            break;
        }
        std::optional<std::string> old;
        hr = GetIfPresent(nativePath, name->c_str(), present, old);
        if (FAILED(hr)) {
            break;
        }
        before.emplace_back(*name, std::move(old));
        hr = Put(nativePath, name->c_str(), text, known);
        if (FAILED(hr)) {
            break;
        }
    }
    if (FAILED(hr)) {
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            Put(nativePath, it->first.c_str(), it->second, known);
        }
    }
    return hr;
}

HRESULT RemoveSummaryAttributes(const std::string& nativePath, const std::vector<PROPID>& ids,
                                AttributeNames& known) {
    for (PROPID id : ids) {
        if (const auto name = SummaryAttributeName(id)) {
            HRESULT hr = Put(nativePath, name->c_str(), std::nullopt, known);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

} // namespace embedded
