#include "cli/durable_run.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/trace/stop_request.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void OnStopSignal(int signal) {
    if (stopAsked != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopAsked = 1;
    embedded::RequestStop(signal);
}

void StopDurably(int signal) {
    for (const std::string& line : FinishRunDurably()) {
        std::cerr << "filvex: " << line << "\n";
    }
    std::cerr << "filvex: stopped by " << (signal == SIGINT ? "an interrupt" : "a termination")
              << "; what the run saved is on the disk, and a message not yet rewritten keeps "
                 "its attachments\n";
    std::cerr.flush();
    std::_Exit(128 + signal);
}

} // namespace

void KeepDurabilityAtBarriers() {
    embedded::SetDurability(embedded::Durability::kAtBarriers);
    embedded::SetStopHandler(&StopDurably);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No restart: a prompt waiting for the user gives way, and the next call stops the run.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace cli
