// Conversion between the system code page (UTF-8) and the platform's 16-bit wide text; 8-bit
// text of the other Windows code pages converts to wide text too.
#include "platform/embedded/text/code_pages.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/win32_text.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool IsSystemCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

// Hands the converted units to the caller: a size query answers the count, a buffer that is
// too small takes nothing.
template <typename Units, typename Unit> int Deliver(const Units& units, Unit* out, int capacity) {
    static_assert(sizeof(*units.data()) == sizeof(Unit));
    const int needed = static_cast<int>(units.size());
    if (capacity == 0) {
        return needed;
    }
    if (needed > capacity) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(out, units.data(), units.size() * sizeof(Unit));
    return needed;
}

} // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                               int capacity) {
    HRESULT hr = embedded::EnterOperation("MultiByteToWideChar", flags);
    if (FAILED(hr)) {
        return Fail(embedded::Win32CodeOf(hr));
    }
    if (text == nullptr || length == 0 || length < -1 || capacity < 0 ||
        (out == nullptr && capacity != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // With -1 the terminator itself is converted and counted.
    const std::size_t count =
        length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::string_view bytes(text, count);
    std::optional<std::string> utf8;
    if (!IsSystemCodePage(codePage)) {
        // Another code page goes through UTF-8 first; a byte outside it is U+FFFD there.
        utf8 = embedded::DecodeToUtf8(bytes, codePage);
        if (!utf8) {
            return Fail(ERROR_INVALID_PARAMETER); // a code page the platform does not know
        }
        if ((flags & MB_ERR_INVALID_CHARS) != 0 &&
            utf8->find("\xEF\xBF\xBD") != std::string::npos) {
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        }
        bytes = *utf8;
    }
    bool invalid = false;
    const std::u16string units =
        embedded::Utf16FromUtf8(bytes, embedded::Malformed::Replace, &invalid);
    if (invalid && (flags & MB_ERR_INVALID_CHARS) != 0) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return Deliver(units, out, capacity);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                               int capacity, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    HRESULT hr = embedded::EnterOperation("WideCharToMultiByte", flags);
    if (FAILED(hr)) {
        return Fail(embedded::Win32CodeOf(hr));
    }
    // UTF-8 has a form for every character, so the platform refuses a default character for it.
    const bool utf8 = codePage == CP_UTF8;
    if (!IsSystemCodePage(codePage) || text == nullptr || length == 0 || length < -1 ||
        capacity < 0 || (out == nullptr && capacity != 0) ||
        (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::size_t count = 0;
    if (length == -1) {
        while (text[count] != 0) {
            ++count;
        }
        ++count;
    } else {
        count = static_cast<std::size_t>(length);
    }

    bool replaced = false; // a lone half of a surrogate pair
    const std::string bytes = embedded::Utf8FromUtf16(std::u16string_view(text, count),
                                                      embedded::Malformed::Replace, &replaced);
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = replaced ? TRUE : FALSE;
    }
    return Deliver(bytes, out, capacity);
}
