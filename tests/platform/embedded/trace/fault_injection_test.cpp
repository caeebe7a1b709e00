/*
 * Checks the fault-injection and call-log layer. EnterOperation counts each call per operation
 * name and logs it with its flags while the log is on. It answers S_OK unless a fault armed by
 * FailNthCall or FailEveryCall matches. TakeUnreachedFaults reports faults that never fired, and
 * ResetPlatformTrace in the fixture clears everything between tests.
 */
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class FaultInjectionTest : public ::testing::Test {
  protected:
    void SetUp() override { embedded::ResetPlatformTrace(); }
    void TearDown() override { embedded::ResetPlatformTrace(); }
};

TEST_F(FaultInjectionTest, OnlyTheChosenCallFails) {
    // Counting is per name: the SaveChanges call in between does not advance the OpenAttach count.
    // So the second OpenAttach call fails and the third succeeds.
    embedded::FailNthCall("OpenAttach", 2, E_ACCESSDENIED);
    EXPECT_EQ(embedded::EnterOperation("OpenAttach"), S_OK);
    EXPECT_EQ(embedded::EnterOperation("SaveChanges"), S_OK);
    EXPECT_EQ(embedded::EnterOperation("OpenAttach"), E_ACCESSDENIED);
    EXPECT_EQ(embedded::EnterOperation("OpenAttach"), S_OK);
}

TEST_F(FaultInjectionTest, EveryCallFailsUntilCleared) {
    embedded::FailEveryCall("CreateDirectoryA", E_FAIL);
    EXPECT_EQ(embedded::EnterOperation("CreateDirectoryA"), E_FAIL);
    EXPECT_EQ(embedded::EnterOperation("CreateDirectoryA"), E_FAIL);
    embedded::ClearFaults();
    EXPECT_EQ(embedded::EnterOperation("CreateDirectoryA"), S_OK);
}

TEST_F(FaultInjectionTest, LogKeepsOrderAndFlags) {
    embedded::EnterOperation("OpenEntry", 0x18);
    embedded::EnterOperation("SaveChanges", 2);
    embedded::EnterOperation("OpenEntry", 0x8);
    const auto opens = embedded::CallsOf("OpenEntry");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].flags, 0x18u);
    EXPECT_EQ(opens[1].flags, 0x8u);
    // CallsOf picks out one name's calls in order; CallLog holds all three.
    EXPECT_EQ(embedded::CallLog().size(), 3u);
}

TEST_F(FaultInjectionTest, LogTurnedOffRecordsNothingButFaultsStillApply) {
    embedded::SetCallLogEnabled(false);
    embedded::FailNthCall("OpenEntry", 1, E_FAIL);
    EXPECT_EQ(embedded::EnterOperation("OpenEntry"), E_FAIL);
    embedded::SetCallLogEnabled(true);
    EXPECT_TRUE(embedded::CallLog().empty());
}

TEST_F(FaultInjectionTest, AFaultThatNeverFiredIsReportedUnreached) {
    embedded::FailNthCall("OpenAttach", 3, E_FAIL);
    embedded::FailEveryCall("CreateDirectoryA", E_FAIL);
    embedded::FailEveryCall("SaveChanges", E_FAIL);
    embedded::EnterOperation("OpenAttach");
    embedded::EnterOperation("OpenAttach");
    // OpenAttach was reached two times of three and CreateDirectoryA never. SaveChanges fired, so
    // it is not listed.
    embedded::EnterOperation("SaveChanges");
    // Armed still, and not yet fired.
    EXPECT_EQ(embedded::TakeUnreachedFaults(),
              (std::vector<std::string>{"OpenAttach call 3", "every CreateDirectoryA call"}));
    EXPECT_EQ(embedded::EnterOperation("OpenAttach"), E_FAIL);
    // The third OpenAttach fired, so after clearing only the unfired CreateDirectoryA stays in the
    // report, and the first take empties it.
    embedded::ClearFaults();
    // Disarmed: kept until taken once.
    EXPECT_EQ(embedded::TakeUnreachedFaults(),
              (std::vector<std::string>{"every CreateDirectoryA call"}));
    EXPECT_TRUE(embedded::TakeUnreachedFaults().empty());
}

TEST_F(FaultInjectionTest, ANameKnownOnlyWhileRunningIsLookedUpInTheList) {
    // Find works at compile time for a literal and at run time for a string. It matches only an
    // exact, non-empty name from the list.
    static_assert(embedded::OperationName::Find("CreateFileA") ==
                  embedded::OperationName("CreateFileA"));
    static_assert(!embedded::OperationName::Find("CreatFileA"));
    const std::string logged = "OpenEntry";
    const std::optional<embedded::OperationName> found = embedded::OperationName::Find(logged);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->View(), "OpenEntry");
    EXPECT_EQ(std::string(found->CStr()), "OpenEntry");
    EXPECT_FALSE(embedded::OperationName::Find("openentry"));
    EXPECT_FALSE(embedded::OperationName::Find(""));
}

TEST_F(FaultInjectionTest, Win32CodeComesFromTheResult) {
    EXPECT_EQ(embedded::Win32CodeOf(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)),
              ERROR_PATH_NOT_FOUND);
    // An HRESULT not made from a Win32 code maps to ERROR_ACCESS_DENIED.
    EXPECT_EQ(embedded::Win32CodeOf(E_FAIL), ERROR_ACCESS_DENIED);
}

} // namespace
