// The processes of a tandrel edit session and its lock: while any of them runs, whatever happens
// to tandrel edit itself, nobody else gets the lock and it reads as live; once the last has ended
// it is released, or left behind with its backup when tandrel edit was killed.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned long> pids_in(const std::string& file) {
    std::ifstream in(file);
    std::vector<unsigned long> pids;
    for (unsigned long pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

#if !defined(_WIN32)
// A process that runs: a zombie does not, it holds no file any more. (Windows is not asked:
// Wine gives an ended process's id to the next one soon.)
bool running(unsigned long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

bool any_running(const std::vector<unsigned long>& pids) {
    for (const unsigned long pid : pids)
        if (running(pid)) return true;
    return false;
}

#endif

// Polls until done() holds, for at most ms; whether it did.
template <class Done> bool within(unsigned ms, Done done) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir.path());
    }

    // Another edit of the same file, from another process: 75 while the session is live.
    int another_edit() {
        return run_program("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"),
                                       "write-file", dir / "second", "x", "0"})
            .status;
    }

    std::string copy_entry() {
        const CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        char entry[1024] = "";
        file.GetLockFileInfo(entry, sizeof entry, LF_ENTRY_COPYFILE);
        return entry;
    }

    TempDir dir;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    const std::string pids = dir / "pids";
};

#if !defined(_WIN32)

// Each process of the session writes its process id into the file $1 and lives a second.
const std::string kPart = R"(sh -c 'echo $$ >> "$0"; exec sleep 1' "$1")";

struct Shape {
    const char* name;
    std::string script; // for sh -c, with the pids file as $1
    size_t processes;   // how many write their ids
};

const Shape kShapes[] = {
    {"a direct child", R"(echo $$ >> "$1"; exec sleep 1)", 1},
    {"a grandchild", R"(echo $$ >> "$1"; )" + kPart + " & wait", 2},
    // The middle process ends at once: its child goes to the subreaper.
    {"a double fork", R"(echo $$ >> "$1"; ()" + kPart + " &); exit 0", 2},
    {"ignoring SIGHUP and SIGTERM", R"(trap "" HUP TERM; echo $$ >> "$1"; sleep 1)", 1},
};

struct Ending {
    const char* name;
    int signal;
    // Which shapes outlive the signal for a while (by the shapes' order): a grandchild that sh
    // started in the background ignores SIGINT, and SIGKILL gives only the direct child a SIGHUP.
    bool outlived[4];
};

class SessionEnding : public Session, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEnding, TheLockLastsAsLongAsAnyProcessOfTheSession) {
    const Ending ending = GetParam();
    for (size_t i = 0; i < 4; ++i) {
        const Shape& shape = kShapes[i];
        SCOPED_TRACE(shape.name);
        std::remove(pids.c_str());
        ChildProcess edit("tandrel",
                          {"edit", guarded, "--", "/bin/sh", "-c", shape.script, "sh", pids}, true);
        ASSERT_TRUE(within(5000, [&] { return pids_in(pids).size() >= shape.processes; }));
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
        ::kill(static_cast<pid_t>(edit.pid()), ending.signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));

        const std::vector<unsigned long> session = pids_in(pids);
        const enumLockState state = TRGetLockState(lock.c_str());
        const int second = another_edit();
        if (any_running(session)) { // then they ran all through the two looks
            EXPECT_EQ(state, LS_LIVE);
            EXPECT_EQ(second, 75);
            if (i == 1 && ending.signal == SIGKILL) {
                // Another computer: its own host name, and the same file system.
                ChildProcess other("tandrel_helper", {"state-from", "PCB", lock});
                const std::string seen = other.read_line();
                if (seen.rfind("no other machine", 0) == 0)
                    std::cout << "skipped another computer's look: " << seen << "\n";
                else
                    EXPECT_EQ(seen, "state live");
            }
        } else {
            EXPECT_FALSE(ending.outlived[i]) << "the session's processes ended with the signal";
        }

        ASSERT_TRUE(within(10000, [&] { return !any_running(session); }));
        if (ending.signal == SIGKILL) {
            EXPECT_TRUE(
                within(2000, [&] { return TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND; }));
            EXPECT_NE(copy_entry(), "") << "the backup is recorded";
            EXPECT_EQ(run_program("tandrel", {"release", guarded, "--rollback"}).status, 0);
        } else {
            EXPECT_NE(edit.wait_for(5000), ChildProcess::kStillRunning);
            EXPECT_EQ(TRGetLockState(lock.c_str()), LS_NONE);
        }
        EXPECT_EQ(read_file(guarded), "original");
        std::remove(lock.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnding,
                         ::testing::Values(Ending{"Term", SIGTERM, {false, false, false, true}},
                                           Ending{"Int", SIGINT, {false, true, false, false}},
                                           Ending{"Hup", SIGHUP, {false, false, false, true}},
                                           Ending{"Kill", SIGKILL, {false, true, true, true}}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// With its standard descriptors closed, the tool opens the lock file on none of them: the lock
// file holds its own text, not the tool's messages.
TEST_F(Session, ClosedStandardDescriptorsNeverBecomeTheLockFile) {
    const std::string seen = dir / "seen";
    for (const std::string closed : {">&- 2>&-", "<&- >&- 2>&-", "2>&-"}) {
        SCOPED_TRACE(closed);
        const ProgramRun run = run_program(
            "/bin/sh",
            {"-c", R"(exec "$0" edit "$1" -- /bin/sh -c 'cat "$0" > "$1"' "$2" "$3" )" + closed,
             program_path("tandrel"), guarded, lock, seen});
        EXPECT_EQ(run.status, 0);
        const std::string text = read_file(seen);
        EXPECT_EQ(text.rfind("UserName:", 0), 0u) << text;
        EXPECT_EQ(text.find("tandrel: "), std::string::npos) << text;
        EXPECT_FALSE(file_exists(lock));
    }
}

#endif

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// One's own other session holds the file: status --check says it is not free, and an edit is
// refused with what to do.
TEST_F(Session, AnOwnOtherSessionIsNoFreeFile) {
    ChildProcess edit("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"),
                                  "write-later", guarded, "done", "1500"});
    ASSERT_EQ(edit.read_line(), "waiting");
    EXPECT_EQ(run_program("tandrel", {"status", "--check", guarded}).status, 1);
    const ProgramRun second = run_program("tandrel",
                                          {"edit", guarded, "--", program_path("tandrel_helper"),
                                           "write-file", dir / "second", "x", "0"},
                                          true);
    EXPECT_EQ(second.status, 75);
    // Windows cannot tell that the holder is on this computer, nor can Linux while a file server
    // here takes its clients' locks as its own; else Linux sees the mark here.
    const bool seen_here = !kWindows && !file_server_runs_here();
    EXPECT_NE(second.out.find(
                  seen_here ? "live: another session of yours on this computer holds it. --wait"
                            : "live: a session of your user name holds it, on this computer or "
                              "on another whose name matches this one's in its first 15 "
                              "characters. --wait"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(edit.wait_for(10000), 0);
    EXPECT_EQ(run_program("tandrel", {"status", "--check", guarded}).status, 0);
}

// A killed session's job ends what its command started, grandchildren too (Windows); on POSIX
// they keep the lock live until they end. Either way the lock is left behind with its backup
// once the last has ended, and nothing edits on unguarded.
TEST_F(Session, AKilledSessionLeavesItsLockOnlyWhenItsTreeHasEnded) {
    ChildProcess edit("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"), "tree",
                                  pids, "1000", "1"});
    ASSERT_TRUE(within(10000, [&] { return pids_in(pids).size() >= 2; }));
    edit.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
#if defined(_WIN32)
    // The session's job ends the whole tree with it. Its processes' ids are not looked at here:
    // Wine gives an ended process's id to the next one soon.
#else
    const std::vector<unsigned long> session = pids_in(pids);
    const enumLockState state = TRGetLockState(lock.c_str());
    const int second = another_edit();
    if (any_running(session)) {
        EXPECT_EQ(state, LS_LIVE);
        EXPECT_EQ(second, 75);
    } else {
        ADD_FAILURE() << "the grandchild outlives the session by a second";
    }
    ASSERT_TRUE(within(10000, [&] { return !any_running(session); }));
#endif
    EXPECT_TRUE(within(5000, [&] { return TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND; }));
    EXPECT_NE(copy_entry(), "");
    EXPECT_EQ(run_program("tandrel", {"release", guarded, "--rollback"}).status, 0);
    EXPECT_FALSE(file_exists(lock));
}

} // namespace
} // namespace tandrel::test
