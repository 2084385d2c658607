// The tandrel host, run as a process as its users run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

using CliRun = ProgramRun;

CliRun tandrel(const std::vector<std::string>& args) {
    return run_program("tandrel", args);
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        ZuRegSetProductInfo("Current Product", "Quorant");
        ZuRegInitializeProduct("Quorant", 0);
        ZuRegSetUserInfo("InstallDir", "ClipboardDir", dir.path().c_str());
    }
    // A command for edit: the helper program, which writes text into the guarded file and ends
    // with the status given.
    std::vector<std::string> edit_writing(const std::string& text, int status,
                                          const std::string& file = "") {
        return {"edit",       guarded,
                "--",         program_path("tandrel_helper"),
                "write-file", file.empty() ? guarded : file,
                text,         std::to_string(status)};
    }

    TempDir dir;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    const CzuSysUtil me;
};

TEST_F(Cli, StatusOfAnUnlockedAnOwnAndAForeignLock) {
    CliRun run = tandrel({"status", guarded});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("locked:       no"), std::string::npos) << run.out;

    write_file(lock, std::string("UserName:") + me.GetUsrName() +
                         "\nLockTime:Wed Nov  1 22:13:20 2023\n");
    run = tandrel({"status", guarded});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(std::string("by ") + me.GetUsrName() + " (you, on this computer)"),
              std::string::npos)
        << run.out;

    write_file(lock,
               "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\nCopyFile: C:\\c\\Temp7.dat");
    run = tandrel({"status", "--json", guarded, dir / "other.d02"});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["locked"], true);
    EXPECT_EQ(all[0]["state"], "left-behind");
    EXPECT_EQ(all[0]["mine"], false);
    EXPECT_EQ(all[0]["holder"], "bob$PC2");
    EXPECT_EQ(all[0]["lock_time"], "Thu Nov  2 08:00:00 2023");
    EXPECT_EQ(all[0]["working_copy"], "C:\\c\\Temp7.dat");
    EXPECT_EQ(all[0]["kind"], "single");
    EXPECT_EQ(all[1]["kind"], "multipart");
    EXPECT_EQ(all[1]["locked"], false);
    EXPECT_EQ(all[1]["state"], "none");

    ChildProcess holder("tandrel_helper", {"adopt", lock, "60000"});
    ASSERT_EQ(holder.read_line(), "adopted");
    run = tandrel({"status", guarded});
    EXPECT_NE(run.out.find("state:        live"), std::string::npos) << run.out;
    EXPECT_EQ(nlohmann::json::parse(tandrel({"status", "--json", guarded}).out)[0]["state"],
              "live");

    EXPECT_EQ(tandrel({"status"}).status, 2);
    EXPECT_EQ(tandrel({"status", "--kind", "folder", guarded}).status, 2);
}

TEST_F(Cli, LockFileTextNeverReachesTheTerminalAsItIs) {
    write_file(lock, "UserName:evil\x1b[2J\x1b]0;owned\x07$PC\nLockTime:now\x9b"
                     "31m\n");
    const CliRun run = tandrel({"status", guarded});
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);
    EXPECT_EQ(run.out.find('\x9b'), std::string::npos);
    EXPECT_NE(run.out.find("evil\\x1b[2J\\x1b]0;owned\\x07$PC"), std::string::npos) << run.out;
    const CliRun json = tandrel({"status", "--json", guarded});
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["holder"], "evil\x1b[2J\x1b]0;owned\x07$PC");
}

TEST_F(Cli, EditRollsBackAFailedCommandAndKeepsASucceedingOne) {
    CliRun run = tandrel(edit_writing("changed by a failure", 3));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_FALSE(file_exists(lock));

    run = tandrel(edit_writing("changed for good", 0));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(guarded), "changed for good");
    EXPECT_FALSE(file_exists(lock));

    const std::string copy = dir / "backup" + separator() + "proj.bak";
    std::vector<std::string> args = edit_writing("third", 0);
    args.insert(args.begin() + 2, {"--copy", copy});
    EXPECT_EQ(tandrel(args).status, 0);
    EXPECT_FALSE(file_exists(copy)) << "a commit removes the copy";
    EXPECT_EQ(read_file(guarded), "third");
}

TEST_F(Cli, EditOfAFileSomeoneElseHoldsNeverRunsTheCommand) {
    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    const std::string marker = dir / "ran";
    EXPECT_EQ(tandrel(edit_writing("x", 0, marker)).status, 75);
    EXPECT_FALSE(file_exists(marker));
    EXPECT_EQ(tandrel(edit_writing("x", 0, marker)).status, 75);
    EXPECT_EQ(read_file(lock), "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");

    std::vector<std::string> missing = edit_writing("x", 0, marker);
    missing[1] = dir / "missing.dat";
    EXPECT_EQ(tandrel(missing).status, 75);
    EXPECT_FALSE(file_exists(marker));
}

TEST_F(Cli, CheckOfALocalFolderVouchesForItAndLeavesNothingBehind) {
    CliRun run = tandrel({"check", dir.path(), "--json"});
    EXPECT_EQ(run.status, 0) << run.out;
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["exclusive_create"], "yes");
    EXPECT_EQ(report["byte_range_locks"], "yes");
    EXPECT_EQ(report["letter_case"], separator() == '/' ? "distinguished" : "ignored");
    EXPECT_EQ(tandrel({"check", dir / "missing"}).status, 1);
    // The case probe's file is gone again: the guarded file is all the folder holds.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

// What release does with each kind of lock: never a live one, this user's own left-behind one as
// it is, anyone else's only with --force, and a recorded working copy never silently.
TEST_F(Cli, ReleaseActsOnTheStateOfTheLock) {
    const std::string own =
        std::string("UserName:") + me.GetUsrName() + "\nLockTime:Wed Nov  1 22:13:20 2023\n";
    const std::string foreign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    const std::string backup = dir / "Temp9.dat";
    const std::string recording = own + "CopyFile: " + backup;
    const struct {
        const char* what;
        std::string content;
        bool live;
        std::vector<std::string> flags;
        int status;
        bool lock_stays;
        std::string guarded_after;
        bool backup_stays;
    } cases[] = {
        {"live, one's own", own, true, {}, 75, true, "edited", true},
        {"live, one's own, forced", own, true, {"--force"}, 75, true, "edited", true},
        {"live, foreign, forced", foreign, true, {"--force"}, 75, true, "edited", true},
        {"left behind, one's own", own, false, {}, 0, false, "edited", true},
        {"left behind with a copy", recording, false, {}, 1, true, "edited", true},
        {"left behind, rolled back", recording, false, {"--rollback"}, 0, false, "backup", true},
        {"left behind, kept", recording, false, {"--keep"}, 0, false, "edited", false},
        {"rollback and keep", recording, false, {"--rollback", "--keep"}, 2, true, "edited", true},
        {"left behind, foreign", foreign, false, {}, 1, true, "edited", true},
        {"left behind, foreign, forced", foreign, false, {"--force"}, 0, false, "edited", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(guarded, "edited");
        write_file(backup, "backup");
        write_file(lock, c.content);
        std::unique_ptr<ChildProcess> holder;
        if (c.live) {
            holder = std::make_unique<ChildProcess>(
                "tandrel_helper", std::vector<std::string>{"adopt", lock, "60000"});
            ASSERT_EQ(holder->read_line(), "adopted");
        }
        std::vector<std::string> args = {"release", guarded};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(tandrel(args).status, c.status);
        EXPECT_EQ(file_exists(lock), c.lock_stays);
        EXPECT_EQ(read_file(guarded), c.guarded_after);
        EXPECT_EQ(file_exists(backup), c.backup_stays);
        holder.reset();
        std::remove(lock.c_str());
    }
    EXPECT_EQ(tandrel({"release", guarded}).status, 0) << "nothing to release";
}

// Where the folder cannot show other computers' locks, nobody can tell a holder elsewhere from
// none: release refuses without --force.
TEST_F(Cli, ReleaseOfALockWhoseHolderTheFolderCannotTell) {
    const FuseMirror mirror(dir.path(), dir / "mirror");
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    write_file(lock, std::string("UserName:") + me.GetUsrName() + "\nLockTime:now\n");
    const std::string seen = dir / "mirror" + separator() + "proj.dat";
    EXPECT_NE(tandrel({"status", seen}).out.find("state:        unknown"), std::string::npos);
    EXPECT_EQ(tandrel({"release", seen}).status, 1);
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(tandrel({"release", seen, "--force"}).status, 0);
    EXPECT_FALSE(file_exists(lock));
}

// A command that overwrote the session's lock file with another holder's: the session neither
// commits nor rolls back, keeps the backup and leaves the lock file alone.
TEST_F(Cli, EditThatLostItsLockTouchesNothing) {
    const std::string theirs = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    const CliRun run = tandrel(edit_writing(theirs, 0, lock));
    EXPECT_EQ(run.status, 76);
    EXPECT_EQ(read_file(lock), theirs);
    EXPECT_EQ(read_file(guarded), "original");
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("Temp", 0) == 0 &&
            read_file(entry.path().string()) == "original")
            ++backups;
    EXPECT_EQ(backups, 1) << "the working copy stays";
}

TEST_F(Cli, WhoamiAndKind) {
    const nlohmann::json id = nlohmann::json::parse(tandrel({"whoami", "--json"}).out);
    EXPECT_EQ(id["holder_name"], me.GetUsrName());
    EXPECT_EQ(id["user_id"], me.GetUsrID());
    EXPECT_EQ(id["adapter_address_valid"], me.IsAdapterAddressValid() != 0);
    const CliRun kinds = tandrel({"kind", "qrx", ".D03", "txt"});
    EXPECT_EQ(kinds.status, 0);
    EXPECT_EQ(kinds.out, "qrx: archive\n.D03: multipart\ntxt: single\n");
    EXPECT_EQ(tandrel({"kind", ""}).status, 2);
    EXPECT_EQ(tandrel({"edit", "--help"}).status, 0);
}

#if defined(_WIN32)
// An older reader that holds the lock file without sharing its deletion outlasts the session:
// its Unlock fails, and so does the session.
TEST_F(Cli, AnEditWhoseUnlockFailsFails) {
    ChildProcess session("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"),
                                     "write-later", guarded, "done", "1000"});
    ASSERT_EQ(session.read_line(), "waiting");
    ChildProcess older("tandrel_helper", {"hold-open", lock, "60000"});
    ASSERT_EQ(older.read_line(), "opened");
    EXPECT_EQ(session.wait(), 74);
    EXPECT_EQ(read_file(guarded), "done");
}
#else
// An editing session that is killed takes its command with it: nothing edits on unguarded. Its
// lock is left behind with its backup, and release puts the backup back.
TEST_F(Cli, AKilledSessionEndsItsCommandAndCanBeRolledBack) {
    ChildProcess session("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"),
                                     "write-later", guarded, "too late", "700"});
    ASSERT_EQ(session.read_line(), "waiting");
    write_file(guarded, "half-done");
    session.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(read_file(guarded), "half-done") << "the command edited on after the session died";
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LEFT_BEHIND);
    EXPECT_EQ(tandrel({"release", guarded}).status, 1) << "a backup is recorded";
    EXPECT_EQ(tandrel({"release", guarded, "--rollback"}).status, 0);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_FALSE(file_exists(lock));
}

TEST_F(Cli, AnInterruptReachesTheCommandAndTheSessionRollsBack) {
    ChildProcess session("tandrel", {"edit", guarded, "--", program_path("tandrel_helper"),
                                     "write-and-wait", guarded, "half-done"});
    ASSERT_EQ(session.read_line(), "written");
    EXPECT_TRUE(file_exists(lock));
    session.interrupt();
    EXPECT_EQ(session.wait(), 128 + 2);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_FALSE(file_exists(lock));
}
#endif

} // namespace
} // namespace tandrel::test
