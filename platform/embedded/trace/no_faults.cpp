// The trace of a build for Windows, where the rooms of this platform that model messages run
// over the system's own calls: the same hooks, with no fault ever injected and no call recorded.
// On this platform fault_injection.cpp is the trace, and this file holds nothing.
#ifdef _WIN32
#include "platform/embedded/trace/fault_injection.h"

namespace embedded {

void FailNthCall(OperationName, int, HRESULT) {}

void FailEveryCall(OperationName, HRESULT) {}

void ActBeforeNthCall(OperationName, int, std::function<void()>) {}

void ClearFaults() {}

std::vector<std::string> TakeUnreachedFaults() {
    return {};
}

HRESULT EnterOperation(OperationName, std::uint64_t) {
    return S_OK;
}

InnerCalls::InnerCalls() = default;

InnerCalls::~InnerCalls() = default;

DWORD Win32CodeOf(HRESULT result) {
    const auto bits = static_cast<std::uint32_t>(result);
    return (bits & 0xFFFF0000u) == 0x80070000u ? bits & 0xFFFFu : ERROR_ACCESS_DENIED;
}

void ResetPlatformTrace() {}

} // namespace embedded
#endif
