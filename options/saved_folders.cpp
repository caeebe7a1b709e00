// The record of the folders the module saved into, kept in the user's options key.
#include "options/saved_folders.h"

#include "base/bounded_text.h"
#include "base/path_parts.h"
#include "base/trailing_backslash.h"
#include "options/options_persistence.h"
#include "options/registry_names.h"
#include "platform/win32_files.h"
#include "platform/win32_registry.h"
#include "platform/win32_text.h"

#include <cstdio>
#include <cstring>

namespace {

// A whole path: a drive ("C:\") or a share ("\\server\share\") and then names, none empty,
// "." or "..", and no forward slash, which the platform takes as a separator too.
bool IsInSavedFolderForm(LPCSTR path) {
    LPCSTR p = path;
    if (p[0] == '\\' && p[1] == '\\') {
        p += 2;
    } else if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
               p[2] == '\\') {
        p += 3;
    } else {
        return false;
    }
    LPCSTR part = p;
    for (;; p = CharNextA(p)) {
        if (*p == '/' || *p == ':') {
            return false;
        }
        if (*p == '\\' || *p == '\0') {
            const std::size_t length = static_cast<std::size_t>(p - part);
            const bool dots = (length == 1 && part[0] == '.') ||
                              (length == 2 && part[0] == '.' && part[1] == '.');
            // Only the very end may be empty: the trailing backslash of a folder.
            if (dots || (length == 0 && *p != '\0')) {
                return false;
            }
            if (*p == '\0') {
                return true;
            }
            part = p + 1;
        }
    }
}

void ValueName(char (&name)[16], int index) {
    std::snprintf(name, sizeof name, registry_names::kSavedFolderFormat, index + 1);
}

std::vector<std::string> ReadFolders(HKEY key) {
    std::vector<std::string> folders;
    for (int i = 0; i < kSavedFolderCount; ++i) {
        char name[16];
        ValueName(name, i);
        char text[MAX_PATH] = "";
        DWORD type = REG_NONE;
        if (!ReadText(key, name, text, sizeof text, &type) || type != REG_SZ) {
            continue;
        }
        // Only a whole folder path counts: a value written by hand with a relative or odd path
        // would make every file below it the module's.
        if (text[0] != '\0' && HasTrailingBackslash(text) && IsInSavedFolderForm(text)) {
            folders.emplace_back(text);
        }
    }
    return folders;
}

} // namespace

std::vector<std::string> SavedFolders() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kOptionsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::string> folders = ReadFolders(key);
    RegCloseKey(key);
    return folders;
}

void RecordSavedFolder(LPCSTR folder) {
    char added[MAX_PATH] = "";
    if (folder == nullptr || std::strlen(folder) >= MAX_PATH - 1) {
        return;
    }
    BoundedCopy(added, MAX_PATH, folder);
    if (!AddTrailingBackslash(added, MAX_PATH) || !IsInSavedFolderForm(added)) {
        return;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kOptionsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::string> folders = ReadFolders(key);
    if (folders.empty() || lstrcmpiA(folders.front().c_str(), added) != 0) {
        std::vector<std::string> next{added};
        for (const std::string& kept : folders) {
            if (lstrcmpiA(kept.c_str(), added) != 0 &&
                next.size() < static_cast<std::size_t>(kSavedFolderCount)) {
                next.push_back(kept);
            }
        }
        for (int i = 0; i < kSavedFolderCount; ++i) {
            char name[16];
            ValueName(name, i);
            if (static_cast<std::size_t>(i) < next.size()) {
                RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(next[i].c_str()),
                               static_cast<DWORD>(next[i].size() + 1));
            } else if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_SUCCESS) {
                // A value that was no whole folder path goes, so that nobody reads it later.
                RegDeleteValueA(key, name);
            }
        }
    }
    RegCloseKey(key);
}

void RecordFolderOf(LPCSTR path) {
    char folder[MAX_PATH] = "";
    if (path == nullptr || std::strlen(path) >= MAX_PATH) {
        return;
    }
    FolderOfPath(path, folder);
    // A path without a backslash names no folder.
    if (HasTrailingBackslash(folder)) {
        RecordSavedFolder(folder);
    }
}

namespace {

// Whether `path` is longer than `folder` and starts with it, letter case ignored, the folder's
// length ending on a character of the path rather than inside one.
bool IsBelow(LPCSTR path, const std::string& folder) {
    LPCSTR p = path;
    while (*p != '\0' && static_cast<std::size_t>(p - path) < folder.size()) {
        p = CharNextA(p);
    }
    const std::size_t length = static_cast<std::size_t>(p - path);
    if (length != folder.size() || *p == '\0') {
        return false;
    }
    const std::string head(path, length);
    return lstrcmpiA(head.c_str(), folder.c_str()) == 0;
}

} // namespace

void RecordFolderOfSavedFile(LPCSTR targetFolder, LPCSTR path) {
    char target[MAX_PATH] = "";
    if (targetFolder != nullptr && std::strlen(targetFolder) < MAX_PATH - 1) {
        BoundedCopy(target, MAX_PATH, targetFolder);
        AddTrailingBackslash(target, MAX_PATH);
    }
    if (path != nullptr && target[0] != '\0' && IsBelow(path, target)) {
        RecordSavedFolder(target);
    } else {
        RecordFolderOf(path);
    }
}

bool IsInSavedFolder(LPCSTR path, const std::vector<std::string>& folders) {
    if (path == nullptr || !IsInSavedFolderForm(path) || HasTrailingBackslash(path)) {
        return false;
    }
    for (const std::string& folder : folders) {
        if (IsBelow(path, folder)) {
            return true;
        }
    }
    return false;
}
