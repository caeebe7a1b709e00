// The options in the registry: one key under the record's root, every failure silent.
#pragma once

#include "options/registry_names.h"
#include "options/save_options.h"
#include "platform/win32_registry.h"

#include <cstddef>
#include <string>
#include <vector>

// A text value into a field of `capacity` bytes (at most MAX_PATH), whatever its type; `type`,
// when given, receives the type. A value that is missing, or that does not fit with its
// terminator, leaves the field as it was and answers false.
bool ReadText(HKEY key, LPCSTR name, char* field, std::size_t capacity, DWORD* type = nullptr);

// Fills the record from its root's options key and sets optionsKeyFound, and optionsKeyError
// for a key that is there but cannot be read; a key that cannot be opened leaves the record as
// it was. The user's key is opened with full access, the
// administrator's machine key with read access. Always S_OK.
HRESULT LoadFromRegistry(SaveOptions& options);

// The four separators from the open key; one that is not a legal name puts all four back to
// their defaults. Always S_OK.
HRESULT ReadSeparators(SaveOptions& options, HKEY key);

// One flag of the record from its root's options key, by the rule every flag is read with: a
// value present makes the field 1 or 0, a missing value or key leaves it. Always S_OK.
HRESULT ReadFlagFromRegistry(SaveOptions& options, std::int32_t SaveOptions::*field);

// Writes the record's user-settable values under its root; what cannot be written is lost
// without a word. Always S_OK.
HRESULT SaveToRegistry(const SaveOptions& options);

// A value LoadFromRegistry reads, and the type it is meant to have.
struct StoredValueType {
    std::string name;
    DWORD type;
};

// Every value LoadFromRegistry reads, for a client that checks what a hand-kept registry holds.
std::vector<StoredValueType> StoredValueTypes();
