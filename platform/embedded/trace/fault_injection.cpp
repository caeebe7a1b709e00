#include "platform/embedded/trace/fault_injection.h"

#include "platform/embedded/trace/call_log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace embedded {
namespace {

struct Fault {
    int callsLeft; // counts down; fails when it reaches 1; 0 means every call
    HRESULT result;
};

std::mutex& FaultLock() {
    static std::mutex lock;
    return lock;
}

// Keyed by the listed name's text, which lives as long as the program.
std::multimap<std::string_view, Fault>& Faults() {
    static std::multimap<std::string_view, Fault> faults;
    return faults;
}

// How many faults are set: most runs set none, and then an operation needs neither the lock
// nor a look-up by name.
std::atomic<std::size_t> faultCount{0};

thread_local int innerDepth = 0;

} // namespace

InnerCalls::InnerCalls() {
    ++innerDepth;
}

InnerCalls::~InnerCalls() {
    --innerDepth;
}

void FailNthCall(OperationName operation, int n, HRESULT result) {
    std::lock_guard guard(FaultLock());
    Faults().insert({operation.View(), Fault{n < 1 ? 1 : n, result}});
    faultCount = Faults().size();
}

void FailEveryCall(OperationName operation, HRESULT result) {
    std::lock_guard guard(FaultLock());
    Faults().insert({operation.View(), Fault{0, result}});
    faultCount = Faults().size();
}

void ClearFaults() {
    std::lock_guard guard(FaultLock());
    Faults().clear();
    faultCount = 0;
}

HRESULT EnterOperation(OperationName operation, std::uint64_t flags) {
    if (innerDepth > 0) {
        return S_OK;
    }
    RecordCall(operation, flags);
    if (faultCount.load(std::memory_order_acquire) == 0) {
        return S_OK;
    }
    std::lock_guard guard(FaultLock());
    HRESULT answer = S_OK;
    auto [first, last] = Faults().equal_range(operation.View());
    for (auto it = first; it != last;) {
        Fault& fault = it->second;
        if (fault.callsLeft == 0) {
            answer = fault.result;
            ++it;
        } else if (fault.callsLeft == 1) {
            answer = fault.result;
            it = Faults().erase(it);
            faultCount = Faults().size();
        } else {
            --fault.callsLeft;
            ++it;
        }
    }
    return answer;
}

DWORD Win32CodeOf(HRESULT result) {
    const auto bits = static_cast<std::uint32_t>(result);
    if ((bits & 0xFFFF0000u) == 0x80070000u) {
        return bits & 0xFFFFu;
    }
    return ERROR_ACCESS_DENIED;
}

void ResetPlatformTrace() {
    ClearFaults();
    ClearCallLog();
}

} // namespace embedded
