// Texts from outside (a link's display name and path, a subject) as the user is shown them:
// every control character written out, so that a text cannot break a line or pose as another
// line, and a text past its room cut visibly.
#pragma once

#include "platform/win_types.h"

#include <cstddef>
#include <string>

// The mark a visible cut ends with.
inline constexpr char kCutMark[] = "...";

// `text` with each control character, and `alsoWrittenOut` when it is not 0, as \xHH (two
// upper-case hex digits). With a `limit` other than 0, a longer result is cut after a whole
// character and ends in kCutMark, at most `limit` characters in all.
std::string ShownText(LPCSTR text, std::size_t limit = 0, char alsoWrittenOut = '\0');
