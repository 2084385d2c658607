// The holder's heartbeat where marks do not reach every computer: the renewal of the lock file's
// modification time, its one thread, a lock found lost at a renewal, and a child of fork. The
// file system's facts and the interval are swapped, so that a local folder stands for a share
// and no test waits 10 seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "locking/heartbeat.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;
namespace fs = std::filesystem;

constexpr uint32_t kIntervalMs = 100;

// Long past, as the modification time of a file made by nobody live.
void age(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
}

bool aged(const std::string& path) {
    return fs::last_write_time(path) < fs::file_time_type::clock::now() - std::chrono::hours(1);
}

// Waits, up to a bound far beyond the interval (and the window), for what must come about.
template <class Condition> bool comes_about(Condition condition, int seconds = 5) {
    for (int step = 0; step < seconds * 100; ++step) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The modification and access times of path, in seconds since 1970, as the system reads them by
// the name; -1 when it cannot.
struct Times {
    int64_t modified = -1, accessed = -1;
};
Times times_of(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return {};
    const auto seconds = [](const FILETIME& time) {
        const uint64_t steps = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
        return static_cast<int64_t>(steps / 10'000'000) - 11'644'473'600;
    };
    return {seconds(data.ftLastWriteTime), seconds(data.ftLastAccessTime)};
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_atim.tv_sec)};
#endif
}

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir.path());
    }

    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    ScopedOverride<uint32_t (*)()> fast{&Table::heartbeat_interval, [] { return kIntervalMs; }};
};

// A share whose marks stay on one computer, as sshfs keeps them.
struct MarksStayHere {
    ScopedOverride<int (*)(HANDLE, const char*)> facts{&Table::locks_reach_all,
                                                       [](HANDLE, const char*) { return 0; }};
};

// The entries that the heartbeat stamps and reckons with: a modification time set through the
// holder's handle reads back the same through the handle and by the name, the access time with
// it, now, long ago and past 2038 (where a 32-bit time ends), and not a byte changes; the uptime
// goes on across a pause, in milliseconds.
TEST_F(Heartbeat, SetModifiedReadsBackAndTheUptimeGoesOn) {
    const std::string text = "UserName:ann$PC1\n";
    HANDLE file = platform::os().create_lock_file(lock.c_str(), text.data(),
                                                  static_cast<uint32_t>(text.size()));
    ASSERT_NE(file, nullptr);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (const int64_t seconds : {now - 3, int64_t{1'000'000'000}, int64_t{4'102'444'800}}) {
        ASSERT_EQ(platform::os().set_modified(file, seconds), 1) << seconds;
        int64_t read = 0;
        ASSERT_EQ(platform::os().modified_time(file, &read, nullptr), 1) << seconds;
        EXPECT_EQ(read, seconds);
        EXPECT_EQ(times_of(lock).modified, seconds);
        EXPECT_EQ(times_of(lock).accessed, seconds);
    }
    EXPECT_EQ(read_file(lock), text);
    platform::os().close_file(file);

    const uint64_t before = platform::os().uptime_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_GE(platform::os().uptime_ms() - before, 1000u);
}

TEST_F(Heartbeat, RenewsTheLockFileWhileHeldAndEndsWithTheLastLock) {
    MarksStayHere share;
    CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    const std::string text = read_file(lock);
    EXPECT_TRUE(heartbeat::running());
    age(lock);
    EXPECT_TRUE(comes_about([&] { return !aged(lock); })) << "renewed";
    age(lock);
    EXPECT_TRUE(comes_about([&] { return !aged(lock); })) << "renewed again";
    EXPECT_EQ(read_file(lock), text) << "not a byte changed";

    // A second lock shares the one thread; it ends with the last of them.
    const std::string other = dir / "other.dat";
    write_file(other, "other");
    CzuTandrel second(other.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(second.Lock(), 1);
    EXPECT_EQ(holder.Unlock(), 1);
    EXPECT_TRUE(heartbeat::running());
    age(dir / "other.lck");
    EXPECT_TRUE(comes_about([&] { return !aged(dir / "other.lck"); }));
    EXPECT_EQ(second.Unlock(), 1);
    EXPECT_TRUE(comes_about([] { return !heartbeat::running(); })) << "no lock, no thread";
}

// A copy of a holder (by construction or assignment) holds the lock through a handle of its own:
// once the original is gone the copy's handle is renewed still, past the window, and the thread
// ends with the last of them.
TEST_F(Heartbeat, ACopyOutlivingItsOriginalIsRenewed) {
    MarksStayHere share;
    for (const bool assigned : {false, true}) {
        auto original = std::make_unique<CzuTandrel>(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(original->Lock(), 1);
        CzuTandrel other((dir / "other.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        std::unique_ptr<CzuTandrel> copy;
        if (assigned) {
            copy = std::make_unique<CzuTandrel>(other);
            *copy = *original;
        } else {
            copy = std::make_unique<CzuTandrel>(*original);
        }
        original.reset();
        EXPECT_EQ(copy->IsLockedByMe(), 1) << assigned;
        // Longer than the window lets a holder go without a renewal.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(heartbeat::kWindowIntervals * kIntervalMs * 2 + 1000));
        EXPECT_EQ(copy->IsLockedByMe(), 1) << assigned;
        age(lock);
        EXPECT_TRUE(comes_about([&] { return !aged(lock); })) << assigned << ": renewed";
        EXPECT_TRUE(heartbeat::running()) << assigned;
        copy.reset();
        EXPECT_TRUE(comes_about([] { return !heartbeat::running(); })) << assigned;
        std::filesystem::remove(lock);
    }
}

TEST_F(Heartbeat, LocalDisksRenewNothing) {
    CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    EXPECT_FALSE(heartbeat::running());
    age(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kIntervalMs));
    EXPECT_TRUE(aged(lock));
    EXPECT_EQ(holder.Unlock(), 1);
}

// A renewal that finds the name holding another file, or that fails, ends the lock: the holder
// no longer holds it, and its Unlock leaves the file that stands there now.
TEST_F(Heartbeat, ALockFoundLostAtARenewalIsNoLongerHeld) {
    MarksStayHere share;
#if !defined(_WIN32) // a Windows holder refuses the deletion that a replacement needs
    {
        CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(holder.Lock(), 1);
        ASSERT_EQ(holder.IsLockedByMe(), 1);
        const std::string replacement = dir / "replacement";
        write_file(replacement, "UserName:bob$PC2\n");
        fs::rename(replacement, lock);
        EXPECT_TRUE(comes_about([&] { return holder.IsLockedByMe() == 0; }));
        EXPECT_EQ(holder.Unlock(), 0);
        EXPECT_EQ(read_file(lock), "UserName:bob$PC2\n");
        fs::remove(lock);
    }
#endif
    ScopedOverride<int (*)(HANDLE, int64_t)> failing(&Table::set_modified,
                                                     [](HANDLE, int64_t) { return 0; });
    CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    EXPECT_TRUE(comes_about([&] { return holder.IsLockedByMe() == 0; }));
    EXPECT_EQ(holder.Unlock(), 1) << "the file is still its own, and goes";
    EXPECT_FALSE(file_exists(lock));
}

TEST_F(Heartbeat, AForkedChildRenewsNothingAndTheParentGoesOn) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no fork";
#else
    MarksStayHere share;
    CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has no thread of its parent's and renews none of its locks; its copy of the
        // object holds nothing.
        const bool quiet = !heartbeat::running() && holder.IsLockedByMe() == 0;
        _exit(quiet ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(heartbeat::running());
    age(lock);
    EXPECT_TRUE(comes_about([&] { return !aged(lock); })) << "the parent's renewals go on";
    EXPECT_EQ(holder.IsLockedByMe(), 1);
    EXPECT_EQ(holder.Unlock(), 1);
#endif
}

// A reader where the mark cannot decide, and one on the file server's own disk, where the marks
// of everyone else show but this holder's stays on its own computer: live while the holder
// renews, also long past the window, and left behind once it was killed and the window passed;
// the reader's own clock, years off, changes nothing, and the file that asked the server's time
// is gone again.
TEST_F(Heartbeat, AReaderJudgesTheHeartbeatByTheServersClock) {
#if defined(_WIN32)
    GTEST_SKIP() << "the holder is a forked child";
#else
    const auto disk = platform::os().locks_reach_all;
    MarksStayHere share;
    ScopedOverride<platform::Mark (*)(HANDLE)> unseen(&Table::probe_mark,
                                                      [](HANDLE) { return platform::Mark::kFree; });
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        const char said = file.Lock() == 1 ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char said = 0;
    const bool locked = read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
    FixedClock clock; // the readers' clock: 2023
    const auto on_server = [&] {
        ScopedOverride<int (*)(HANDLE, const char*)> shown{&Table::locks_reach_all, disk};
        return TRGetLockState(lock.c_str());
    };
    if (locked) {
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
        EXPECT_EQ(on_server(), LS_LIVE) << "at once, before any renewal";
        // Past the window: six intervals, and the seconds of the sign that the Lock stamps.
        std::this_thread::sleep_for(std::chrono::milliseconds(6 * kIntervalMs + 6000));
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE) << "renewed meanwhile";
        EXPECT_EQ(on_server(), LS_LIVE) << "renewed meanwhile";
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(comes_about([&] { return TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND; }, 12));
    EXPECT_EQ(on_server(), LS_LEFT_BEHIND);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_TRUE(entry.path().filename() == "proj.dat" || entry.path().filename() == "proj.lck")
            << entry.path();
    }
    EXPECT_EQ(entries, 2);
#endif
}

} // namespace
} // namespace tandrel::test
