// Other processes of the machine, asked only whether one still runs: a file named after its
// maker's process may be removed once that process is gone.
#pragma once

#include "platform/win_types.h"

#ifndef _WIN32
// The least a handle needs to ask a process's state; any user may take it for any process.
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// The exit code of a process that has not ended.
constexpr DWORD STILL_ACTIVE = 259;

// A handle to the running process numbered `processId` (closed with CloseHandle), or null with
// the last error set: ERROR_INVALID_PARAMETER when no process has that number.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE while the process runs, else the code it ended with.
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
#endif
