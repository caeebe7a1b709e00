// The call log of this platform's trace. A build for Windows takes no_faults.cpp instead
// (no fault, no record), and there this file holds nothing, so that the trace room builds
// whole on both.
#ifndef _WIN32
#include "platform/embedded/trace/call_log.h"

#include <atomic>
#include <mutex>

namespace embedded {
namespace {

std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CallRecord>& Log() {
    static std::vector<CallRecord> log;
    return log;
}

// Read without the lock on every call: a client that turned the log off pays nothing for it.
std::atomic<bool>& Enabled() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

} // namespace

void RecordCall(OperationName operation, std::uint64_t flags) {
    if (!Enabled().load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard guard(LogLock());
    if (Enabled() && Log().size() < kCallLogCapacity) {
        Log().push_back({std::string(operation.View()), flags});
    }
}

void SetCallLogEnabled(bool enabled) {
    std::lock_guard guard(LogLock());
    Enabled() = enabled;
}

std::vector<CallRecord> CallLog() {
    std::lock_guard guard(LogLock());
    return Log();
}

std::vector<CallRecord> CallsOf(OperationName operation) {
    std::lock_guard guard(LogLock());
    std::vector<CallRecord> found;
    for (const CallRecord& record : Log()) {
        if (record.operation == operation.View()) {
            found.push_back(record);
        }
    }
    return found;
}

void ClearCallLog() {
    std::lock_guard guard(LogLock());
    Log().clear();
}

} // namespace embedded
#endif
