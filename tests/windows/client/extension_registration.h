// How the mail client finds its extensions: one string value per extension under
// HKLM\Software\Microsoft\Exchange\Client\Extensions (the 32-bit view, the client being a
// 32-bit program), "Tag"="Version;DllPath;[Ordinal];[ContextMap];[InterfaceMap];[Provider]".
// The rules' custom actions are found the same way, one value of the same syntax per action under
// HKLM\Software\Microsoft\Exchange\Client\Custom Actions, named as the rules editor lists the
// action ("4.0;DllPath;Ordinal", the ordinal of the entry point that makes the action).
// The stand-in client reads the values the setup program wrote and loads the module as they say.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace stand_in {

inline constexpr char kExtensionsKey[] = "Software\\Microsoft\\Exchange\\Client\\Extensions";
// The value the setup program writes for the module.
inline constexpr char kFilvexExtensionTag[] = "Filvex";
inline constexpr char kCustomActionsKey[] = "Software\\Microsoft\\Exchange\\Client\\Custom Actions";
// The value the setup program writes for the module's rule action: the name the rules editor
// shows in its list of custom actions.
inline constexpr char kFilvexRuleActionName[] = "Filvex: Save Attachment";

// The positions of the interface map, first to last.
enum class ExtensionInterface {
    Commands,
    UserEvents,
    SessionEvents,
    MessageEvents,
    AttachedFileEvents,
    PropertySheets,
    AdvancedCriteria,
};

struct ExtensionEntry {
    std::string dllPath;
    // The entry point that makes the extension object; 1 when the value names none.
    ULONG ordinal = 1;
    // One digit per context from EECONTEXT_SESSION (1) on; empty: every context.
    std::string contextMap;
    // One digit per ExtensionInterface; empty: every interface.
    std::string interfaceMap;
    std::string provider;

    // Whether the client creates the extension for the context at all.
    bool TakesPartIn(ULONG context) const;
    // Whether the client asks the extension for the interface.
    bool Implements(ExtensionInterface which) const;
};

// The value's fields, or nothing when it is not of the syntax 4.0 the client reads, names no
// module, or holds a field that is not what its place says (an ordinal that is no number, a map
// of other characters than 0 and 1).
std::optional<ExtensionEntry> ParseExtensionEntry(const std::string& value);

// The extension's value registered under `tag`, or nothing when there is none.
std::optional<std::string> RegisteredExtensionValue(const char* tag);
// The custom action's value registered under `name`, or nothing when there is none.
std::optional<std::string> RegisteredCustomActionValue(const char* name);
// The string value `name` of the key below HKLM (its 32-bit view), or nothing.
std::optional<std::string> RegisteredValue(const char* keyPath, const char* name);

} // namespace stand_in
