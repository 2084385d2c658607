// The library's whole wait for a mutex that another process holds: Lock gives up after its ten
// seconds, no sooner. The one test that waits them, under the label `slow`; the others cut the
// wait short (tests/core/held_mutex_test.cpp).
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

TEST(MutexTimeOut, LockGivesUpAfterTenSeconds) {
    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    write_file(dir / "proj.dat", "data");
    ChildProcess holder("tandrel_helper", {"hold-mutex", kLockMutexName, "30000", dir / "proj.lck"});
    ASSERT_EQ(holder.read_line(), "held");
    CzuTandrel file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(messages.shown()[0].text.find("was not obtained within 10 seconds"),
              std::string::npos);
    EXPECT_FALSE(file_exists(dir / "proj.lck"));
    holder.kill();
}

} // namespace
} // namespace tandrel::test
