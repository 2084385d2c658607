// Locks taken at once by threads of one process: two of one file exclude each other, a Lock never
// waits while another file's lock is being made (on POSIX, where each lock file has its own
// mutex), a fork in the middle of that leaves the child able to lock, and an object made after
// the settings store changed sees the change.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/mutex_hold.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::defaults;
using platform::os;
using platform::ScopedOverride;
using platform::Table;

// Counted, not recorded: several threads report at once.
std::atomic<int> g_messages{0};

void count_message(const char*, const char*) {
    ++g_messages;
}

// A creation of a lock file that stops inside, while its Lock holds the lock file's mutex, until
// the test lets it go; every other creation goes on as usual. One at a time.
struct HeldCreation {
    std::mutex m;
    std::condition_variable changed;
    std::string path; // whose creation stops
    bool inside = false;
    bool released = false;
    bool unlock = false; // the holder's thread may unlock
};
HeldCreation g_held;

HANDLE create_held(const char* path, const void* text, uint32_t size) {
    {
        std::unique_lock<std::mutex> lock(g_held.m);
        if (g_held.path == path) {
            g_held.inside = true;
            g_held.changed.notify_all();
            g_held.changed.wait(lock, [] { return g_held.released; });
        }
    }
    return defaults().create_lock_file(path, text, size);
}

class ConcurrentLocks : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages = 0;
        g_held.path.clear();
        g_held.inside = g_held.released = g_held.unlock = false;
    }

    // A guarded file of that base name, made; its lock path from the object.
    std::string guarded(const std::string& base) {
        const std::string path = dir / (base + ".dat");
        write_file(path, "data");
        return path;
    }

    // Holds the creation of the lock file of path inside Lock, on a thread of its own, until
    // release(); gives once the creation has begun. The thread keeps what it locked until
    // finish().
    void hold_creation_of(const std::string& path) {
        CzuTandrel probe(path.c_str(), FILE_TYPE_SINGLE, "lck");
        char lock[512];
        probe.GetLockFilePath(lock);
        {
            const std::lock_guard<std::mutex> hold(g_held.m);
            g_held.path = lock;
        }
        holder = std::thread([this, path] {
            CzuTandrel file(path.c_str(), FILE_TYPE_SINGLE, "lck");
            held_locked = file.Lock();
            std::unique_lock<std::mutex> until(g_held.m);
            g_held.changed.wait(until, [] { return g_held.unlock; });
            if (held_locked) held_unlocked = file.Unlock();
        });
        std::unique_lock<std::mutex> lock_held(g_held.m);
        g_held.changed.wait(lock_held, [] { return g_held.inside; });
    }

    void release() {
        {
            const std::lock_guard<std::mutex> hold(g_held.m);
            g_held.released = true;
        }
        g_held.changed.notify_all();
    }

    // Lets the holder's thread unlock and end.
    void finish() {
        release();
        {
            const std::lock_guard<std::mutex> hold(g_held.m);
            g_held.unlock = true;
        }
        g_held.changed.notify_all();
        if (holder.joinable()) holder.join();
    }

    void TearDown() override { finish(); }

    TempDir dir;
    FakeIdentity identity;
    const ScopedOverride<decltype(Table::message_box)> messages{&Table::message_box, count_message};
    const ScopedOverride<decltype(Table::create_lock_file)> creations{&Table::create_lock_file,
                                                                      create_held};
    std::thread holder;
    int held_locked = -1, held_unlocked = -1;
};

// Two threads lock one file at the same moment, neither unlocking until both are done: exactly
// one holds it, and the other is told who does.
TEST_F(ConcurrentLocks, TwoThreadsOfOneFileExcludeEachOtherAndOneWins) {
    const std::string path = guarded("proj");
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        CzuTandrel one(path.c_str(), FILE_TYPE_SINGLE, "lck");
        CzuTandrel two(path.c_str(), FILE_TYPE_SINGLE, "lck");
        std::atomic<int> ready{0};
        int got[2] = {-1, -1}, cause[2] = {0, 0};
        const auto race = [&](CzuTandrel* file, int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            got[i] = file->Lock();
            cause[i] = TRGetLastError(nullptr);
        };
        std::thread first(race, &one, 0), second(race, &two, 1);
        first.join();
        second.join();
        ASSERT_EQ(got[0] + got[1], 1) << "exactly one holds it";
        EXPECT_EQ(cause[got[0] == 1 ? 1 : 0], TR_CAUSE_LOCKED_BY_OTHER);
        EXPECT_NE((got[0] == 1 ? one : two).Unlock(), 0);
    }
    EXPECT_EQ(g_messages.load(), 50) << "each refusal says who holds the file";
}

// One thread stops inside the creation of the lock file, holding its mutex; another locks the
// same file meanwhile: it waits for the creation, and then meets the lock that it made.
TEST_F(ConcurrentLocks, ALockOfAFileBeingMadeWaitsAndIsRefused) {
    const std::string path = guarded("proj");
    hold_creation_of(path);
    CzuTandrel other(path.c_str(), FILE_TYPE_SINGLE, "lck");
    std::atomic<int> other_locked{-1};
    std::thread second([&] { other_locked = other.Lock(); });
    release();
    second.join();
    EXPECT_EQ(other_locked.load(), 0);
    finish();
    EXPECT_EQ(held_locked, 1);
    EXPECT_EQ(held_unlocked, 1);
    EXPECT_EQ(g_messages.load(), 1);
}

// Another file's lock is stopped inside its creation, as a Lock on a share that stalls would be:
// this Lock neither waits for it nor gives up on its mutex.
TEST_F(ConcurrentLocks, ALockOfAnotherFileDoesNotWaitWhileOneIsBeingMade) {
    if (std::string(platform::backend_name()) == "win32")
        GTEST_SKIP() << "one mutex serialises every Lock of the session on Windows, as every "
                        "older holder of its name expects";
    const std::string a = guarded("a");
    // A name whose lock file has a mutex other than a's: the mutexes are stripes, and two paths
    // may share one.
    HANDLE named = os().open_mutex(kLockMutexName);
    ASSERT_NE(named, nullptr);
    const auto mutex_of = [&](const std::string& path) {
        CzuTandrel probe(path.c_str(), FILE_TYPE_SINGLE, "lck");
        char lock[512];
        probe.GetLockFilePath(lock);
        return os().path_mutex(named, lock);
    };
    std::string b = guarded("b");
    for (int i = 0; mutex_of(b) == mutex_of(a) && i < 8; ++i)
        b = guarded("b" + std::to_string(i));
    const bool shared = mutex_of(b) == mutex_of(a);
    os().close_mutex(named);
    ASSERT_FALSE(shared) << "nine lock files on a's stripe";

    hold_creation_of(b);
    CzuTandrel file(a.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 1) << "cause " << TRGetLastError(nullptr);
    EXPECT_EQ(g_messages.load(), 0);
    {
        const std::lock_guard<std::mutex> hold(g_held.m);
        EXPECT_FALSE(g_held.released) << "b's creation was still held while a was locked";
    }
    EXPECT_NE(file.Unlock(), 0);
    finish();
    EXPECT_EQ(held_locked, 1);
    EXPECT_EQ(held_unlocked, 1);
}

#if !defined(_WIN32)
// The fork comes while another thread holds b's lock mutex inside its creation. The child locks
// a at once, and b once the parent has let it go: it keeps no hold of the parent's thread.
TEST_F(ConcurrentLocks, AChildForkedWhileAnotherThreadHoldsAMutexCanLock) {
    const std::string a = guarded("a"), b = guarded("b");
    hold_creation_of(b);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60); // a child that waits for ever fails the test instead of hanging it
        close(go[1]);
        os().create_lock_file = defaults().create_lock_file;
        int failed = 0;
        {
            CzuTandrel first(a.c_str(), FILE_TYPE_SINGLE, "lck");
            failed += first.Lock() != 1;
            failed += first.Unlock() == 0;
        }
        char byte;
        failed += read(go[0], &byte, 1) != 1;
        {
            CzuTandrel second(b.c_str(), FILE_TYPE_SINGLE, "lck");
            failed += second.Lock() != 1;
            failed += second.Unlock() == 0;
        }
        _exit(failed);
    }
    close(go[0]);
    finish();
    EXPECT_EQ(held_locked, 1);
    EXPECT_EQ(held_unlocked, 1);
    EXPECT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "steps of the child that failed";
}
#endif

// The settings library is asked by every object that is made; its answer follows the store, also
// when the store was written in place behind its back.
TEST(SettingsStore, AnObjectMadeAfterTheStoreChangedSeesTheChange) {
    TempDir dir;
    write_file(dir / "proj.dat", "data");
    FakeIdentity identity;
    const std::string first = dir / "first", second = dir / "second-folder";
    ASSERT_TRUE(os().create_dir(first.c_str()) == platform::DirResult::kCreated);
    ASSERT_TRUE(os().create_dir(second.c_str()) == platform::DirResult::kCreated);
    const auto copy_lands_in = [&](const std::string& folder) {
        CzuTandrelLk file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.CreateCopy(), 1);
        char copy[512];
        file.GetCopyFilePath(copy);
        EXPECT_EQ(std::string(copy).rfind(folder + separator(), 0), 0u) << copy;
        EXPECT_EQ(file.Commit(), 1);
    };
    use_copy_folder(first);
    copy_lands_in(first);
    ASSERT_TRUE(ZuRegSetUserInfo("InstallDir", "ClipboardDir", second.c_str()));
    copy_lands_in(second);
#if !defined(_WIN32)
    // Written in place: the same file, another size.
    const char* store = getenv("VIZUVOR_STORE");
    ASSERT_NE(store, nullptr);
    {
        std::ofstream out(store, std::ios::in | std::ios::out | std::ios::trunc);
        out << "Current Product=Quorant\n[Quorant\\InstallDir]\nClipboardDir=" << first << "\n";
    }
    copy_lands_in(first);
#endif
}

} // namespace
} // namespace tandrel::test
