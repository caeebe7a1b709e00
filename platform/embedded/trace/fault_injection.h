// Makes a chosen call of a named platform operation fail, so that every failure path of the
// module can be driven from a test. Each embedded operation starts with EnterOperation.
#pragma once

#include "platform/embedded/trace/operation_name.h"
#include "platform/win_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace embedded {

// The n-th call (1 = the next one) of `operation` from now on fails with `result`.
void FailNthCall(OperationName operation, int n, HRESULT result);
// Every call of `operation` from now on fails with `result`.
void FailEveryCall(OperationName operation, HRESULT result);
// Just before the n-th call (1 = the next one) of `operation` from now on does its work,
// `action` runs on the calling thread and the call goes on: another program's move made at the
// worst moment. The action's own platform calls are the test's, not the module's: it should
// reach the disk natively.
void ActBeforeNthCall(OperationName operation, int n, std::function<void()> action);
// Disarms every fault. A fault that never made a call fail is kept for UnreachedFaults: the
// test that armed it did not test what it says.
void ClearFaults();
// The faults disarmed, or armed still, that never made a call fail ("OpenAttach call 2",
// "every CreateFileA call"), in the order they were armed; taking them forgets the disarmed.
std::vector<std::string> TakeUnreachedFaults();

// Records the call and answers the failure chosen for it, else S_OK.
HRESULT EnterOperation(OperationName operation, std::uint64_t flags = 0);

// While one is alive, the platform calls that its thread makes are the inner work of a room of
// this platform inside an operation of its own (the storages and conversions that reading a
// ".msg" file takes): they are neither recorded nor failed, as a caller never sees them.
class InnerCalls {
  public:
    InnerCalls();
    ~InnerCalls();
    InnerCalls(const InnerCalls&) = delete;
    InnerCalls& operator=(const InnerCalls&) = delete;
};

// The system error code that a Win32 call reports for an injected result: the code inside a
// HRESULT_FROM_WIN32 value, else ERROR_ACCESS_DENIED.
DWORD Win32CodeOf(HRESULT result);

// Clears faults (keeping the unreached for TakeUnreachedFaults) and the call log: what a test
// fixture does first.
void ResetPlatformTrace();

} // namespace embedded
