// Children of a host whose other threads are inside the library: a forked child never waits for
// a lock that a thread it does not have took, a child that shares its parent's memory or
// descriptors never takes the reports of the parent's folder index, and neither disturbs the
// lock that the parent holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

#if defined(_WIN32)
TEST(Forks, NeedPosix) {
    GTEST_SKIP() << "Windows has neither fork nor clone: every process starts afresh";
}
#else

// Counted, not recorded: threads and children show them at once.
std::atomic<int> g_messages{0};

class Forks : public ::testing::Test {
protected:
    TempDir dir;
    platform::ScopedOverride<decltype(platform::Table::message_box)> quiet{
        &platform::Table::message_box, [](const char*, const char*) { ++g_messages; }};

    void SetUp() override { g_messages = 0; }
};

// One Lock and Unlock, as a child does it: its whole life, then _exit, never back into the test.
bool lock_once(const std::string& path) {
    CzuTandrel file(path.c_str(), FILE_TYPE_SINGLE, "lck");
    return file.Lock() == 1 && file.Unlock() != 0;
}

enum class Ended { kDone, kFailed, kHung };

// Waits up to three seconds for the child, which needs a few milliseconds; one that has not ended
// by then is stuck for good and is killed. (A second was too little for a sanitized child on a
// machine busy with every other test at once.)
Ended await(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Ended::kHung;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::kDone : Ended::kFailed;
}

// Threads that look up names under another letter case and read a lock's state all the time,
// while the main thread forks: the child has only the forking thread, and whatever lock another
// thread held at that moment would stay taken in it for ever.
TEST_F(Forks, ChildrenOfAThreadedHostNeverHangAndLeaveTheParentsLockBe) {
    constexpr int kThreads = 4, kChildren = 200;
    for (int i = 0; i < kThreads; ++i)
        write_file(dir / ("t" + std::to_string(i) + ".dat"), "data");
    write_file(dir / "c.dat", "data");
    write_file(dir / "held.dat", "data");
    CzuTandrel held((dir / "held.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(held.Lock(), 1);
    const std::string lock = dir / "held.lck", written = read_file(lock);

    std::atomic<bool> stop{false};
    std::atomic<int> thread_failures{0}, rounds{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            CzuTandrel mine((dir / ("T" + std::to_string(i) + ".DAT")).c_str(), FILE_TYPE_SINGLE,
                            "lck");
            const std::string other_case = dir / "HELD.LCK";
            while (!stop) {
                const bool ok = mine.Lock() == 1 && TRGetLockState(other_case.c_str()) == LS_LIVE &&
                                mine.Unlock() != 0;
                if (!ok) ++thread_failures;
                ++rounds;
            }
        });
    while (rounds < kThreads) // every thread is inside the library before the first fork
        std::this_thread::yield();

    const std::string child_file = dir / "C.DAT";
    int hung = 0, failed = 0;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(lock_once(child_file) ? 0 : 1);
        const Ended ended = await(child);
        hung += ended == Ended::kHung;
        if (hung == 10) break; // enough to tell, and each costs a second
        failed += ended == Ended::kFailed;
        if (i % 20 == 0) {
            EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE) << "after child " << i;
            EXPECT_EQ(read_file(lock), written) << "after child " << i;
        }
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(thread_failures, 0);
    EXPECT_EQ(g_messages, 0);
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
    EXPECT_EQ(read_file(lock), written);
    const ProgramRun third = run_program("tandrel_helper", {"lock-hold", dir / "held.dat", "0"});
    EXPECT_NE(third.out.find("locked 0\n"), std::string::npos) << third.out;
    EXPECT_EQ(read_file(lock), written);
    EXPECT_NE(held.Unlock(), 0);
}

// The children that clone() makes without the fork handlers: sharing the parent's memory (as
// vfork and posix_spawn do), its descriptors as well, or neither.
struct CloneCase {
    const char* what;
    int flags;
};
const CloneCase kClones[] = {
    {"memory shared", CLONE_VM | SIGCHLD},
    {"memory and descriptors shared", CLONE_VM | CLONE_FILES | SIGCHLD},
    {"memory copied", SIGCHLD},
};

// A lookup alone: a child that changed the folder would spoil the parent's index with the report
// of its change, which the parent would notice and rebuild from a scan.
int clone_child(void* path) {
    return TRGetLockState(static_cast<std::string*>(path)->c_str()) == LS_NONE ? 0 : 1;
}

// The parent's index of the folder has a report waiting (P.LCK made) when the child looks up a
// name there. Had the child read the report, the parent would never see it and would make its
// p.lck beside P.LCK: two spellings of one lock.
TEST_F(Forks, ACloneChildLeavesTheParentsFolderIndexBe) {
    for (const CloneCase& clone_case : kClones) {
        const std::string folder = dir / clone_case.what;
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        const std::string guarded = folder + "/p.dat";
        std::string other = folder + "/Q.LCK"; // looked up as q.lck too
        write_file(guarded, "data");
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_TRUE(file.Lock() == 1 && file.Unlock() != 0) << clone_case.what; // indexes it
        const std::string foreign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
        write_file(folder + "/P.LCK", foreign);

        std::vector<char> stack(1 << 20);
        const pid_t child =
            clone(clone_child, stack.data() + stack.size(), clone_case.flags, &other);
        ASSERT_GT(child, 0) << clone_case.what;
        EXPECT_EQ(await(child), Ended::kDone) << clone_case.what;

        const int shown = g_messages;
        EXPECT_EQ(file.Lock(), 0) << clone_case.what;
        // Refused for P.LCK's holder, who is named; not by the check after creating, which would
        // have found P.LCK only once p.lck stood beside it.
        EXPECT_EQ(g_messages, shown + 1) << clone_case.what;
        EXPECT_FALSE(file_exists(folder + "/p.lck")) << clone_case.what;
        EXPECT_EQ(read_file(folder + "/P.LCK"), foreign) << clone_case.what;
        EXPECT_EQ(TRGetLockState(other.c_str()), LS_NONE) << clone_case.what;
    }
}

// The computer name is asked once per process; a forked child that becomes another machine (a
// UTS namespace of its own) before it locks names that machine, and the parent keeps its own.
TEST_F(Forks, AForkedChildAsksTheComputerNameAfresh) {
    char before[16];
    DWORD size = sizeof before;
    ASSERT_TRUE(platform::os().computer_name(before, &size));
    const pid_t child = fork();
    if (child == 0) {
        constexpr const char kHost[] = "tandrel-other.example";
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(kHost, sizeof kHost - 1) != 0) _exit(2);
        char name[16];
        DWORD got = sizeof name;
        _exit(platform::os().computer_name(name, &got) && strcmp(name, "TANDREL-OTHER") == 0 ? 0
                                                                                             : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no UTS namespace of its own: needs root";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char after[16];
    size = sizeof after;
    ASSERT_TRUE(platform::os().computer_name(after, &size));
    EXPECT_STREQ(after, before);
}
#endif

} // namespace
} // namespace tandrel::test
