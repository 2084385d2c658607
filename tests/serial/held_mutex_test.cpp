// Lock when another process holds the lock mutex past the 10-second wait, or ended while holding
// it. These tests run alone: they hold the library's own mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/mutex_hold.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

class HeldMutex : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

TEST_F(HeldMutex, LockGivesUpAfterTenSecondsWithoutAMessage) {
    ChildProcess holder("tandrel_helper", {"hold-mutex", kLockMutexName, "30000"});
    ASSERT_EQ(holder.read_line(), "held");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    const auto start = Clock::now();
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9500));
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_FALSE(file_exists(lock));
    holder.kill();
}

TEST_F(HeldMutex, AnAbandonedLockMutexIsObtainedAtOnce) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck"); // keeps the mutex alive
    ChildProcess crashed("tandrel_helper", {"abandon-mutex", kLockMutexName});
    ASSERT_EQ(crashed.read_line(), "held");
    EXPECT_EQ(crashed.wait(), 0);
    const auto start = Clock::now();
    EXPECT_EQ(file.Lock(), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_NE(file.Unlock(), 0);
}

} // namespace
} // namespace tandrel::test
