#include "tests/windows/client/wine_quirks.h"

#include <cstring>
#include <string>

namespace stand_in {
namespace {

// The last occurrence of a character, stepping by characters of the system code page.
LPSTR WINAPI FindLastCharacter(LPCSTR text, USHORT character) {
    LPCSTR last = nullptr;
    for (LPCSTR at = text; *at != '\0'; at = CharNextA(at)) {
        const bool lead = IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1] != '\0';
        const USHORT here =
            lead ? static_cast<USHORT>((static_cast<BYTE>(at[0]) << 8) | static_cast<BYTE>(at[1]))
                 : static_cast<BYTE>(*at);
        if (here == character) {
            last = at;
        }
    }
    return const_cast<LPSTR>(last);
}

template <typename T> T* At(HMODULE module, DWORD offset) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

std::string FolderOf(HMODULE module) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, sizeof path);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The test programs call MAPI32 themselves too: their own imports are mended before main.
const bool kProgramMended = WineMapi32Loaded() && MendWineSzFindLastCh(GetModuleHandleA(nullptr));

} // namespace

bool WineMapi32Loaded() {
    HMODULE system = GetModuleHandleA("ntdll.dll");
    HMODULE mapi32 = GetModuleHandleA("mapi32.dll");
    return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr &&
           mapi32 != nullptr && lstrcmpiA(FolderOf(mapi32).c_str(), FolderOf(nullptr).c_str()) != 0;
}

bool MendWineSzFindLastCh(HMODULE module) {
    auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
    auto* nt = At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (lstrcmpiA(At<char>(module, library->Name), "MAPI32.DLL") != 0) {
            continue;
        }
        auto* names = At<IMAGE_THUNK_DATA32>(module, library->OriginalFirstThunk);
        auto* bound = At<IMAGE_THUNK_DATA32>(module, library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++bound) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "SzFindLastCh@8") != 0) {
                continue;
            }
            DWORD protection = 0;
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, PAGE_READWRITE,
                           &protection);
            bound->u1.Function = reinterpret_cast<DWORD>(&FindLastCharacter);
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

} // namespace stand_in
