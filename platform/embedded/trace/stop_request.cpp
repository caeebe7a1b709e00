#include "platform/embedded/trace/stop_request.h"

#include <atomic>
#include <csignal>

namespace embedded {
namespace {

std::atomic<StopHandler> handler{nullptr};
volatile std::sig_atomic_t asked = 0;
std::atomic<bool> running{false};

} // namespace

void SetStopHandler(StopHandler chosen) {
    handler.store(chosen);
}

void RequestStop(int signal) {
    asked = signal;
}

void RunStopHandlerIfAsked() {
    const int signal = asked;
    if (signal == 0 || running.exchange(true)) {
        return;
    }
    asked = 0;
    if (StopHandler run = handler.load()) {
        run(signal);
    }
    running.store(false);
}

} // namespace embedded
