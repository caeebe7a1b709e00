// Fails a test that armed a fault which never made a call fail: such a test passes without
// testing the failure it names (a call it expected that never comes, a count past the last
// call). Every test program links this file, so every test is held to it.
#include "platform/embedded/trace/fault_injection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class UnreachedFaults : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // A test answers only for the faults it armed itself.
        embedded::TakeUnreachedFaults();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        // Faults do not outlive the test that armed them.
        embedded::ClearFaults();
        for (const std::string& fault : embedded::TakeUnreachedFaults()) {
            ADD_FAILURE() << "a fault was armed that no call reached: " << fault;
        }
    }
};

// Installed before main runs; listeners appended later hear the end of a test earlier, so the
// failure is counted before the result is printed.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnreachedFaults);
    return true;
}();

} // namespace
