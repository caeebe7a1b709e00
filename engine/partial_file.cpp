// The partial name of a saved file: the process's own number keeps two runs writing into one
// folder apart, and a count of the process's partial files keeps its own files apart.
#include "engine/partial_file.h"

#include "base/bounded_text.h"
#include "base/path_parts.h"
#include "platform/interlocked.h"
#include "platform/partial_names.h"
#include "platform/win32_files.h"
#include "platform/win32_threads.h"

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
