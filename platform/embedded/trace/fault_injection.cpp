// The fault injection of this platform's trace. A build for Windows takes no_faults.cpp instead
// (no fault, no record), and there this file holds nothing, so that the trace room builds
// whole on both.
#ifndef _WIN32
#include "platform/embedded/trace/fault_injection.h"

#include "platform/embedded/trace/stop_request.h"

#include "platform/embedded/trace/call_log.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace embedded {
namespace {

struct Fault {
    int callsLeft; // counts down; fails when it reaches 1; 0 means every call
    HRESULT result;
    std::string description;
    std::size_t armedOrder;
    bool fired = false;
    // Runs instead of a failure when set.
    std::function<void()> action;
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

// Disarmed without ever making a call fail, not yet taken.
std::vector<std::string>& Unreached() {
    static std::vector<std::string> unreached;
    return unreached;
}

// How many faults are set: most runs set none, and then an operation needs neither the lock
// nor a look-up by name.
std::atomic<std::size_t> faultCount{0};

std::size_t armedSoFar = 0;

// Arms a fault on the operation's `callsLeft`-th call from now (0: on every call), failing it
// with `result`, or running `action` before it when one is given.
void Arm(OperationName operation, int callsLeft, HRESULT result, std::function<void()> action) {
    const std::string name(operation.View());
    std::string description =
        callsLeft == 0 ? "every " + name + " call" : name + " call " + std::to_string(callsLeft);
    if (action) {
        description = "action before " + description;
    }
    std::lock_guard guard(FaultLock());
    Faults().insert({operation.View(), Fault{callsLeft, result, std::move(description),
                                             armedSoFar++, false, std::move(action)}});
    faultCount = Faults().size();
}

// The armed faults that have not fired yet, in the order they were armed. The lock is held.
std::vector<std::string> ArmedUnreached() {
    std::vector<const Fault*> waiting;
    for (const auto& [name, fault] : Faults()) {
        if (!fault.fired) {
            waiting.push_back(&fault);
        }
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const Fault* a, const Fault* b) { return a->armedOrder < b->armedOrder; });
    std::vector<std::string> descriptions;
    for (const Fault* fault : waiting) {
        descriptions.push_back(fault->description);
    }
    return descriptions;
}

thread_local int innerDepth = 0;

} // namespace

InnerCalls::InnerCalls() {
    ++innerDepth;
}

InnerCalls::~InnerCalls() {
    --innerDepth;
}

void FailNthCall(OperationName operation, int n, HRESULT result) {
    Arm(operation, std::max(n, 1), result, {});
}

void ActBeforeNthCall(OperationName operation, int n, std::function<void()> action) {
    Arm(operation, std::max(n, 1), S_OK, std::move(action));
}

void FailEveryCall(OperationName operation, HRESULT result) {
    Arm(operation, 0, result, {});
}

void ClearFaults() {
    std::lock_guard guard(FaultLock());
    for (std::string& description : ArmedUnreached()) {
        Unreached().push_back(std::move(description));
    }
    Faults().clear();
    faultCount = 0;
}

std::vector<std::string> TakeUnreachedFaults() {
    std::lock_guard guard(FaultLock());
    std::vector<std::string> unreached = std::move(Unreached());
    Unreached().clear();
    for (std::string& description : ArmedUnreached()) {
        unreached.push_back(std::move(description));
    }
    return unreached;
}

HRESULT EnterOperation(OperationName operation, std::uint64_t flags) {
    if (innerDepth > 0) {
        return S_OK;
    }
    RunStopHandlerIfAsked();
    RecordCall(operation, flags);
    if (faultCount.load(std::memory_order_acquire) == 0) {
        return S_OK;
    }
    HRESULT answer = S_OK;
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard guard(FaultLock());
        auto [first, last] = Faults().equal_range(operation.View());
        for (auto it = first; it != last;) {
            Fault& fault = it->second;
            if (fault.callsLeft == 0) {
                answer = fault.result;
                fault.fired = true;
                ++it;
            } else if (fault.callsLeft == 1) {
                if (fault.action) {
                    actions.push_back(std::move(fault.action));
                } else {
                    answer = fault.result;
                }
                it = Faults().erase(it);
                faultCount = Faults().size();
            } else {
                --fault.callsLeft;
                ++it;
            }
        }
    }
    // Outside the lock: an action may well make platform calls of its own.
    for (const std::function<void()>& action : actions) {
        action();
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
#endif
