// Lock, Commit and CreateCopy when another process holds the lock or copy mutex for longer than
// the library waits, or ended while holding it. The mutexes are the test run's own
// (run_objects.h), and the library's waits are cut short (ShortMutexWaits): each test checks that
// the library asked for its whole wait. tests/slow/ has the one that waits it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/mutex_hold.h"
#include "platform/platform.h"
#include "tandrel/failure.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Lets a child process take the lock or copy mutex and checks what Lock, Commit and CreateCopy do
// meanwhile, and that they work again afterwards. The fixture supplies a guarded file in a
// temporary folder and records the messages shown. A test reads the child's "held" line before it
// calls the library, which fixes the order of the two processes. ShortMutexWaits covers just the
// call that has to time out, so the other calls run with the normal waits.
class HeldMutex : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    // Built from dir, so dir has to stay declared above: members are initialised in the order of
    // their declaration.
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

TEST_F(HeldMutex, LockGivesUpAfterTheWholeWaitAndSaysWhy) {
    ChildProcess holder("tandrel_helper", {"hold-mutex", kLockMutexName, "30000", lock});
    ASSERT_EQ(holder.read_line(), "held");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    {
        const ShortMutexWaits waits;
        EXPECT_EQ(file.Lock(), 0);
        EXPECT_EQ(waits.longest_asked(), kMutexTimeoutMs);
    }
    // The name under which the platform keeps the mutex. The message text and the failure's path
    // must both carry it.
    char place[256];
    platform::os().mutex_place(kLockMutexName, place, sizeof place);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Error");
    EXPECT_EQ(messages.shown()[0].text, std::string("The lock mutex ") + place +
                                            " was not obtained within 10 seconds: another "
                                            "process or thread of this user holds it.");
    TRFailure failure = {};
    ASSERT_NE(TRGetLastError(&failure), 0);
    EXPECT_EQ(failure.cause, TR_CAUSE_LOCK_MUTEX_TIMED_OUT);
    EXPECT_STREQ(failure.path, place);
    // The lock file must not appear without the mutex, or a failed Lock would leave the file
    // looking locked.
    EXPECT_FALSE(file_exists(lock));
    // The same object is used again to show that a Lock that timed out leaves nothing behind to
    // block the next one.
    holder.kill();
    EXPECT_EQ(file.Lock(), 1) << "once the holder is gone";
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(HeldMutex, AnAbandonedLockMutexIsObtainedAtOnce) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck"); // keeps the mutex alive
    ChildProcess crashed("tandrel_helper", {"abandon-mutex", kLockMutexName, lock});
    ASSERT_EQ(crashed.read_line(), "held");
    // The child must have ended before Lock is called; until then its mutex is held, not
    // abandoned.
    EXPECT_EQ(crashed.wait(), 0);
    const auto start = Clock::now();
    EXPECT_EQ(file.Lock(), 1);
    // Half of the library's 10 seconds: a Lock that succeeded only after sitting out its wait
    // would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(HeldMutex, DelCopyEntryLeavesTheEntryWhileTheLockMutexIsHeldElsewhere) {
    use_copy_folder(dir.path());
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    ASSERT_EQ(file.CreateCopy((dir / "x.bak").c_str()), 1);
    // Taken after CreateCopy has added its entry and before the child holds the mutex, so any
    // change that the failed Commit made would show.
    const std::string written = read_file(lock);
    ChildProcess holder("tandrel_helper", {"hold-mutex", kLockMutexName, "30000", lock});
    ASSERT_EQ(holder.read_line(), "held");
    {
        const ShortMutexWaits waits;
        EXPECT_EQ(file.Commit(), 0);
        EXPECT_EQ(waits.longest_asked(), kMutexTimeoutMs);
    }
    EXPECT_EQ(read_file(lock), written) << "the entry stays";
    EXPECT_TRUE(file_exists(dir / "x.bak")) << "...and so does the copy it names";
    holder.kill();
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(HeldMutex, ATemporaryCopyGivesUpWhileTheCopyMutexIsHeldElsewhere) {
    use_copy_folder(dir.path());
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ChildProcess holder("tandrel_helper", {"hold-mutex", kCopyMutexName, "30000"});
    ASSERT_EQ(holder.read_line(), "held");
    {
        const ShortMutexWaits waits;
        // A null target asks for a temporary copy, the kind that needs the copy mutex.
        EXPECT_EQ(file.CreateCopy(nullptr), 0);
        EXPECT_EQ(waits.longest_asked(), kMutexTimeoutMs);
    }
    EXPECT_EQ(TRGetLastError(nullptr), TR_CAUSE_COPY_MUTEX_TIMED_OUT);
    char place[256];
    platform::os().mutex_place(kCopyMutexName, place, sizeof place);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, std::string("The copy mutex ") + place +
                                            " was not obtained within 10 seconds: another "
                                            "process or thread of this user holds it.");
    holder.kill();
    EXPECT_EQ(file.CreateCopy((dir / "x.bak").c_str()), 1) << "explicit copies take no mutex";
}

TEST_F(HeldMutex, AFailedArchiveOpenReleasesTheCopyMutex) {
    use_copy_folder(dir.path());
    // Plain text under the archive's name makes the open fail, so CreateCopy has to leave by its
    // error path.
    write_file(dir / "proj.qrx", "not an archive");
    CzuTandrel file((dir / "proj.qrx").c_str(), FILE_TYPE_ARCHIVE, "lck");
    EXPECT_EQ(file.CreateCopy(nullptr), 0);
    // The check needs another process: a Windows mutex can be taken again by the thread that owns
    // it, so this thread would not notice a missing release.
    ChildProcess other("tandrel_helper", {"hold-mutex", kCopyMutexName, "0"});
    const auto start = Clock::now();
    EXPECT_EQ(other.read_line(), "held");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(other.wait(), 0);
}

} // namespace
} // namespace tandrel::test
