/*
 * Checks that OutputDebugStringA text reaches only the RunWatcher registered with SetRunWatcher:
 * text sent before registering is not heard, and a null pointer adds nothing.
 */
#include "platform/embedded/trace/run_watch.h"
#include "platform/win32_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class HeardDebugOutput : public embedded::RunWatcher {
  public:
    void DebugOutput(const std::string& text) override { heard.push_back(text); }
    std::vector<std::string> heard;
};

TEST(DebugOutputTest, TheRunsWatcherHearsItAndNobodyElse) {
    OutputDebugStringA("nobody listens");
    HeardDebugOutput watcher;
    embedded::SetRunWatcher(&watcher);
    OutputDebugStringA("kept a file");
    OutputDebugStringA(nullptr);
    // The watcher is a local, so it is unregistered before it goes out of scope.
    embedded::SetRunWatcher(nullptr);
    EXPECT_EQ(watcher.heard, (std::vector<std::string>{"kept a file"}));
}

} // namespace
