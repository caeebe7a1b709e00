// LoadStringA: a module's string resources through its instance handle, copied into the caller's
// buffer as the window text calls copy.
#include "platform/embedded/system/module_loader.h"
#include "platform/embedded/trace/win32_entry.h"
#include "platform/embedded/ui/window_table.h"
#include "platform/win32_ui.h"

#include <cstring>

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity) {
    if (!embedded::EnterWin32Operation("LoadStringA", id)) {
        return 0;
    }
    const ModuleResources* resources = embedded::ResourcesOf(instance);
    if (resources == nullptr) {
        SetLastError(embedded::kErrorInvalidHandle);
        return 0;
    }
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const StringResource& entry : resources->strings) {
        if (entry.id != id) {
            continue;
        }
        // Capacity 0 asks for a pointer to the resource itself, which stays read-only.
        if (capacity == 0) {
            *reinterpret_cast<LPCSTR*>(buffer) = entry.text;
            return static_cast<int>(std::strlen(entry.text));
        }
        return embedded::CopyText(entry.text, buffer, capacity);
    }
    if (capacity > 0) {
        buffer[0] = '\0';
    }
    SetLastError(embedded::kErrorResourceNameNotFound);
    return 0;
}
