// Named mutexes across processes: held elsewhere, abandoned by a process that ended, unopened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/mutex_hold.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"

namespace tandrel::test {
namespace {

using platform::os;
using platform::WaitResult;

// A name of this test process's own, so that parallel tests do not meet.
std::string unique_name(const char* what) {
    return std::string("Tandrel Test ") + what + " " +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(NamedMutex, HeldByAnotherProcessTimesOut) {
    const std::string name = unique_name("held");
    ChildProcess helper("tandrel_helper", {"hold-mutex", name, "3000"});
    ASSERT_EQ(helper.read_line(), "held");
    HANDLE mutex = os().open_mutex(name.c_str());
    ASSERT_NE(mutex, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os().wait_mutex(mutex, 300), WaitResult::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(helper.read_line(), "released");
    EXPECT_EQ(os().wait_mutex(mutex, 5000), WaitResult::kObtained);
    EXPECT_TRUE(os().release_mutex(mutex));
    os().close_mutex(mutex);
    EXPECT_EQ(helper.wait(), 0);
}

TEST(NamedMutex, AbandonedByAnEndedProcessIsObtainedAtOnce) {
    // Our handle keeps the mutex alive on Windows after the helper's handle is gone.
    const std::string name = unique_name("abandoned");
    HANDLE mutex = os().open_mutex(name.c_str());
    ChildProcess helper("tandrel_helper", {"abandon-mutex", name});
    ASSERT_EQ(helper.read_line(), "held");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(os().wait_mutex(mutex, 0), WaitResult::kAbandoned);
    EXPECT_TRUE(os().release_mutex(mutex));
    EXPECT_EQ(os().wait_mutex(mutex, 0), WaitResult::kObtained) << "consistent again";
    EXPECT_TRUE(os().release_mutex(mutex));
    os().close_mutex(mutex);
}

TEST(NamedMutex, RecursiveOwnershipAndDuplicates) {
    const std::string name = unique_name("recursive");
    HANDLE mutex = os().open_mutex(name.c_str());
    HANDLE twin = os().duplicate_mutex(mutex);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(os().wait_mutex(mutex, 0), WaitResult::kObtained);
    EXPECT_EQ(os().wait_mutex(twin, 0), WaitResult::kObtained) << "the owner may wait again";
    EXPECT_TRUE(os().release_mutex(twin));
    EXPECT_TRUE(os().release_mutex(mutex));
    EXPECT_FALSE(os().release_mutex(mutex)) << "no longer owned";
    os().close_mutex(twin);
    os().close_mutex(mutex);
}

TEST(NamedMutex, AHoldFailsOnAMutexThatDidNotOpen) {
    EXPECT_EQ(os().wait_mutex(nullptr, 10), WaitResult::kFailed);
    MutexHold hold(nullptr);
    EXPECT_FALSE(hold.held());
}

TEST(NamedMutex, AHoldReleasesAtTheEndOfItsScope) {
    const std::string name = unique_name("scoped");
    HANDLE mutex = os().open_mutex(name.c_str());
    {
        MutexHold hold(mutex);
        EXPECT_TRUE(hold.held());
    }
    EXPECT_FALSE(os().release_mutex(mutex)) << "already released";
    ChildProcess helper("tandrel_helper", {"hold-mutex", name, "0"});
    EXPECT_EQ(helper.read_line(), "held");
    EXPECT_EQ(helper.wait(), 0);
    os().close_mutex(mutex);
}

} // namespace
} // namespace tandrel::test
