// Text the module says to whoever watches the process, without a window: a debugger on the
// platform, the command-line client's run output on the embedded platform. What the module
// decided on its own about one file of a run (an attachment kept in its message, and why) is
// said here, since no box may stop a run for it.
#pragma once

#include "platform/win_types.h"

#ifndef _WIN32
void WINAPI OutputDebugStringA(LPCSTR text);
#endif
