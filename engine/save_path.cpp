// The naming of a saved file: name parts are added only while the attachment's own name keeps its
// room, a path that cannot hold the whole name is refused, and a name is free only when no file of
// it exists, or when it may be replaced and this run did not write it. A whole file takes its name
// without replacing a file that came there since the choice: it takes the next counter instead.
#include "engine/save_path.h"

#include "archive/zip_paths.h"
#include "module/folder_creation.h"
#include "module/folder_names.h"
#include "base/name_cut.h"
#include "engine/subfolder_choice.h"
#include "engine/windows_nt4.h"
#include "base/bounded_text.h"
#include "platform/mapi_functions.h"
#include "platform/win32_files.h"
#include "platform/win32_system.h"
#include "platform/win32_text.h"

#include <algorithm>
#include <cstring>

namespace {

// Room kept free below the buffer's size, and the margin of the length rule.
constexpr std::size_t kBoundReserve = 4;
constexpr std::size_t kLengthRuleMargin = 5;

bool Present(LPCSTR text) {
    return text != nullptr && text[0] != '\0';
}

// A name part fits when the attachment name keeps enough room after it.
bool Fits(std::size_t pathLength, LPCSTR part, LPCSTR name, std::size_t bound) {
    return pathLength + std::strlen(part) + std::strlen(name) + kLengthRuleMargin < bound;
}

// Whether a file may be written at `path`. A missing name is free; with overwriteExisting an
// existing file is too, but never a folder, a link (it would write elsewhere, or replace the
// link with a file) or a file this run wrote (a second attachment of the same name would take
// the place of the first, whose message may already have lost it). `existed` tells whether
// something is there.
bool IsUsable(LPCSTR path, const SaveOptions& options, bool& existed) {
    DWORD error = ERROR_SUCCESS;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (options.folderNames) {
        attributes = options.folderNames->AttributesOf(path, error);
    } else {
        attributes = GetFileAttributesA(path);
        error = GetLastError();
    }
    existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (!existed) {
        return options.overwriteExisting || error == ERROR_FILE_NOT_FOUND;
    }
    if (!options.overwriteExisting ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    return !options.writtenFiles || !options.writtenFiles->Contains(path);
}

bool IsFreeName(LPCSTR path, const SaveOptions& options, bool& existed) {
    if (!IsUsable(path, options, existed)) {
        return false;
    }
    // A later zip of this file must not meet an archive that is already there.
    char zipPath[MAX_PATH];
    MakeZipPath(path, zipPath, sizeof(zipPath));
    bool zipExisted = false;
    return IsUsable(zipPath, options, zipExisted);
}

// NT 4.0 splits a command's argument at blanks; its paths take "_" instead.
void ReplaceBlanksForOldSystems(LPSTR path) {
    bool replaced = false;
    for (LPSTR p = path; *p != '\0'; p = CharNextA(p)) {
        if (*p == ' ') {
            *p = '_';
            replaced = true;
        }
    }
    if (replaced) {
        CreateFolderTree(path);
    }
}

void AppendNameParts(const MessageContext& context, LPCSTR name, LPSTR out, std::size_t bound) {
    const SaveOptions& options = *context.options;
    auto fits = [&](LPCSTR part) { return Fits(std::strlen(out), part, name, bound); };
    auto append = [&](LPCSTR part, LPCSTR separator) {
        AppendNamePart(out, bound, part);
        AppendNamePart(out, bound, separator);
    };
    bool wantTime = options.appendReceivedTime && Present(context.receivedTime);
    if (options.appendReceivedDate && Present(context.receivedDate) && fits(context.receivedDate)) {
        // The time follows the date, joined by its own separator, when it fits right after it;
        // otherwise the date stands alone.
        std::size_t afterDate = std::strlen(out) + std::strlen(context.receivedDate) +
                                std::strlen(options.dateTimeSeparator);
        bool timeFollows = wantTime && Fits(afterDate, context.receivedTime, name, bound);
        append(context.receivedDate,
               timeFollows ? options.dateTimeSeparator : options.fieldSeparator);
        if (timeFollows) {
            append(context.receivedTime, options.fieldSeparator);
        }
    } else if (wantTime && fits(context.receivedTime)) {
        append(context.receivedTime, options.fieldSeparator);
    }
    if (options.appendSenderName && Present(context.senderNameClean) &&
        fits(context.senderNameClean)) {
        append(context.senderNameClean, options.fieldSeparator);
    }
    if (options.appendSenderEmail && Present(context.senderEmailClean) &&
        lstrcmpiA(context.senderAddressType, "SMTP") == 0 && fits(context.senderEmailClean)) {
        append(context.senderEmailClean, options.fieldSeparator);
    }
    if (options.appendSubject && Present(context.subjectClean) && fits(context.subjectClean)) {
        append(context.subjectClean, options.fieldSeparator);
    }
}

} // namespace

bool BuildSavePath(MessageContext& context, LPCSTR name, SaveName& saved, int firstCounter) {
    const SaveOptions& options = *context.options;
    LPSTR out = saved.path;
    int& counter = saved.counter;
    const std::size_t bound = sizeof(saved.path) - kBoundReserve;
    // The folder's names tell where the first free counter of this name was found before: the
    // counters below it are taken still. With replacing allowed, taken is no longer a matter of
    // names alone.
    FolderNames* names = options.overwriteExisting ? nullptr : options.folderNames.get();
    char base[MAX_PATH] = {};
    for (counter = firstCounter; counter < kMostUniqueCounters;) {
        CopyNamePart(out, bound, options.targetFolder);
        if (LPCSTR subfolder = ChooseSubfolder(context)) {
            AppendNamePart(out, bound, subfolder);
            AppendNamePart(out, bound, "\\");
            if (!EnsureFolder(out, context.ownerWindow)) {
                return false;
            }
        }
        AppendNameParts(context, name, out, bound);
        // A cut name would lose its end and its extension, and every counter after it would be
        // cut the same way: a path that cannot hold the whole name stops here.
        if (FAILED(AppendNamePart(out, bound, name))) {
            return false;
        }
        if (counter >= 1 && !AddUniqueSuffix(out, bound, counter, options.fieldSeparator)) {
            return false;
        }
        if (IsWindowsNT4() && options.commandLine[0] != '\0') {
            ReplaceBlanksForOldSystems(out);
        }
        if (IsFreeName(out, options, saved.existed)) {
            if (names != nullptr && base[0] != '\0') {
                names->FoundFreeCounter(base, counter);
            }
            return true;
        }
        if (names != nullptr && counter == 0) {
            BoundedCopy(base, sizeof(base), out);
            counter = std::max(1, names->CountersTakenBelow(base));
            continue;
        }
        // Counters 0 to 14,999 are tried, the last of them too.
        ++counter;
    }
    return false;
}

HRESULT PlaceSavedFile(MessageContext& context, LPCSTR name, LPCSTR partial, SaveName& saved) {
    const SaveOptions& options = *context.options;
    char chosen[MAX_PATH];
    BoundedCopy(chosen, sizeof(chosen), saved.path);
    // The dialog asked about the user's own name only; a counter after it replaces nothing.
    bool mayReplace = options.overwriteExisting || saved.userChosen;
    for (;;) {
        // Only a file that was there at the choice was meant: a name free then is taken without
        // replacing, and one filled since then is left to whoever filled it.
        const bool replaces = mayReplace && saved.existed;
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaces ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExA(partial, saved.path, flags)) {
            if (options.folderNames) {
                options.folderNames->Added(saved.path);
            }
            return S_OK;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS &&
            error != ERROR_SHARING_VIOLATION) {
            return HRESULT_FROM_WIN32(error);
        }
        if (!saved.userChosen) {
            if (!BuildSavePath(context, name, saved, saved.counter + 1)) {
                return HRESULT_FROM_WIN32(error);
            }
            continue;
        }
        mayReplace = false;
        saved.existed = false;
        do {
            if (++saved.counter >= kMostUniqueCounters) {
                return HRESULT_FROM_WIN32(error);
            }
            BoundedCopy(saved.path, sizeof(saved.path), chosen);
            if (!AddUniqueSuffix(saved.path, sizeof(saved.path) - kBoundReserve, saved.counter,
                                 options.fieldSeparator)) {
                return HRESULT_FROM_WIN32(error);
            }
        } while (GetFileAttributesA(saved.path) != INVALID_FILE_ATTRIBUTES);
    }
}
