// Control characters are written out whatever the code page, since they are single bytes in
// every code page the module runs in; the cut steps by whole characters of the code page, so
// that no broken character is shown before the mark.
#include "base/shown_text.h"

#include "platform/win32_text.h"

#include <cstdio>
#include <cstring>

namespace {

bool WrittenOut(unsigned char c, char alsoWrittenOut) {
    return c < 0x20 || c == 0x7F ||
           (alsoWrittenOut != '\0' && c == static_cast<unsigned char>(alsoWrittenOut));
}

} // namespace

std::string ShownText(LPCSTR text, std::size_t limit, char alsoWrittenOut) {
    std::string shown;
    if (text == nullptr) {
        return shown;
    }
    const std::size_t markLength = std::strlen(kCutMark);
    // The longest whole-character start of `shown` that leaves room for the mark, so that a
    // cut never breaks a character.
    std::size_t fitsWithMark = 0;
    for (LPCSTR at = text; *at != '\0';) {
        if (shown.size() + markLength <= limit) {
            fitsWithMark = shown.size();
        }
        LPCSTR next = CharNextA(at);
        if (next == at) {
            next = at + 1;
        }
        std::string piece;
        const auto c = static_cast<unsigned char>(*at);
        if (next == at + 1 && WrittenOut(c, alsoWrittenOut)) {
            char written[5];
            std::snprintf(written, sizeof written, "\\x%02X", c);
            piece = written;
        } else {
            piece.assign(at, next);
        }
        if (limit != 0 && shown.size() + piece.size() > limit) {
            shown.resize(fitsWithMark);
            return shown + kCutMark;
        }
        shown += piece;
        at = next;
    }
    return shown;
}
