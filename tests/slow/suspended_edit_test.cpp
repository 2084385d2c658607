// An editing session of the tool on a FUSE mirror, stopped for longer than the heartbeat's whole
// window (the tool's real interval: 65 seconds), while another process sees its lock left behind
// on the file server's disk, takes it over and makes a working copy of its own. Woken, the session
// ends with 76 and keeps its backup, and the new holder's files stay as they were.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

TEST(SuspendedEdit, ASessionWokenPastTheWindowEndsWith76AndKeepsItsBackup) {
    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    const std::string data = dir / "data", shared = dir.path() + "-shared";
    std::filesystem::create_directory(data);
    write_file(data + "/proj.dat", "original");
    FuseMirror mirror(data, shared);
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    const std::string lock = data + "/proj.lck", backup = dir / "old.bak";
    // The command outlasts the window, and writes nothing that the test looks at.
    ChildProcess session("tandrel", {"edit", shared + "/proj.dat", "--copy", backup, "--",
                                     program_path("tandrel_helper"), "write-later", dir / "scratch",
                                     "x", "90000"});
    ASSERT_EQ(session.read_line(), "waiting");
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
    ASSERT_EQ(kill(static_cast<pid_t>(session.pid()), SIGSTOP), 0);
    bool left = false;
    for (int waited = 0; waited < 90 && !left; ++waited) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        left = TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND;
    }
    ASSERT_TRUE(left);
    CzuTandrel taker((data + "/proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(taker.TakeOverLock(0), 1);
    ASSERT_EQ(taker.CreateCopy((dir / "new.bak").c_str()), 1);
    write_file(data + "/proj.dat", "the new holder's");
    const std::string lock_text = read_file(lock), old_copy = read_file(backup);
    ASSERT_EQ(kill(static_cast<pid_t>(session.pid()), SIGCONT), 0);
    EXPECT_EQ(session.wait(), 76);
    EXPECT_EQ(read_file(backup), old_copy) << "the backup stays";
    EXPECT_EQ(read_file(lock), lock_text);
    EXPECT_EQ(read_file(data + "/proj.dat"), "the new holder's");
    EXPECT_EQ(read_file(dir / "new.bak"), "original");
    EXPECT_EQ(taker.IsLockedByMe(), 1);
    EXPECT_EQ(taker.Commit(), 1);
    EXPECT_EQ(taker.Unlock(), 1);
}

} // namespace
} // namespace tandrel::test
#endif
