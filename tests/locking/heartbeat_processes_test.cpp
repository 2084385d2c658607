// Heartbeat holders that are processes of their own: a reader of one whose heartbeat stopped, one
// suspended past the window while another process takes its lock over, readers and holders whose
// clocks are ten minutes off. The helpers renew every kIntervalMs, as
// the environment tells them; the readers here judge by the same interval.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

constexpr uint32_t kIntervalMs = 200;

void set_env(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

template <class Condition> bool comes_about(Condition condition, int seconds) {
    for (int step = 0; step < seconds * 50; ++step) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A data folder as the file server's own disk has it; on POSIX, also the same folder seen
// through a FUSE mirror, as a client whose marks stay on its computer sees the share.
class HeartbeatProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(data);
        set_env("TANDREL_TEST_HEARTBEAT_MS", std::to_string(kIntervalMs).c_str());
    }
    void TearDown() override {
        set_env("TANDREL_TEST_HEARTBEAT_MS", nullptr);
        set_env("TANDREL_TEST_MARKS_STAY", nullptr);
        mirror.reset();
    }
    // Whether the mirror could be had; the test skips with the reason where not.
    bool mirrored() {
        mirror = std::make_unique<FuseMirror>(data, shared);
        return mirror->ready();
    }
    std::string on_disk(const std::string& name) const { return data + "/" + name; }
    std::string on_mirror(const std::string& name) const { return shared + "/" + name; }

    TempDir dir;
    const std::string data = dir / "data";
    const std::string shared = dir.path() + "-shared";
    std::unique_ptr<FuseMirror> mirror;
    FakeIdentity identity;
    RecordedMessages messages;
    ScopedOverride<uint32_t (*)()> fast{&Table::heartbeat_interval, [] { return kIntervalMs; }};
};

// A holder process on a folder whose marks stay on its computer, read where the mark cannot decide
// (on Windows the holder's open file, which refuses its deletion, is not seen either, as a holder
// on another computer's share is not): live at once and while it renews, past the window too, and
// left behind once it was killed and the window passed. Only a birth time shows that a stale file
// was renewed once, and so a stopped heartbeat; where the file system keeps none (Wine reports
// none of a Unix file), the file tells nothing then.
TEST_F(HeartbeatProcesses, AReaderSeesAHolderProcessLiveUntilItsHeartbeatStops) {
    write_file(on_disk("proj.dat"), "proj");
    set_env("TANDREL_TEST_MARKS_STAY", "1");
    ChildProcess holder("tandrel_helper", {"lock-hold", on_disk("proj.dat"), "600000"});
    set_env("TANDREL_TEST_MARKS_STAY", nullptr);
    ASSERT_EQ(holder.read_line(), "locked 1");
    ScopedOverride<int (*)(HANDLE, const char*)> stay{&Table::locks_reach_all,
                                                      [](HANDLE, const char*) { return 0; }};
    ScopedOverride<platform::Mark (*)(HANDLE)> unseen{&Table::probe_mark,
                                                      [](HANDLE) { return platform::Mark::kFree; }};
    ScopedOverride<int (*)(const char*)> shared{&Table::delete_refused,
                                                [](const char*) { return 0; }};
    const std::string lock = on_disk("proj.lck");
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE) << "at once, before any renewal";
    // Past the window: six intervals, and the seconds of the sign that the Lock stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * kIntervalMs + 6000));
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE) << "renewed meanwhile";
    holder.kill();
    int64_t made = 0;
    const enumLockState stopped = platform::os().creation_time(nullptr, lock.c_str(), &made) == 1
                                      ? LS_LEFT_BEHIND
                                      : LS_UNKNOWN;
    EXPECT_TRUE(comes_about([&] { return TRGetLockState(lock.c_str()) == stopped; }, 30))
        << TRGetLockState(lock.c_str());
}

#if !defined(_WIN32)

// Holders on the mirror, stopped past the window: the server's disk sees them left behind, and
// this process takes each lock over, makes its own working copy and edits the file. Woken, each
// holder finds that it holds nothing, and its Unlock, Commit or Rollback leaves every byte of the
// new holder's lock file, guarded file and copy, and its own copy too.
TEST_F(HeartbeatProcesses, AHolderWokenPastTheWindowTouchesNothingOfTheNextHolders) {
    if (!mirrored()) GTEST_SKIP() << mirror->reason();
    const std::string go = dir / "go";
    struct Row {
        std::string op;
        std::unique_ptr<ChildProcess> holder;
        std::unique_ptr<CzuTandrel> taker;
        std::vector<std::string> watched; // paths whose bytes must stay
        std::vector<std::string> bytes;
    };
    std::vector<Row> rows;
    for (const char* op : {"unlock", "commit", "rollback"})
        rows.push_back({op, nullptr, nullptr, {}, {}});
    for (Row& row : rows) {
        write_file(on_disk(row.op + ".dat"), "before " + row.op);
        row.holder = std::make_unique<ChildProcess>(
            "tandrel_helper",
            std::vector<std::string>{"wake-hold", row.op, on_mirror(row.op + ".dat"),
                                     dir / (row.op + ".old"), go});
        ASSERT_EQ(row.holder->read_line(), "held") << row.op;
    }
    for (Row& row : rows) {
        EXPECT_EQ(TRGetLockState(on_disk(row.op + ".lck").c_str()), LS_LIVE) << row.op;
        ASSERT_EQ(kill(static_cast<pid_t>(row.holder->pid()), SIGSTOP), 0);
    }
    for (Row& row : rows) {
        const std::string lock = on_disk(row.op + ".lck");
        ASSERT_TRUE(comes_about([&] { return TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND; }, 30))
            << row.op;
        row.taker =
            std::make_unique<CzuTandrel>(on_disk(row.op + ".dat").c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(row.taker->TakeOverLock(0), 1) << row.op;
        ASSERT_EQ(row.taker->CreateCopy((dir / (row.op + ".new")).c_str()), 1) << row.op;
        write_file(on_disk(row.op + ".dat"), "after " + row.op);
        char copy[512];
        row.taker->GetCopyFilePath(copy);
        row.watched = {lock, on_disk(row.op + ".dat"), copy, dir / (row.op + ".old")};
        for (const std::string& path : row.watched)
            row.bytes.push_back(read_file(path));
    }
    for (Row& row : rows)
        ASSERT_EQ(kill(static_cast<pid_t>(row.holder->pid()), SIGCONT), 0);
    write_file(go, "");
    for (Row& row : rows) {
        EXPECT_EQ(row.holder->read_line(), "mine 0") << row.op;
        EXPECT_EQ(row.holder->read_line(), "done 0") << row.op;
        EXPECT_EQ(row.holder->wait(), 0) << row.op;
        for (size_t i = 0; i < row.watched.size(); ++i) {
            ASSERT_TRUE(file_exists(row.watched[i])) << row.op << ": " << row.watched[i];
            EXPECT_EQ(read_file(row.watched[i]), row.bytes[i]) << row.op << ": " << row.watched[i];
        }
        EXPECT_EQ(row.taker->IsLockedByMe(), 1) << row.op;
        EXPECT_EQ(row.taker->Commit(), 1) << row.op;
        EXPECT_EQ(row.taker->Unlock(), 1) << row.op;
    }
}

// A process whose clock is ten minutes ahead or behind (faketime; the file times that it reads
// are the file system's, as a wrong clock leaves them), as the holder on the mirror or as the
// reader on the server's disk: live at once and while renewed past the window, left behind once
// the holder was killed and the window passed.
TEST_F(HeartbeatProcesses, ClocksTenMinutesOffChangeNoState) {
    const std::string faked = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!file_exists(faked)) GTEST_SKIP() << "no faketime (it is in the setup's packages)";
    if (!mirrored()) GTEST_SKIP() << mirror->reason();
    const std::string helper = program_path("tandrel_helper");
    // env runs the helper in its own place, so that killing it kills the holder itself.
    const auto command = [&](const std::string& offset, std::vector<std::string> args) {
        // An instrumented helper (the sanitizers' build) wants its runtime first of all; the
        // preloaded clock comes before it, which is harmless here.
        std::vector<std::string> line = {"LD_PRELOAD=" + faked, "FAKETIME=" + offset,
                                         "NO_FAKE_STAT=1", "ASAN_OPTIONS=verify_asan_link_order=0",
                                         helper};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    };
    struct Row {
        const char* holder;
        const char* reader;
    } rows[] = {{"+0", "+10m"}, {"+0", "-10m"}, {"+10m", "+0"}, {"-10m", "+0"}};
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (const Row& row : rows) {
        const std::string name = std::string("h") + row.holder + "r" + row.reader;
        write_file(on_disk(name + ".dat"), name);
        holders.push_back(std::make_unique<ChildProcess>(
            "/usr/bin/env",
            command(row.holder, {"lock-hold", on_mirror(name + ".dat"), "600000"})));
        ASSERT_EQ(holders.back()->read_line(), "locked 1") << name;
    }
    const auto state = [&](const Row& row, const std::string& at) {
        const std::string name = std::string("h") + row.holder + "r" + row.reader;
        return run_program("/usr/bin/env", command(row.reader, {"state", at + "/" + name + ".lck"}))
            .out;
    };
    for (const Row& row : rows)
        EXPECT_EQ(state(row, data), "state live\n") << row.holder << " " << row.reader;
    // Past the window: six intervals, and the seconds of the sign.
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * kIntervalMs + 6000));
    for (const Row& row : rows)
        EXPECT_EQ(state(row, data), "state live\n") << row.holder << " " << row.reader;
    for (auto& holder : holders)
        holder->kill();
    for (const Row& row : rows) {
        EXPECT_TRUE(comes_about([&] { return state(row, data) == "state left-behind\n"; }, 30))
            << row.holder << " " << row.reader << ": " << state(row, data);
        // The mirror keeps no birth times, and so shows no sign: a free mark there tells nothing.
        EXPECT_EQ(state(row, shared), "state unknown\n") << row.holder << " " << row.reader;
    }
}

#endif

} // namespace
} // namespace tandrel::test
