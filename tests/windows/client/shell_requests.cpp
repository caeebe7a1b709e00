#include "tests/windows/client/shell_requests.h"

#include "tests/windows/client/import_binding.h"

#include <shellapi.h>

#include <mutex>

namespace stand_in {
namespace {

std::mutex lock;
std::vector<ShellRequest> requests;

std::string TextOf(LPCSTR text) {
    return text != nullptr ? text : "";
}

HINSTANCE WINAPI WatchedShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                     LPCSTR folder, INT show) {
    {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back({TextOf(verb), TextOf(file), TextOf(parameters)});
    }
    const DWORD attributes = file != nullptr ? GetFileAttributesA(file) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // What ShellExecuteA answers when it started something.
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
    }
    return ShellExecuteA(owner, verb, file, parameters, folder, show);
}

} // namespace

bool WatchShellRequests(HMODULE module) {
    return BindImport(module, "SHELL32.dll", "ShellExecuteA",
                      reinterpret_cast<void*>(&WatchedShellExecute)) != nullptr;
}

std::vector<ShellRequest> ShellRequests() {
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}

void ForgetShellRequests() {
    std::lock_guard<std::mutex> guard(lock);
    requests.clear();
}

} // namespace stand_in
