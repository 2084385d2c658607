// Named mutexes across processes: held elsewhere, abandoned by a process that ended, unopened;
// on POSIX also made again when half-made, and out of another user's reach.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/mutex_hold.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/run_objects.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"

namespace tandrel::test {
namespace {

using platform::os;
using platform::WaitResult;

std::string place_of(const std::string& name) {
    char place[512];
    os().mutex_place(name.c_str(), place, sizeof place);
    return place;
}

// A name of this test process's own, so that parallel tests do not meet; its object is removed
// again at the end of the test (on POSIX it is a file; Windows removes its own).
struct UniqueName : std::string {
    explicit UniqueName(const char* what)
        : std::string(std::string("Tandrel Test ") + what + " " +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
    }
    ~UniqueName() {
        const std::string place = place_of(*this);
        if (place[0] == '/') remove(place.c_str());
    }
};

TEST(NamedMutex, HeldByAnotherProcessTimesOut) {
    const UniqueName name("held");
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
    const UniqueName name("abandoned");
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
    const UniqueName name("recursive");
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
    const UniqueName name("scoped");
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

// The library's two mutexes are the test run's own, and so are those of the helpers that a test
// starts: no test holds the user's real ones.
TEST(NamedMutex, ATestsMutexesAreItsRunsOwn) {
    ASSERT_STRNE(run_token(), "");
    for (const char* name : {kLockMutexName, kCopyMutexName}) {
        SCOPED_TRACE(name);
        char real[512];
        platform::defaults().mutex_place(name, real, sizeof real);
        const std::string place = place_of(name);
        EXPECT_NE(place, real);
        EXPECT_NE(place.find(run_token()), std::string::npos) << place;
        ChildProcess helper("tandrel_helper", {"try-mutex", name, "0"});
        EXPECT_EQ(helper.read_line(), "obtained");
        EXPECT_EQ(helper.read_line(), "place " + place);
        EXPECT_EQ(helper.wait(), 0);
    }
}

#if !defined(_WIN32)
namespace fs = std::filesystem;

// An object that its maker left half-made (killed between making and initialising it, or before
// it had its size), or that holds something else, is made again: the next opener gets a mutex
// that other processes meet too.
TEST(NamedMutex, AHalfMadeObjectIsMadeAgain) {
    const struct {
        const char* what;
        std::string content; // of the object planted at the mutex's place; "link" for a link
    } cases[] = {
        {"made, never initialised", std::string(48, '\0')},
        {"its maker killed while initialising it", std::string(1, '\1') + std::string(47, '\0')},
        {"never sized", ""},
        {"something else", std::string(48, 'x')},
        {"short", std::string(8, '\0')},
        {"a link", "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UniqueName name("half-made");
        const std::string place = place_of(name);
        if (c.content == "link")
            fs::create_symlink("/dev/null", place);
        else
            write_file(place, c.content);
        HANDLE mutex = os().open_mutex(name.c_str());
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(os().wait_mutex(mutex, 0), WaitResult::kObtained);
        ChildProcess other("tandrel_helper", {"try-mutex", name, "100"});
        EXPECT_EQ(other.read_line(), "timed out") << "the other process meets the same mutex";
        EXPECT_TRUE(os().release_mutex(mutex));
        os().close_mutex(mutex);
        EXPECT_EQ(other.wait(), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    }
}

// The lock mutex itself, half-made in a /dev/shm of the helper's own: its Lock succeeds.
TEST(NamedMutex, LockSucceedsOverAHalfMadeLockMutex) {
    TempDir dir;
    write_file(dir / "proj.dat", "data");
    ChildProcess helper("tandrel_helper", {"half-made-lock", dir / "proj.dat"});
    const std::string first = helper.read_line();
    if (first.rfind("no other machine", 0) == 0) GTEST_SKIP() << first << " (needs root)";
    EXPECT_EQ(first, "locked 1");
    EXPECT_EQ(helper.read_line(), "unlocked 1");
    EXPECT_EQ(helper.wait(), 0);
}

// Another real user plants this user's mutex objects at the names that they had (/dev/shm/
// tandrel.<uid>.<name>) and at the folder that they have now (/dev/shm/tandrel-<uid>). This user's
// Lock and temporary CreateCopy still succeed, and two of its processes, with different
// environments, still meet on one mutex, which stays where it went once the squatter is gone.
class AnotherUsersObjects : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = why_no_test_users(); !why.empty()) GTEST_SKIP() << why;
        fs::permissions(dir.path(), fs::perms(0755));
        home = dir / "home";
        me = make_test_user("trmtx", "v", home);
        squatter = make_test_user("trmtx", "s", dir / "home-s", false);
        ASSERT_FALSE(me.name.empty() || squatter.name.empty()) << "useradd failed";
        if (as({}, {"try-mutex", "x", "0"})->read_line().empty())
            GTEST_SKIP() << "the helper cannot be run by another user from "
                         << program_path("tandrel_helper");
    }
    void TearDown() override {
        children.clear();
        remove_test_user(me);
        remove_test_user(squatter);
    }

    // A file or folder at path that the squatter owns, open to everyone.
    void plant(const std::string& path, bool folder) {
        if (folder)
            fs::create_directory(path);
        else
            write_file(path, std::string(48, '\0'));
        EXPECT_EQ(chown(path.c_str(), squatter.uid, squatter.gid), 0) << path;
        fs::permissions(path, fs::perms(folder ? 0777 : 0666));
    }

    // The helper, run by this user with the environment variables given.
    ChildProcess* as(const std::vector<std::string>& environment,
                     const std::vector<std::string>& args) {
        std::vector<std::string> all = as_user(me);
        for (const std::string& arg : {std::string("/usr/bin/env"), std::string("-i"),
                                       "VIZUVOR_STORE=" + home + "/vizuvor.conf"})
            all.push_back(arg);
        all.insert(all.end(), environment.begin(), environment.end());
        all.push_back(program_path("tandrel_helper"));
        all.insert(all.end(), args.begin(), args.end());
        children.push_back(std::make_unique<ChildProcess>("/usr/bin/setpriv", all));
        return children.back().get();
    }

    TempDir dir;
    std::string home;
    TestUser me, squatter;
    std::vector<std::unique_ptr<ChildProcess>> children;
};

TEST_F(AnotherUsersObjects, DenyThisUserNothing) {
    const std::string uid = std::to_string(me.uid);
    for (const char* name :
         {"Halvex_Quorant_Tandrel_Lock_Mutex", "Halvex_Quorant_Tandrel_Copy_Mutex"})
        plant("/dev/shm/tandrel." + uid + "." + name, false);
    const std::string squatted = "/dev/shm/tandrel-" + uid;
    plant(squatted, true);
    for (const char* name :
         {"Halvex_Quorant_Tandrel_Lock_Mutex", "Halvex_Quorant_Tandrel_Copy_Mutex"})
        plant(squatted + "/" + name, false);
    const std::string file = dir / "shared";
    fs::create_directory(file);
    ASSERT_EQ(chown(file.c_str(), me.uid, me.gid), 0);

    write_file(file + "/proj.dat", "data");
    ChildProcess* session = as({}, {"copy-session", "create", "0", file + "/proj.dat", "temp"});
    EXPECT_EQ(session->read_line(), "begin") << "Lock succeeded";
    EXPECT_EQ(session->read_line(), "done 1") << "and so did CreateCopy";

    ChildProcess* holder = as({}, {"hold-mutex", kLockMutexName, "60000"});
    ASSERT_EQ(holder->read_line(), "held");
    fs::create_directory(home + "/run");
    fs::permissions(home + "/run", fs::perms(0700));
    ASSERT_EQ(chown((home + "/run").c_str(), me.uid, me.gid), 0);
    ChildProcess* other =
        as({"XDG_RUNTIME_DIR=" + home + "/run", "HOME=/"}, {"try-mutex", kLockMutexName, "100"});
    EXPECT_EQ(other->read_line(), "timed out") << "the two processes meet on one mutex";
    const std::string place = other->read_line();
    EXPECT_EQ(place.rfind("place " + home + "/.cache/tandrel/mutexes-", 0), 0) << place;
    holder->kill();
    EXPECT_EQ(as({}, {"try-mutex", kLockMutexName, "5000"})->read_line(), "abandoned");

    fs::remove_all(squatted);
    ChildProcess* later = as({}, {"try-mutex", kLockMutexName, "0"});
    EXPECT_EQ(later->read_line(), "obtained");
    EXPECT_EQ(later->read_line(), place) << "the mutex stays where the user's processes met";
}
#endif

} // namespace
} // namespace tandrel::test
