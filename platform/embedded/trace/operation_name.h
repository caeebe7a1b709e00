// The name of a platform operation, always one of operation_list.h. A name written in the source
// is checked while it compiles, so that a misspelled operation in a fault test is an error
// instead of a fault that never fires; a name that arrives while running (read back from the
// call log) is looked up in the same list with Find.
#pragma once

#include "platform/embedded/trace/operation_list.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace embedded {

namespace operation_list_detail {

inline constexpr std::size_t kCount = sizeof(kOperationList) / sizeof(kOperationList[0]);

constexpr bool SortedAndUnique() {
    for (std::size_t i = 1; i < kCount; ++i) {
        if (!(kOperationList[i - 1] < kOperationList[i])) {
            return false;
        }
    }
    return true;
}
static_assert(SortedAndUnique(), "operation_list.h: keep the names in byte order, each once");

// The place of `name` in the list, else kCount.
constexpr std::size_t PlaceOf(std::string_view name) {
    std::size_t low = 0;
    std::size_t high = kCount;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (kOperationList[middle] < name) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < kCount && kOperationList[low] == name ? low : kCount;
}

// Not constexpr: reaching it while compiling makes the name's check fail, and the compiler's
// message names this function.
void NotAnOperationOfOperationList();

} // namespace operation_list_detail

class OperationName {
  public:
    // From a name known while compiling, such as a literal: not in the list, it does not compile.
    consteval OperationName(const char* name) : place(operation_list_detail::PlaceOf(name)) {
        if (place == operation_list_detail::kCount) {
            operation_list_detail::NotAnOperationOfOperationList();
        }
    }

    // From a name known only while running: the operation, or nothing when it is not listed.
    static constexpr std::optional<OperationName> Find(std::string_view name) {
        const std::size_t found = operation_list_detail::PlaceOf(name);
        if (found == operation_list_detail::kCount) {
            return std::nullopt;
        }
        return OperationName(found);
    }

    // The name's text lives as long as the program.
    constexpr std::string_view View() const { return kOperationList[place]; }
    constexpr const char* CStr() const { return kOperationList[place].data(); }
    explicit operator std::string() const { return std::string(View()); }

    friend constexpr bool operator==(OperationName, OperationName) = default;
    friend std::ostream& operator<<(std::ostream& out, OperationName name) {
        return out << name.View();
    }

  private:
    explicit constexpr OperationName(std::size_t listed) : place(listed) {}

    std::size_t place;
};

} // namespace embedded
