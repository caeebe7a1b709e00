// Critical sections and the calling process's and thread's identity.
#include "platform/win32_threads.h"

#include "platform/embedded/trace/call_log.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// None of these calls reports a failure to its caller, so they are recorded but never made to
// fail.
std::recursive_mutex* LockOf(LPCRITICAL_SECTION section) {
    return section == nullptr ? nullptr
                              : static_cast<std::recursive_mutex*>(section->LockSemaphore);
}

} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    embedded::RecordCall("InitializeCriticalSection", 0);
    if (section == nullptr) {
        return;
    }
    *section = CRITICAL_SECTION{};
    section->LockSemaphore = new std::recursive_mutex;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    embedded::RecordCall("EnterCriticalSection", 0);
    if (std::recursive_mutex* lock = LockOf(section); lock != nullptr) {
        lock->lock();
        ++section->RecursionCount;
        section->OwningThread =
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    }
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    embedded::RecordCall("LeaveCriticalSection", 0);
    if (std::recursive_mutex* lock = LockOf(section); lock != nullptr) {
        if (--section->RecursionCount == 0) {
            section->OwningThread = nullptr;
        }
        lock->unlock();
    }
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    embedded::RecordCall("DeleteCriticalSection", 0);
    if (section == nullptr) {
        return;
    }
    delete LockOf(section);
    *section = CRITICAL_SECTION{};
}

DWORD WINAPI GetCurrentThreadId() {
    // Numbered in the order threads first ask; never 0, which no thread has on the platform.
    static std::atomic<DWORD> lastId{0};
    thread_local const DWORD id = ++lastId;
    return id;
}

namespace {

std::atomic<DWORD> knownProcessId{0};

void ForgetProcessId() {
    knownProcessId.store(0, std::memory_order_relaxed);
}

} // namespace

DWORD WINAPI GetCurrentProcessId() {
    // The system's own number: what a temporary file's name tells of its maker. Every partial
    // file asks for it, so it is asked of the system once per process; a forked child, whose
    // number differs, asks again.
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, ForgetProcessId); });
    DWORD id = knownProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<DWORD>(::getpid());
        knownProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}
