// The partial name of a saved file: the process's own number keeps two runs writing into one
// folder apart, and a count of the process's partial files keeps its own files apart.
#include "engine/partial_file.h"

#include "base/bounded_text.h"
#include "base/path_parts.h"
#include "platform/interlocked.h"
#include "platform/partial_names.h"
#include "platform/win32_files.h"
#include "platform/win32_threads.h"

#include <cstring>

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

LONG volatile partialCount = 0;

} // namespace

bool MakePartialPath(LPCSTR finalPath, LPSTR out) {
    if (!FolderOfPath(finalPath, out)) {
        return false;
    }
    auto count = static_cast<ULONG>(InterlockedIncrement(&partialCount));
    char tail[kPartialSuffixLength + 1];
    for (int i = kPartialSuffixLength - 1; i >= 0; --i) {
        tail[i] = kDigits[count % 36];
        count /= 36;
    }
    tail[kPartialSuffixLength] = '\0';
    char name[40];
    BoundedFormat(name, sizeof(name), "%s%lu-%s", kPartialNameMark,
                  static_cast<unsigned long>(GetCurrentProcessId()), tail);
    return SUCCEEDED(BoundedAppend(out, MAX_PATH, name));
}

DWORD MakerOfPartialName(LPCSTR name) {
    const std::size_t markLength = sizeof(kPartialNameMark) - 1;
    if (name == nullptr || std::strncmp(name, kPartialNameMark, markLength) != 0) {
        return 0;
    }
    LPCSTR p = name + markLength;
    // As the number is written: no leading zero, ten digits at most, and within 32 bits.
    if (*p == '0') {
        return 0;
    }
    unsigned long long process = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 10) {
            return 0;
        }
        process = process * 10 + static_cast<unsigned>(*p - '0');
    }
    if (digits == 0 || process == 0 || process > 0xFFFFFFFFull || *p != '-') {
        return 0;
    }
    ++p;
    for (int i = 0; i < kPartialSuffixLength; ++i, ++p) {
        if (*p == '\0' || std::strchr(kDigits, *p) == nullptr) {
            return 0;
        }
    }
    return *p == '\0' ? static_cast<DWORD>(process) : 0;
}
