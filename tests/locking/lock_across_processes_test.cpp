// The lock between processes and machines: a holder in another process, a lock left behind by a
// killed one, the state of each, many processes racing for one file while others read it, and a
// process on "another machine" that shares only the folder.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

// These tests keep the real identity: the helper processes have no fakes.
class AcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    TempDir dir;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    const CzuSysUtil me;
};

TEST_F(AcrossProcesses, AHolderInAnotherProcess) {
    ChildProcess holder("tandrel_helper", {"lock-hold", guarded, "60000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text.find(std::string("locked by ") + me.GetUsrName() + "\n"),
              std::string("The file is currently ").size());
    EXPECT_EQ(file.IsLockedByMe(), 0);
    EXPECT_EQ(file.IsLockedByMyUsrName(), 1);
    EXPECT_EQ(file.Unlock(), 0);
    EXPECT_TRUE(file_exists(lock));
    holder.kill();
}

TEST_F(AcrossProcesses, ALockLeftBehindByAKilledProcess) {
    ChildProcess crashed("tandrel_helper", {"lock-leave", guarded});
    ASSERT_EQ(crashed.read_line(), "locked 1");
    EXPECT_EQ(crashed.wait(), 0);
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(file.Lock(), 0) << "a lock file has no expiry";
    EXPECT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(file.IsLockedByMyUsrName(), 1);
    std::remove(lock.c_str());
    EXPECT_EQ(file.Lock(), 1);
    EXPECT_NE(file.Unlock(), 0);
}

// A holder is live for as long as its process runs, and left behind the moment it is killed:
// the system drops its mark with the process, and the first look afterwards sees it.
TEST_F(AcrossProcesses, TheStateTellsALiveHolderFromAKilledOne) {
    const std::vector<std::vector<std::string>> holders = {
        {"lock-hold", guarded, "60000"},
#if !defined(_WIN32)
        {"other-machine", "OTHERBOX", guarded, "60000"}, // another computer, the same folder
#endif
    };
    for (const auto& args : holders) {
        SCOPED_TRACE(args[0]);
        ChildProcess holder("tandrel_helper", args);
        const std::string first = holder.read_line();
        if (first.rfind("no other machine", 0) == 0) {
            printf("skipped %s: %s (needs root)\n", args[0].c_str(), first.c_str());
            continue;
        }
        ASSERT_EQ(first, "locked 1");
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.GetLockState(), LS_LIVE);
        ChildProcess observer("tandrel_helper", {"state", lock});
        EXPECT_EQ(observer.read_line(), "state live");
        EXPECT_EQ(file.TakeOverLock(1), 0);

        const auto killed = std::chrono::steady_clock::now();
        holder.kill();
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LEFT_BEHIND);
        const auto seen = std::chrono::steady_clock::now();
        printf("%s: left behind %.3f ms after the kill\n", args[0].c_str(),
               std::chrono::duration<double, std::milli>(seen - killed).count());
        EXPECT_EQ(file.Lock(), 0) << "a lock file left behind still blocks";
        ASSERT_EQ(file.TakeOverLock(0), 1);
        EXPECT_NE(file.Unlock(), 0);
    }
}

// Racers lock and unlock while readers read the lock file all the while: never two holders,
// never a failed Unlock, never a reader that meets a lock file without its holder, and no lock
// file at the end.
TEST_F(AcrossProcesses, RacingProcessesNeverHoldAtOnce) {
    const std::string witness = dir / "holder.witness", stop = dir / "stop";
    std::vector<std::unique_ptr<ChildProcess>> racers, readers;
    for (int i = 0; i < 2; ++i)
        readers.push_back(std::make_unique<ChildProcess>(
            "tandrel_helper", std::vector<std::string>{"read-loop", guarded, stop}));
    for (int i = 0; i < 8; ++i)
        racers.push_back(std::make_unique<ChildProcess>(
            "tandrel_helper", std::vector<std::string>{"race", guarded, "200", witness}));
    int held = 0;
    for (const auto& racer : racers) {
        const std::string report = racer->read_line();
        int got = 0, overlaps = -1, failed = -1, blank = -1;
        ASSERT_EQ(sscanf(report.c_str(), "done %d %d %d %d", &got, &overlaps, &failed, &blank), 4)
            << report;
        EXPECT_EQ(overlaps, 0) << "two holders at once";
        EXPECT_EQ(failed, 0) << "an Unlock that failed";
        EXPECT_EQ(blank, 0) << "a refusal that named no holder";
        held += got;
        EXPECT_EQ(racer->wait(), 0);
    }
    write_file(stop, "");
    for (const auto& reader : readers) {
        const std::string report = reader->read_line();
        int reads = 0, empty = -1, left = -1;
        ASSERT_EQ(sscanf(report.c_str(), "read %d %d %d", &reads, &empty, &left), 3) << report;
        EXPECT_EQ(empty, 0) << "a lock file read without its holder, of " << reads << " reads";
        EXPECT_EQ(left, 0) << "a lock seen as left behind while its holders ran";
    }
    EXPECT_GT(held, 0);
    EXPECT_FALSE(file_exists(lock)) << "a lock file that stayed";
    EXPECT_FALSE(file_exists(witness));
    printf("8 processes held the lock %d times in all, 2 readers reading\n", held);
}

#if defined(_WIN32)
// An older holder or reader that holds the lock file without sharing its deletion: it counts as
// a live holder, and an Unlock waits for it only a bounded time. The object gives up the lock
// all the same and meets its own file as a foreign lock.
TEST_F(AcrossProcesses, AnOlderHandleThatRefusesDeletion) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    ChildProcess older("tandrel_helper", {"hold-open", lock, "60000"});
    ASSERT_EQ(older.read_line(), "opened");
    EXPECT_EQ(file.Unlock(), 0);
    EXPECT_EQ(file.IsLockedByMe(), 0);
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(file.GetLockState(), LS_LIVE) << "held open, though nobody holds the mark";
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(messages.shown()[0].text.find(me.GetUsrName()), std::string::npos);
    older.kill();
    EXPECT_EQ(file.GetLockState(), LS_LEFT_BEHIND);
}

// Unlock gives the lock file a gone name of a few fixed ones before it deletes it, so that its name
// is free while readers still have it open. A crash in between leaves the file there under that
// name, unmarked: the next Unlock of the lock clears it. It never clears one whose mark is held,
// as that of an Unlock in progress is, nor a file that is no lock file.
TEST_F(AcrossProcesses, GoneNamesThatACrashLeftAreCleared) {
    const std::string gone = lock + ".tandrel-gone";
    const std::string second = lock + ".1.tandrel-gone", third = lock + ".2.tandrel-gone";
    const std::string text = "UserName:ann$PC1\nLockTime:Thu Nov  2 08:00:00 2023\n";
    const std::string no_lock_file(2000, 'x');
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    const auto lock_and_unlock = [&] {
        ASSERT_EQ(file.Lock(), 1);
        EXPECT_NE(file.Unlock(), 0);
        EXPECT_FALSE(file_exists(lock));
    };
    write_file(gone, text);
    lock_and_unlock();
    EXPECT_FALSE(file_exists(gone));
    EXPECT_FALSE(file_exists(second)) << "the first gone name was free again";

    write_file(gone, text);
    write_file(second, no_lock_file);
    {
        ChildProcess unlocking("tandrel_helper", {"mark-shared", gone, "60000"});
        ASSERT_EQ(unlocking.read_line(), "marked");
        lock_and_unlock();
        EXPECT_EQ(read_file(gone), text) << "an Unlock in progress keeps it";
        EXPECT_EQ(read_file(second), no_lock_file);
        EXPECT_FALSE(file_exists(third)) << "deleted under the next gone name";
        unlocking.kill();
    }
    EXPECT_EQ(read_file(gone), text) << "nothing made its deletion pending";
    lock_and_unlock();
    EXPECT_FALSE(file_exists(gone)) << "its Unlock ended without deleting it";
    EXPECT_EQ(read_file(second), no_lock_file);
    std::remove(second.c_str());
}

// Under Wine a Linux process can rename a held lock file and put another file in its place, which
// no Windows program can: Unlock then deletes neither, since the name no longer holds its file.
TEST_F(AcrossProcesses, UnlockLeavesWhatLinuxPutInItsFilesPlace) {
    const std::string linux_lock = unix_path(lock), moved = dir / "moved.lck";
    if (linux_helper().empty() || linux_lock.empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    const std::string held = read_file(lock);
    ChildProcess shell("/bin/sh", {"-c", "mv \"$0\" \"$1\" && printf other > \"$0\" && echo done",
                                   linux_lock, unix_path(moved)});
    ASSERT_EQ(shell.read_line(), "done");
    shell.wait();
    EXPECT_EQ(file.Unlock(), 0);
    TRFailure why;
    EXPECT_EQ(TRGetLastError(&why), TR_CAUSE_LOCK_TAKEN_AWAY);
    EXPECT_EQ(read_file(lock), "other");
    EXPECT_EQ(read_file(moved), held);
}

// Under Wine, Linux and Windows processes on one folder.
TEST_F(AcrossProcesses, LinuxAndWindowsHoldersSeeEachOthersMarks) {
    const std::string linux_program = linux_helper(), linux_lock = unix_path(lock);
    if (linux_program.empty() || linux_lock.empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    {
        ChildProcess holder("tandrel_helper", {"lock-hold", guarded, "60000"});
        ASSERT_EQ(holder.read_line(), "locked 1");
        ChildProcess linux_observer(linux_program, {"state", linux_lock});
        EXPECT_EQ(linux_observer.read_line(), "state live");
        holder.kill();
        ChildProcess after(linux_program, {"state", linux_lock});
        EXPECT_EQ(after.read_line(), "state left-behind");
    }
    ASSERT_EQ(std::remove(lock.c_str()), 0);
    ChildProcess linux_holder(linux_program, {"lock-hold", unix_path(guarded), "3000"});
    ASSERT_EQ(linux_holder.read_line(), "locked 1");
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.TakeOverLock(1), 0);
    EXPECT_EQ(linux_holder.read_line(), "unlocked 1");
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_NONE);
}

// A Windows holder from before the mark keeps its lock file open without sharing its deletion
// and takes no mark. Windows sees it by the refused deletion; Linux, which sees no sharing modes,
// by the wine server's descriptor of the file: never left behind while it runs, so that neither
// release nor a take-over from Linux removes it, and left behind again once it ended.
TEST_F(AcrossProcesses, LinuxNeverTakesAnOlderWindowsHolderForGone) {
    const std::string linux_program = linux_helper();
    const std::string linux_lock = unix_path(lock), linux_guarded = unix_path(guarded);
    if (linux_program.empty() || linux_lock.empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    const std::string linux_tool =
        linux_program.substr(0, linux_program.rfind('/') + 1) + "tandrel";
    // Under Wine a Linux program's end and its standard error do not reach this process, so a
    // Linux shell runs the tool and writes both to standard output.
    const auto linux_tool_run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", "\"$0\" \"$@\" 2>&1; echo \"status $?\"", linux_tool});
        ChildProcess shell("/bin/sh", args);
        ProgramRun run{-1, ""};
        for (std::string line = shell.read_line(); !line.empty(); line = shell.read_line()) {
            if (sscanf(line.c_str(), "status %d", &run.status) == 1) break;
            run.out += line + "\n";
        }
        shell.wait();
        return run;
    };
    // The Linux user's own holder name, so that release refuses for the state alone.
    const std::string who = linux_tool_run({"whoami"}).out;
    ASSERT_EQ(who.rfind("holder name:", 0), 0u) << who;
    const std::string holder =
        who.substr(who.find_first_not_of(' ', 12), who.find('\n') - who.find_first_not_of(' ', 12));
    const auto linux_state = [&] {
        return ChildProcess(linux_program, {"state", linux_lock}).read_line();
    };
    const auto linux_take_over = [&] {
        return ChildProcess(linux_program, {"take-over", linux_guarded}).read_line();
    };
    {
        ChildProcess older("tandrel_helper", {"older-hold", lock, "60000", holder});
        ASSERT_EQ(older.read_line(), "held");
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LIVE);
        EXPECT_EQ(linux_state(), "state unknown");
        const ProgramRun release = linux_tool_run({"release", linux_guarded});
        EXPECT_EQ(release.status, 1) << release.out;
        EXPECT_EQ(release.out.rfind("tandrel: refused: this folder cannot tell whether", 0), 0u)
            << release.out;
        EXPECT_EQ(linux_take_over(), "taken 0");
        EXPECT_TRUE(file_exists(lock));
        EXPECT_EQ(read_file(lock).rfind("UserName:" + holder + "\n", 0), 0u);
        older.kill();
    }
    EXPECT_EQ(linux_state(), "state left-behind");
    EXPECT_EQ(linux_take_over(), "taken 1 unlocked 1");
    EXPECT_FALSE(file_exists(lock));
}

// A Linux process that takes over every lock it sees left behind, while Windows processes lock
// and unlock: it never takes a live one, so there are never two holders at once.
TEST_F(AcrossProcesses, ALinuxTakeOverNeverMakesASecondHolder) {
    const std::string linux_program = linux_helper();
    const std::string witness = dir / "holder.witness";
    if (linux_program.empty() || unix_path(guarded).empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    ChildProcess taker(linux_program, {"race", unix_path(guarded), "100000", unix_path(witness),
                                       "200", "takeover"});
    std::vector<std::unique_ptr<ChildProcess>> racers;
    for (int i = 0; i < 2; ++i)
        racers.push_back(std::make_unique<ChildProcess>(
            "tandrel_helper", std::vector<std::string>{"race", guarded, "100", witness}));
    int rounds = 0, two_holders = 0, failed = 0;
    for (auto* process : {racers[0].get(), racers[1].get(), &taker}) {
        const std::string report = process->read_line();
        int got = 0, overlaps = -1, unlocks_failed = -1, blank = -1;
        ASSERT_EQ(
            sscanf(report.c_str(), "done %d %d %d %d", &got, &overlaps, &unlocks_failed, &blank), 4)
            << report;
        EXPECT_EQ(blank, 0) << "a refusal that named no holder";
        rounds += got;
        two_holders += overlaps;
        failed += unlocks_failed;
    }
    EXPECT_EQ(two_holders, 0) << "of " << rounds << " rounds";
    EXPECT_GT(rounds, 0);
    EXPECT_FALSE(file_exists(lock));
    printf("%d rounds held, %d with two holders, %d Unlocks that found the lock taken over\n",
           rounds, two_holders, failed);
}

// A Linux reader beside Windows holders that hold 2 ms at a time: it never sees a lock left
// behind, nor a lock file without its holder.
TEST_F(AcrossProcesses, ALinuxReaderBesideShortWindowsHolds) {
    const std::string linux_program = linux_helper();
    const std::string witness = dir / "holder.witness", stop = dir / "stop";
    if (linux_program.empty() || unix_path(guarded).empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    ChildProcess reader(linux_program, {"read-loop", unix_path(guarded), unix_path(stop)});
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (int i = 0; i < 2; ++i)
        holders.push_back(std::make_unique<ChildProcess>(
            "tandrel_helper", std::vector<std::string>{"race", guarded, "250", witness, "2000"}));
    for (const auto& holder : holders) {
        const std::string report = holder->read_line();
        int got = 0, overlaps = -1, failed = -1, blank = -1;
        ASSERT_EQ(sscanf(report.c_str(), "done %d %d %d %d", &got, &overlaps, &failed, &blank), 4)
            << report;
        EXPECT_EQ(overlaps, 0);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(blank, 0);
    }
    write_file(stop, "");
    const std::string report = reader.read_line();
    int reads = 0, empty = -1, left = -1;
    ASSERT_EQ(sscanf(report.c_str(), "read %d %d %d", &reads, &empty, &left), 3) << report;
    EXPECT_GE(reads, 1000);
    EXPECT_EQ(left, 0) << "of " << reads << " readings";
    EXPECT_EQ(empty, 0) << "of " << reads << " readings";
    printf("%d readings from Linux: %d left behind, %d without a holder\n", reads, left, empty);
}

// A reader that finds the mark free while a Windows holder is between creating its file and
// marking it, and that looks for holders it cannot judge by their marks only after the holder has
// marked, released and deleted the file, never takes the lock for one left behind: the file is
// gone. From Linux and from Windows.
TEST_F(AcrossProcesses, AReaderThatLooksLateBesideAWindowsHolderSeesTheFileGone) {
    const std::string linux_program = linux_helper();
    const std::string go = dir / "go", done = dir / "done";
    const bool from_linux[] = {false, true};
    for (const bool linux_reader : from_linux) {
        SCOPED_TRACE(linux_reader ? "a Linux reader" : "a Windows reader");
        if (linux_reader && (linux_program.empty() || unix_path(lock).empty())) {
            printf("no Linux reader: needs the native helper in TANDREL_NATIVE_HELPER\n");
            continue;
        }
        std::remove(go.c_str());
        std::remove(done.c_str());
        ChildProcess holder("tandrel_helper", {"mark-late", lock, go, done});
        ASSERT_EQ(holder.read_line(), "created");
        const auto path = [&](const std::string& windows) {
            return linux_reader ? unix_path(windows) : windows;
        };
        ChildProcess reader(linux_reader ? linux_program : "tandrel_helper",
                            {"state-late-look", path(lock), path(go), path(done)});
        EXPECT_EQ(reader.read_line(), "state none");
        EXPECT_EQ(holder.read_line(), "removed");
    }
}
#else
// Under Wine, the wine server keeps a descriptor of every file that a Windows program has open,
// and a Windows holder from before the mark takes no mark. So while a wine server has the lock
// file open, a free mark proves nothing; a lock file that it does not have open is judged as
// before. A process that names itself as a wine server stands in for one here.
TEST_F(AcrossProcesses, ALockFileThatAWineServerHasOpenIsNeverLeftBehind) {
    const std::string text = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    const std::string other = dir / "other.lck";
    write_file(lock, text);
    write_file(other, text);
    if (TRGetLockState(other.c_str()) != LS_LEFT_BEHIND)
        GTEST_SKIP() << "a wine server runs here whose descriptors this user may not look at";
    {
        ChildProcess server("tandrel_helper", {"pose-as-wine-server", lock, "60000"});
        ASSERT_EQ(server.read_line(), "opened");
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_UNKNOWN);
        EXPECT_EQ(TRGetLockState(other.c_str()), LS_LEFT_BEHIND) << "only the file it has open";
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.TakeOverLock(0), 0);
        EXPECT_EQ(read_file(lock), text);
        server.kill();
    }
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LEFT_BEHIND);
}

// A wine server of another user, whose descriptors this user may not look at, makes an unmarked
// lock unknown where it could have the file open: a root server everywhere, another user's only
// where the file's mode lets that user open it. Stand-ins as above, made other users by setpriv,
// in a process namespace of their own, which hides the machine's real wine servers; the state is
// asked as user 65534. As root.
TEST_F(AcrossProcesses, AWineServerWhoseDescriptorsAreHiddenCountsWhereItCouldOpenTheFile) {
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/unshare"})
        if (geteuid() != 0 || !std::filesystem::exists(tool))
            GTEST_SKIP() << "other users and a process namespace need root and " << tool;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    const std::string elsewhere = dir / "elsewhere", said = dir / "said";
    write_file(elsewhere, "");
    ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0); // the asker's own
    ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
    const std::string helper = program_path("tandrel_helper");
    const auto as = [&](int user) {
        const std::string id = std::to_string(user);
        return "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups -- '" +
               helper + "' ";
    };
    // The state of the lock as 65534 sees it beside a stand-in that runs as server_user.
    const auto state_beside = [&](int server_user) {
        const std::string script = as(server_user) + "pose-as-wine-server '" + elsewhere +
                                   "' 60000 > '" + said + "' & while ! grep -q opened '" + said +
                                   "'; do sleep 0.01; done; " + as(65534) + "state '" + lock + "'";
        std::remove(said.c_str());
        return ChildProcess("/usr/bin/unshare",
                            {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", script})
            .read_line();
    };
    struct Case {
        int server_user;
        unsigned mode;
        std::string state;
    };
    const Case cases[] = {
        {0, 0600, "state unknown"},         // root opens any file
        {65533, 0600, "state left-behind"}, // that user cannot open it
        {65533, 0644, "state unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server_user) + " " + std::to_string(c.mode));
        ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
        EXPECT_EQ(state_beside(c.server_user), c.state);
    }
}

// "Another machine": a process with a host name and a /dev/shm of its own shares no mutex with
// this one, only the folder. It meets the lock through the lock file alone.
TEST_F(AcrossProcesses, AnotherMachineMeetsTheLockThroughTheLockFileAlone) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    {
        ChildProcess other("tandrel_helper", {"other-machine", "OTHERBOX", guarded, "0"});
        const std::string first = other.read_line();
        if (first.rfind("no other machine", 0) == 0) GTEST_SKIP() << first << " (needs root)";
        EXPECT_EQ(
            first, std::string("message Error: The file is currently locked by ") +
                       me.GetUsrName() + "\\nat the time " +
                       [&] {
                           char time[64];
                           file.GetLockFileInfo(time, sizeof time, LF_ENTRY_LOCKTIME);
                           return std::string(time);
                       }() +
                       ".");
        EXPECT_EQ(other.read_line(), "locked 0");
    }
    EXPECT_NE(file.Unlock(), 0);

    ChildProcess other("tandrel_helper", {"other-machine", "OTHERBOX", guarded, "60000"});
    ASSERT_EQ(other.read_line(), "locked 1");
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(messages.shown()[0].text.find(std::string(me.GetWndUsrName()) + "$OTHERBOX\n"),
              std::string::npos)
        << messages.shown()[0].text;
    EXPECT_EQ(file.IsLockedByMyUsrName(), 0) << "the same user, but on another computer";
    other.kill();
}
#endif

} // namespace
} // namespace tandrel::test
