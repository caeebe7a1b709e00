// The client's reading of an extension's registry value.
#include "tests/windows/client/extension_registration.h"

#include <vector>

namespace stand_in {

namespace {

constexpr char kSupportedSyntax[] = "4.0";

std::vector<std::string> Fields(const std::string& value) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = value.find(';', start);
        fields.push_back(value.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

bool IsMap(const std::string& map) {
    return map.find_first_not_of("01") == std::string::npos;
}

// A digit of a map: a position past its end is off; an empty map is on everywhere.
bool MapHas(const std::string& map, std::size_t position) {
    if (map.empty()) {
        return true;
    }
    return position < map.size() && map[position] == '1';
}

} // namespace

bool ExtensionEntry::TakesPartIn(ULONG context) const {
    return context >= 1 && MapHas(contextMap, context - 1);
}

bool ExtensionEntry::Implements(ExtensionInterface which) const {
    return MapHas(interfaceMap, static_cast<std::size_t>(which));
}

std::optional<ExtensionEntry> ParseExtensionEntry(const std::string& value) {
    const std::vector<std::string> fields = Fields(value);
    if (fields.size() < 2 || fields.size() > 6 || fields[0] != kSupportedSyntax ||
        fields[1].empty()) {
        return std::nullopt;
    }
    ExtensionEntry entry;
    entry.dllPath = fields[1];
    if (fields.size() > 2 && !fields[2].empty()) {
        if (fields[2].find_first_not_of("0123456789") != std::string::npos ||
            fields[2].size() > 5) {
            return std::nullopt;
        }
        entry.ordinal = std::stoul(fields[2]);
    }
    if (fields.size() > 3) {
        entry.contextMap = fields[3];
    }
    if (fields.size() > 4) {
        entry.interfaceMap = fields[4];
    }
    if (fields.size() > 5) {
        entry.provider = fields[5];
    }
    if (!IsMap(entry.contextMap) || !IsMap(entry.interfaceMap)) {
        return std::nullopt;
    }
    return entry;
}

std::optional<std::string> RegisteredExtensionValue(const char* tag) {
    return RegisteredValue(kExtensionsKey, tag);
}

std::optional<std::string> RegisteredCustomActionValue(const char* name) {
    return RegisteredValue(kCustomActionsKey, name);
}

std::optional<std::string> RegisteredValue(const char* keyPath, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    char value[1024] = "";
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG read =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    value[size] = '\0';
    return std::string(value);
}

} // namespace stand_in
