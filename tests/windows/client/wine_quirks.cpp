#include "tests/windows/client/wine_quirks.h"

#include "tests/windows/client/import_binding.h"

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
    return BindImport(module, "MAPI32.DLL", "SzFindLastCh@8",
                      reinterpret_cast<void*>(&FindLastCharacter)) != nullptr;
}

} // namespace stand_in
