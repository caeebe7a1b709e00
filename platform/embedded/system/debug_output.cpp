// The module's debug output goes to the run's watcher, if any, and nowhere else: no debugger
// listens on the embedded platform.
#include "platform/win32_debug.h"

#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/trace/run_watch.h"

// The call has no failure form; an injected fault is only recorded.
void WINAPI OutputDebugStringA(LPCSTR text) {
    (void)embedded::EnterOperation("OutputDebugStringA");
    if (text == nullptr) {
        return;
    }
    if (embedded::RunWatcher* watcher = embedded::CurrentRunWatcher()) {
        watcher->DebugOutput(text);
    }
}
