// Other processes by their number: a handle holds the number it was opened for, and the
// process runs while the system still knows that number. CloseHandle closes a handle of any
// kind: a process's here, an open file's in files/.
#include "platform/win32_processes.h"

#include "platform/embedded/files/file_handles.h"
#include "platform/embedded/files/native_files.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/win32_files.h"

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <csignal>
#include <sys/types.h>

namespace {

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

std::map<HANDLE, pid_t>& Table() {
    static std::map<HANDLE, pid_t> table;
    return table;
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Whether the system knows the process: one that another user runs is there all the same.
// A process that ended and was not yet waited for is still known; it counts as running, which
// only ever keeps a file longer.
bool Runs(pid_t process) {
    return ::kill(process, 0) == 0 || errno != ESRCH;
}

} // namespace

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    (void)desiredAccess;
    (void)inheritHandle;
    HRESULT hr = embedded::EnterOperation("OpenProcess", processId);
    if (FAILED(hr)) {
        SetLastError(embedded::Win32CodeOf(hr));
        return nullptr;
    }
    // Number 0 is the system's idle process, which no caller may open; a number past the
    // native range names no process.
    if (processId == 0 || processId > static_cast<DWORD>(INT_MAX) ||
        !Runs(static_cast<pid_t>(processId))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = embedded::NewHandleValue();
    std::lock_guard guard(TableLock());
    Table()[handle] = static_cast<pid_t>(processId);
    return handle;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    HRESULT hr = embedded::EnterOperation("GetExitCodeProcess");
    if (FAILED(hr)) {
        return Fail(embedded::Win32CodeOf(hr));
    }
    if (exitCode == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    pid_t number = 0;
    {
        std::lock_guard guard(TableLock());
        auto found = Table().find(process);
        if (found == Table().end()) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        number = found->second;
    }
    // The code an ended process gave only its parent learns; any other asker is told 0.
    *exitCode = Runs(number) ? STILL_ACTIVE : 0;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    HRESULT hr = embedded::EnterOperation("CloseHandle");
    if (FAILED(hr)) {
        return Fail(embedded::Win32CodeOf(hr));
    }
    {
        std::lock_guard guard(TableLock());
        if (Table().erase(object) == 1) {
            return TRUE;
        }
    }
    return embedded::CloseFileHandle(object);
}
