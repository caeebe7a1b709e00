// libFuzzer target for a rule's option string: any bytes as the text a rule keeps, read into a
// fresh record as the rule action reads it, and the record written back. The written string
// must fit the writer's buffer, which is allocated to the byte so that the address sanitizer
// sees any write past it. Built by scripts/fuzz, not by the normal build.
#include "options/action_option_string.h"
#include "options/registry_root.h"
#include "options/save_options.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The text reaches the action as a C string: it ends at its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    SaveOptions options;
    InitOptions(options, std::make_unique<PerUserRoot>());
    ParseActionOptions(options, text.c_str());
    const auto buffer = std::make_unique<char[]>(kActionOptionsCapacity);
    FormatActionOptions(options, kSaveCommandName, buffer.get());
    if (std::memchr(buffer.get(), '\0', kActionOptionsCapacity) == nullptr) {
        std::abort();
    }
    return 0;
}
