// The failures told in words are those of the disk and of rights, whichever layer reported them;
// any other is told by its code, so that no failure goes without a reason.
#include "module/failure_reason.h"

#include "module/module_instance.h"
#include "module/user_messages.h"
#include "platform/ole_storage.h"
#include "resources/resource_ids.h"

namespace {

constexpr DWORD kReasonCapacity = 256;

UINT ReasonId(HRESULT failure) {
    if (failure == STG_E_MEDIUMFULL || failure == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
        return resource_ids::kReasonDiskFull;
    }
    // The storage layer reports a full disk as a failed write.
    if (failure == STG_E_WRITEFAULT) {
        return resource_ids::kReasonWriteFault;
    }
    if (failure == E_ACCESSDENIED || failure == STG_E_ACCESSDENIED) {
        return resource_ids::kReasonAccessDenied;
    }
    return resource_ids::kReasonFailureCode;
}

} // namespace

std::string FailureReason(HRESULT failure) {
    char reason[kReasonCapacity] = "";
    FormatResourceString(ModuleInstance(), ReasonId(failure), reason, kReasonCapacity,
                         static_cast<DWORD>(failure));
    return reason;
}
