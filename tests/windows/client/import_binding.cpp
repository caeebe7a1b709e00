#include "tests/windows/client/import_binding.h"

#include <cstring>

namespace stand_in {
namespace {

template <typename T> T* At(HMODULE module, DWORD offset) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

} // namespace

void* BindImport(HMODULE module, const char* library, const char* name, void* function) {
    auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
    auto* nt = At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imported = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         imported->Name != 0; ++imported) {
        if (lstrcmpiA(At<char>(module, imported->Name), library) != 0) {
            continue;
        }
        auto* names = At<IMAGE_THUNK_DATA32>(module, imported->OriginalFirstThunk);
        auto* bound = At<IMAGE_THUNK_DATA32>(module, imported->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++bound) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) {
                continue;
            }
            void* previous = reinterpret_cast<void*>(bound->u1.Function);
            DWORD protection = 0;
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, PAGE_READWRITE,
                           &protection);
            bound->u1.Function = reinterpret_cast<DWORD>(function);
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

} // namespace stand_in
