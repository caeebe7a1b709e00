// Clang 14 leaves some calls of a consteval constructor to run time (a default member
// initializer, an assignment from a literal), so the operation list's check of a name runs as
// ordinary code and links against the function it never reaches for a listed name. The fuzzing
// build gives it a body; a name not in the list still fails every other build as it compiles.
#include "platform/embedded/trace/operation_name.h"

#include <cstdlib>

namespace embedded::operation_list_detail {

void NotAnOperationOfOperationList() {
    std::abort();
}

} // namespace embedded::operation_list_detail
