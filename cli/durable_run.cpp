#include "cli/durable_run.h"

#include "platform/embedded/files/barriers.h"

#include <cstdio>

namespace cli {

std::vector<std::string> FinishRunDurably() {
    const HRESULT finished = embedded::FinishDurably();
    std::vector<std::string> lines;
    for (const embedded::LateFailure& failure : embedded::TakeLateFailures()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(failure.result));
        lines.push_back("the rewrite of " + failure.nativePath + " did not take its name (" + code +
                        "); the file there was left as it was, with all it held");
    }
    if (FAILED(finished) && lines.empty()) {
        lines.push_back("what the run wrote could not be made durable: a sync of its disk failed");
    }
    return lines;
}

void KeepDurabilityAtBarriers() {
    embedded::SetDurability(embedded::Durability::kAtBarriers);
}

} // namespace cli
