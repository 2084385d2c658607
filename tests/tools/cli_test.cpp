// The tandrel host, run as a process as its users run it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tandrel/tandrel.h"
#include "tandrel/version.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

using CliRun = ProgramRun;

// Its standard output, and with with_errors its messages too.
CliRun tandrel(const std::vector<std::string>& args, bool with_errors = false,
               const std::string& program = "tandrel") {
    return run_program(program, args, with_errors);
}

// What the tool says of a lock of this user's name that it cannot tell to be this computer's.
constexpr const char* kNameOnly =
    " (your user name and a computer name that matches this one in its first 15 characters)";

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir.path());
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
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tandrel({"status", "--check", guarded}).status, 1) << "one's own lock refuses a Lock";
    EXPECT_NE(run.out.find(std::string("by ") + me.GetUsrName() + kNameOnly), std::string::npos)
        << run.out;

    write_file(lock,
               "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\nCopyFile: C:\\c\\Temp7.dat");
    write_file(dir / "other.d01", "member");
    run = tandrel({"status", "--json", "--check", guarded, dir / "other.d01"});
    const nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["locked"], true);
    EXPECT_EQ(all[0]["state"], "left-behind");
    EXPECT_EQ(all[0]["mine"], false);
    EXPECT_EQ(all[0]["holder"], "bob$PC2");
    EXPECT_EQ(all[0]["holder_user"], "bob");
    EXPECT_EQ(all[0]["holder_computer"], "PC2");
    EXPECT_EQ(all[0]["lock_time"], "Thu Nov  2 08:00:00 2023");
    // The lock file's making as its file system records it, in UTC, whatever the text says.
    // Wine reports no birth time of a Unix file, and the change time tells nothing of a file
    // that carries a copy entry: the making is not known there.
#if defined(_WIN32)
    const bool born = unix_path(lock).empty();
#else
    const bool born = true;
#endif
    if (born) {
        const std::string at = all[0]["locked_at"];
        ASSERT_EQ(at.size(), 20u) << at;
        EXPECT_EQ(at.substr(0, 2), "20") << at;
        EXPECT_TRUE(at[10] == 'T' && at[19] == 'Z') << at;
        EXPECT_EQ(all[0]["locked_at_from"], "birth");
    } else {
        EXPECT_TRUE(all[0]["locked_at"].is_null()) << all[0];
        EXPECT_TRUE(all[0]["locked_at_from"].is_null()) << all[0];
    }
    EXPECT_EQ(all[0]["damaged"], false);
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

// A holder name keeps only 15 characters of its computer's name, so a lock of this user's name
// is called this computer's only where the library sees its holder here: a live mark held by a
// process of this computer, which Linux lists (Windows cannot tell). A lock file written by hand
// with no mark, or one whose mark nobody here holds, is never called this computer's.
TEST_F(Cli, OnlyAHolderSeenHereIsCalledThisComputer) {
    write_file(lock, std::string("UserName:") + me.GetUsrName() +
                         "\nLockTime:Wed Nov  1 22:13:20 2023\n");
    nlohmann::json one = nlohmann::json::parse(tandrel({"status", "--json", guarded}).out)[0];
    EXPECT_EQ(one["mine"], true);
    EXPECT_TRUE(one.at("this_computer").is_null()) << one;

    ChildProcess holder("tandrel_helper", {"adopt", lock, "60000"});
    ASSERT_EQ(holder.read_line(), "adopted");
    const CliRun run = tandrel({"status", guarded});
    one = nlohmann::json::parse(tandrel({"status", "--json", guarded}).out)[0];
    EXPECT_EQ(one["state"], "live");
    EXPECT_EQ(one["mine"], true);
#if defined(_WIN32)
    EXPECT_TRUE(one.at("this_computer").is_null()) << one;
    EXPECT_NE(run.out.find(std::string("by ") + me.GetUsrName() + kNameOnly), std::string::npos)
        << run.out;
#else
    if (file_server_runs_here())
        GTEST_SKIP() << "a file server runs here: its clients' marks are listed as ours";
    EXPECT_EQ(one["this_computer"], true);
    EXPECT_NE(run.out.find(std::string("by ") + me.GetUsrName() + " (you, on this computer)"),
              std::string::npos)
        << run.out;
#endif
}

// A path is shown as its user typed it: on Windows a backslash separates folders, and a doubled
// one would be a path that nobody could paste back. Elsewhere it is a character of a name, and
// shows doubled as in any text.
TEST_F(Cli, StatusShowsPathsAsTyped) {
    write_file(lock,
               "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\nCopyFile: C:\\c\\Temp7.dat");
    const CliRun run = tandrel({"status", guarded});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), guarded) << run.out;
    EXPECT_NE(run.out.find("lock file:    " + lock + "\n"), std::string::npos) << run.out;
    const std::string copy = separator() == '\\' ? "C:\\c\\Temp7.dat" : "C:\\\\c\\\\Temp7.dat";
    EXPECT_NE(run.out.find("working copy: " + copy), std::string::npos) << run.out;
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

// A commit whose working copy cannot be deleted keeps the changes, and edit says that the copy
// stays instead of reporting it removed. An immutable file is one that even root cannot delete.
TEST_F(Cli, EditSaysWhenItsWorkingCopyCouldNotBeRemoved) {
#if defined(_WIN32)
    GTEST_SKIP() << "an immutable file is made with chattr, on Linux";
#else
    const std::string copy = dir / "proj.bak";
    write_file(copy, "probe");
    const bool immutable = run_program("/usr/bin/chattr", {"+i", copy}).status == 0;
    run_program("/usr/bin/chattr", {"-i", copy});
    std::filesystem::remove(copy);
    if (!immutable) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    const CliRun run =
        tandrel({"edit", guarded, "--copy", copy, "--", "/usr/bin/chattr", "+i", copy}, true);
    run_program("/usr/bin/chattr", {"-i", copy});
    EXPECT_EQ(run.status, 74) << run.out;
    EXPECT_NE(run.out.find("could not be removed and stays at"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("working copy removed"), std::string::npos) << run.out;
    EXPECT_FALSE(file_exists(lock));
#endif
}

// Each command with the guarded file spelt relative to a current folder that is not the file's
// (the bare and ./ spellings from the file's own): the same results as with the path from the
// root, and the paths shown as typed. A bare --copy name lies in the current folder.
TEST_F(Cli, RelativeSpellingsWorkAsThePathFromTheRoot) {
    namespace fs = std::filesystem;
    const std::string folder = dir / "a" + separator() + "b";
    fs::create_directories(folder + separator() + "c");
    const std::string file = folder + separator() + "notes.txt";
    const std::string lock_file = folder + separator() + "notes.lck";
    const std::string journal = dir / "tandrel-journal";
    write_file(file, "original");
    struct Row {
        const char* name;
        std::string cwd, path;
    };
    std::vector<Row> rows = {
        {"bare", folder, "notes.txt"},
        {"dot", folder, std::string(".") + separator() + "notes.txt"},
        {"sub", dir / "a", std::string("b") + separator() + "notes.txt"},
        {"up", folder + separator() + "c", std::string("..") + separator() + "notes.txt"},
        {"from the root", folder + separator() + "c", file},
    };
    if (separator() == '\\') {
        rows.push_back({"forward up", folder + "\\c", "../notes.txt"});
        rows.push_back({"mixed", dir.path(), "a/b\\notes.txt"});
        rows.push_back({"drive-relative", folder, file.substr(0, 2) + "notes.txt"});
    }
    struct Back {
        fs::path folder = fs::current_path();
        ~Back() { fs::current_path(folder); }
    } back;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::current_path(row.cwd);
        const std::string typed_lock = row.path.substr(0, row.path.size() - 3) + "lck";
        const auto journal_is_empty = [&journal] {
            std::error_code none;
            for (fs::directory_iterator it(journal, none), end; it != end; it.increment(none))
                if (it->path().extension() == ".copy") return false;
            return true;
        };
        const std::vector<std::string> failing = {program_path("tandrel_helper"), "write-file",
                                                  row.path, "edited", "3"};
        std::vector<std::string> args = {"edit", row.path, "--"};
        args.insert(args.end(), failing.begin(), failing.end());
        CliRun run = tandrel(args, true);
        EXPECT_EQ(run.status, 3) << run.out;
        EXPECT_NE(run.out.find(row.path + " rolled back"), std::string::npos) << run.out;
        EXPECT_EQ(read_file(file), "original");
        EXPECT_FALSE(file_exists(lock_file));
        EXPECT_TRUE(journal_is_empty());

        args = {"edit", row.path, "--copy", "notes.bak", "--"};
        args.insert(args.end(), failing.begin(), failing.end());
        run = tandrel(args, true);
        EXPECT_EQ(run.status, 3) << run.out;
        EXPECT_NE(run.out.find("working copy at notes.bak\n"), std::string::npos) << run.out;
        EXPECT_EQ(read_file(file), "original");
        EXPECT_EQ(read_file(row.cwd + separator() + "notes.bak"), "original");
        EXPECT_TRUE(journal_is_empty());
        fs::remove(row.cwd + separator() + "notes.bak");

        // A session that ended without unlocking, whose copy path was relative.
        fs::create_directories(row.cwd + separator() + "bk");
        const std::string copy = std::string("bk") + separator() + "notes.bak";
        {
            CzuTandrel crashed(row.path.c_str(), FILE_TYPE_SINGLE, "lck");
            ASSERT_EQ(crashed.Lock(), 1);
            ASSERT_EQ(crashed.CreateCopy(copy.c_str()), 1);
            write_file(file, "half-edited");
        }
        run = tandrel({"status", row.path});
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), row.path) << run.out;
        EXPECT_NE(run.out.find("lock file:    " + typed_lock + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("working copy: " + copy + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(tandrel({"release", row.path}).status, 1) << "a backup is recorded";
        run = tandrel({"release", row.path, "--rollback"}, true);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(file), "original");
        EXPECT_FALSE(file_exists(lock_file));
        EXPECT_TRUE(journal_is_empty());
        fs::remove_all(row.cwd + separator() + "bk");
    }
}

// A left-behind session whose working copy was deleted since: release --rollback says that the
// copy is gone, with the status of a missing file, and leaves the lock; --keep then clears it.
TEST_F(Cli, ReleaseSaysThatTheWorkingCopyIsGone) {
    const std::string copy = dir / "proj.bak";
    {
        CzuTandrel crashed(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(crashed.Lock(), 1);
        ASSERT_EQ(crashed.CreateCopy(copy.c_str()), 1);
    }
    ASSERT_TRUE(std::filesystem::remove(copy));
    CliRun run = tandrel({"release", guarded, "--rollback"}, true);
    EXPECT_EQ(run.status, 66) << run.out;
    EXPECT_NE(run.out.find(copy + " that the lock of " + guarded + " names is gone"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(read_file(guarded), "original");
    run = tandrel({"release", guarded, "--keep"}, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("the working copy " + copy + " was gone already"), std::string::npos)
        << run.out;
    EXPECT_FALSE(file_exists(lock));
}

// Each command under each condition that stops it: the message names the cause, and the exit
// status tells whether trying again can help. An edit that is stopped never runs its command.
TEST_F(Cli, EachCommandNamesTheCauseAndItsStatus) {
    const std::string foreign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    const std::string marker = dir / "ran";
    const std::string missing = dir / "missing.dat";
    const std::string locked_folder = dir / "ro";
    const std::string in_locked = locked_folder + separator() + "proj.dat";
    enum Condition {
        kMissing,
        kNoPermission,
        kUnreadableLock, // another user's lock file, which this user may not open
        kReadOnly,
        kReadOnlyLeftBehind, // a left-behind lock seen through a read-only mount
        kDamaged,
        kLive,
        kLeftBehind
    };
    const struct {
        Condition condition;
        std::vector<std::string> args; // FILE stands for the guarded file of the condition
        int status;
        const char* says;
    } cases[] = {
        {kMissing, {"status", "FILE"}, 66, "not found"},
        {kMissing, {"edit", "FILE"}, 66, "not found"},
        {kMissing, {"release", "FILE"}, 66, "not found"},
        {kMissing, {"list", "FILE"}, 66, "No such file or directory"}, // the tool's own listing
        {kNoPermission, {"edit", "FILE"}, 77, "permission denied"},
        {kNoPermission, {"status", "--check", "FILE"}, 0, "locked:       no"},
        {kReadOnly, {"edit", "FILE"}, 73, "read-only file system"},
        {kReadOnly, {"status", "FILE"}, 0, "locked:       no"},
        {kUnreadableLock, {"status", "FILE"}, 77, "cannot be read: permission denied"},
        {kUnreadableLock, {"edit", "FILE"}, 77, "cannot be read: permission denied"},
        {kUnreadableLock, {"release", "--force", "FILE"}, 77, "cannot be read: permission denied"},
        {kReadOnlyLeftBehind, {"release", "--force", "FILE"}, 73, "read-only file system"},
        {kDamaged, {"status", "--check", "FILE"}, 1, "first line: \"Nonsense\\x1b\""},
        {kDamaged, {"edit", "FILE"}, 65, "damaged lock file"},
        {kDamaged, {"release", "FILE"}, 1, "--force removes it"},
        {kDamaged, {"release", "--force", "FILE"}, 0, "removed"},
        {kLive, {"status", "--check", "FILE"}, 1, "state:        live"},
        {kLive, {"edit", "FILE"}, 75, "locked by bob$PC2 since"},
        {kLive, {"release", "--force", "FILE"}, 75, "a session still runs there"},
        {kLeftBehind, {"status", "--check", "FILE"}, 1, "state:        left-behind"},
        {kLeftBehind, {"edit", "FILE"}, 69, "`tandrel release --force` clears it"},
        {kLeftBehind, {"release", "FILE"}, 1, "--force removes it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.condition));
        std::string file = guarded, program = "tandrel";
        std::vector<std::string> prefix;
        std::unique_ptr<ReadOnlyFolder> read_only;
        std::unique_ptr<ChildProcess> holder;
        switch (c.condition) {
        case kMissing:
            file = missing;
            break;
        case kUnreadableLock:
        case kNoPermission:
            // Root may write anywhere: the tool runs as nobody, in a folder that is root's.
#if defined(_WIN32)
            continue;
#else
            if (geteuid() != 0 || !file_exists("/usr/bin/setpriv")) {
                std::cout << "skipped: running the tool as another user needs root and setpriv\n";
                continue;
            }
            program = "/usr/bin/setpriv";
            prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program_path("tandrel")};
            if (c.condition == kUnreadableLock) {
                write_file(lock, foreign);
                chmod(lock.c_str(), 0600);
            }
#endif
            break;
        case kReadOnly:
        case kReadOnlyLeftBehind:
            read_only = std::make_unique<ReadOnlyFolder>(
                locked_folder, [&](const std::string& f) {
                    write_file(f + "/proj.dat", "x");
                    if (c.condition == kReadOnlyLeftBehind) write_file(f + "/proj.lck", foreign);
                });
            if (!read_only->ready()) {
                std::cout << "skipped: " << read_only->reason() << "\n";
                continue;
            }
            file = in_locked;
            break;
        case kDamaged:
            write_file(lock, "Nonsense\x1b\n");
            break;
        case kLive:
        case kLeftBehind:
            write_file(lock, foreign);
            if (c.condition == kLive) {
                holder = std::make_unique<ChildProcess>(
                    "tandrel_helper", std::vector<std::string>{"adopt", lock, "60000"});
                ASSERT_EQ(holder->read_line(), "adopted");
            }
            break;
        }
        std::vector<std::string> args = prefix;
        for (const std::string& arg : c.args)
            args.push_back(arg == "FILE" ? file : arg);
        if (c.args[0] == "edit") {
            args.push_back("--");
            for (const std::string& arg :
                 {program_path("tandrel_helper"), std::string("write-file"), marker,
                  std::string("x"), std::string("0")})
                args.push_back(arg);
        }
        const CliRun run = tandrel(args, true, program);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        if (c.status >= 2) {
            EXPECT_NE(run.out.find("tandrel: "), std::string::npos) << run.out;
        }
        EXPECT_FALSE(file_exists(marker)) << "the command ran";
        holder.reset();
        std::remove(lock.c_str());
    }
}

// list: every lock in a folder, with what each guards; read back from its JSON.
TEST_F(Cli, ListShowsEveryLockOfAFolder) {
    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\nCopyFile: " +
                         (dir / "Temp3.dat"));
    write_file(dir / "plan.d01", "member");
    write_file(dir / "plan.d02", "member");
    write_file(dir / "plan.lck", std::string("UserName:") + me.GetUsrName() +
                                     "\nLockTime:Wed Nov  1 22:13:20 2023\n");
    write_file(dir / "other.txt", "no lock");
    const CliRun run = tandrel({"list", dir.path(), "--json"});
    EXPECT_EQ(run.status, 0);
    const nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_EQ(all.size(), 2u) << run.out;
    EXPECT_EQ(all[0]["files"], nlohmann::json::array({"plan.d01", "plan.d02"}));
    EXPECT_EQ(all[0]["mine"], true);
    EXPECT_EQ(all[0]["holder_user"], me.GetWndUsrName());
    EXPECT_EQ(all[1]["files"], nlohmann::json::array({"proj.dat"}));
    EXPECT_EQ(all[1]["holder"], "bob$PC2");
    EXPECT_EQ(all[1]["state"], "left-behind");
    EXPECT_EQ(all[1]["working_copy"], dir / "Temp3.dat");
    const CliRun text = tandrel({"list", dir.path()});
    EXPECT_NE(text.out.find("guards:       plan.d01, plan.d02"), std::string::npos) << text.out;
}

// What stands at a lock path that is no single lock file, as status, release --force and edit see
// it: each says the same of it, and release does what status says it does.
TEST_F(Cli, WhatIsNoSingleLockFile) {
    namespace fs = std::filesystem;
    const std::string bob = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> planted;
        const char* is;
        bool locked;
        const char* status_says;
        int release; // the status of release --force
        const char* release_says;
        int edit;
        const char* edit_says;
    };
    std::vector<Row> rows = {
        {"a name too long for a file system",
         dir / (std::string(252, 'n') + ".x"),
         {},
         "a name too long",
         false,
         "no, and it cannot be",
         0,
         "is not locked, and cannot be",
         73,
         "longer than a file system allows"},
    };
#if !defined(_WIN32)
    rows.push_back({"two spellings",
                    guarded,
                    {dir / "proj.LCK", dir / "PROJ.lck"},
                    "several spellings",
                    true,
                    "remove all of them but one yourself",
                    1,
                    "remove all of them but one yourself",
                    65,
                    "remove all of them but one"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(row.file, "original");
        for (const std::string& planted : row.planted)
            write_file(planted, bob);
        const nlohmann::json one =
            nlohmann::json::parse(tandrel({"status", "--json", row.file}).out)[0];
        EXPECT_EQ(one["lock_file_is"], row.is);
        EXPECT_EQ(one["locked"], row.locked);
        CliRun run = tandrel({"status", "--check", row.file});
        EXPECT_EQ(run.status, 1) << "no Lock can be had";
        EXPECT_NE(run.out.find(row.status_says), std::string::npos) << run.out;
        run = tandrel({"release", "--force", row.file}, true);
        EXPECT_EQ(run.status, row.release) << run.out;
        EXPECT_NE(run.out.find(row.release_says), std::string::npos) << run.out;
        for (const std::string& planted : row.planted)
            EXPECT_TRUE(file_exists(planted)) << "release cannot tell which one is meant";
        run = tandrel({"edit", row.file, "--", program_path("tandrel_helper"), "write-file",
                       row.file, "edited", "0"},
                      true);
        EXPECT_EQ(run.status, row.edit) << run.out;
        EXPECT_NE(run.out.find(row.edit_says), std::string::npos) << run.out;
        EXPECT_EQ(read_file(row.file), "original");
        for (const std::string& planted : row.planted)
            fs::remove(planted);
    }
}

// A file that is not there has its place among the others in status --json, with its error.
TEST_F(Cli, StatusJsonOfAMissingFileSaysSo) {
    const std::string missing = dir / "missing.dat";
    const CliRun run = tandrel({"status", "--json", missing, guarded});
    EXPECT_EQ(run.status, 66);
    const nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_EQ(all.size(), 2u) << run.out;
    EXPECT_EQ(all[0]["file"], missing);
    EXPECT_EQ(all[0]["error"], "not found");
    EXPECT_EQ(all[1]["file"], guarded);
    EXPECT_EQ(all[1]["locked"], false);
}

// --wait: it gives up with 75 once its time is over, and it takes the lock once the holder goes.
// The holder holds for long enough that even a slow start of the tool (a loaded machine under
// Wine takes seconds) still finds it there.
TEST_F(Cli, EditWaitsForTheHolder) {
    ChildProcess holder("tandrel_helper", {"lock-hold", guarded, "6000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    std::vector<std::string> brief = edit_writing("too early", 0);
    brief.insert(brief.begin() + 2, "--wait=0.3");
    const auto start = std::chrono::steady_clock::now();
    CliRun run = tandrel(brief, true);
    EXPECT_EQ(run.status, 75) << run.out;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_NE(run.out.find("gave up waiting"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(guarded), "original");

    std::vector<std::string> patient = edit_writing("after the holder", 0);
    patient.insert(patient.begin() + 2, "--wait");
    run = tandrel(patient, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(holder.read_line(), "unlocked 1");
    EXPECT_EQ(read_file(guarded), "after the holder");
    EXPECT_FALSE(file_exists(lock));
}

// copies lists the folder the copies really go to and only what is a copy; --prune removes what
// no lock file records, never a copy that one does, nor anything that is no copy.
TEST_F(Cli, PruneRemovesOnlyCopiesThatNoLockRecords) {
    namespace fs = std::filesystem;
    const std::string copies = dir / "copies";
    fs::create_directories(copies);
    ZuRegSetUserInfo("InstallDir", "ClipboardDir", copies.c_str());
    const std::string left = copies + separator() + "Temp1.dat";     // as a Rollback leaves it
    const std::string stranger = copies + separator() + "notes.txt"; // no copy at all
    for (const std::string& file : {left, stranger})
        write_file(file, "old");
    std::string recorded;
    {
        CzuTandrel crashed(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(crashed.Lock(), 1);
        ASSERT_EQ(crashed.CreateCopy(nullptr), 1);
        char copy[512];
        crashed.GetCopyFilePath(copy);
        recorded = copy;
    } // ends without unlocking, as a crash does

    EXPECT_EQ(tandrel({"copies", "--prune", "0", dir.path()}, true).status, 2)
        << "no folders are needed, and none are taken";
    CliRun run = tandrel({"copies", "--prune", "0", "--dry-run", "--json"});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(file_exists(left)) << "a dry run removes nothing";
    run = tandrel({"copies", "--prune", "0", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(file_exists(left));
    EXPECT_TRUE(file_exists(recorded));
    EXPECT_TRUE(file_exists(stranger));
    const nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_EQ(all.size(), 2u) << run.out;
    for (const nlohmann::json& copy : all) {
        if (copy["path"] == left) {
            EXPECT_EQ(copy["pruned"], true);
            continue;
        }
        EXPECT_EQ(copy["path"], recorded);
        EXPECT_EQ(copy["recorded_by"],
                  fs::canonical(dir.path()).string() + separator() + "proj.lck");
        EXPECT_EQ(copy["pruned"], false);
        EXPECT_LT(copy["age_seconds"].get<long long>(), 60) << "its own age, not its source's";
    }

    ZuRegSetUserInfo("InstallDir", "ClipboardDir", ".");
    run = tandrel({"copies"}, true);
    EXPECT_NE(run.out.find("the copy-folder setting . is no path from the root; the copies go to"),
              std::string::npos)
        << run.out;
}

TEST_F(Cli, UsageErrorsAndTheVersion) {
    CliRun run = tandrel({"edit", "--", "vi"}, true);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("tandrel: edit needs FILE before --"), std::string::npos) << run.out;
    run = tandrel({"status", "--bogus", guarded}, true);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.rfind("tandrel: ", 0), 0u) << run.out;
    run = tandrel({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "tandrel " TANDREL_VERSION "\n");
    run = tandrel({"--help"});
    EXPECT_NE(run.out.find("77  permission denied"), std::string::npos) << run.out;
}

TEST_F(Cli, CheckOfALocalFolderVouchesForItAndLeavesNothingBehind) {
    CliRun run = tandrel({"check", dir.path(), "--json"});
    EXPECT_EQ(run.status, 0) << run.out;
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["exclusive_create"], "yes");
    EXPECT_EQ(report["byte_range_locks"], "yes");
    EXPECT_EQ(report["letter_case"], separator() == '/' ? "distinguished" : "ignored");
    for (const char* field : {"file_system", "source", "mount_point", "options", "attribute_cache",
                              "excludes_computers", "warnings", "folder"})
        EXPECT_TRUE(report.contains(field)) << field;
    // The mark reaches everyone here: no holder renews a heartbeat, and no probe is made for it.
    EXPECT_EQ(report["heartbeat"]["needed"], "no") << run.out;
    EXPECT_TRUE(report["heartbeat"]["stopped"].is_null()) << run.out;
    EXPECT_NE(tandrel({"check", dir.path()}).out.find("heartbeat:"), std::string::npos);
    // A folder that is not there is named, with the status of a missing input.
    run = tandrel({"check", dir / "missing"}, true);
    EXPECT_EQ(run.status, 66);
    EXPECT_NE(run.out.find(dir / "missing"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("file system:"), std::string::npos) << run.out;
    // The case probe's file is gone again: the guarded file is all the folder holds.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

// Two containers whose overlays share one lower folder can both take one lock, each in its own
// upper folder: check says that nothing is known of either guarantee there, and exits 1.
TEST_F(Cli, CheckOfAnOverlaySaysUnknown) {
    OverlayPair overlays(dir / "overlays");
    if (!overlays.ready()) GTEST_SKIP() << overlays.reason();
    const CliRun run = tandrel({"check", overlays.merged(1), "--json"});
    EXPECT_EQ(run.status, 1) << run.out;
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["file_system"], "overlay");
    EXPECT_EQ(report["exclusive_create"], "unknown");
    EXPECT_EQ(report["byte_range_locks"], "unknown");
    EXPECT_EQ(report["excludes_computers"], false);
    ASSERT_FALSE(report["warnings"].empty());
    const CliRun table = tandrel({"check", overlays.merged(0)}, true);
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("exclusive creation across computers: unknown"), std::string::npos)
        << table.out;
}

// Where the mark stays on this computer (FUSE), holders renew a heartbeat, and check says whether
// a reader can judge one here: the file server's time, read from a probe file that goes again,
// and the birth times that tell a stopped heartbeat from a file left alone, as the file system
// itself shows them.
TEST_F(Cli, CheckOfAFuseFolderSaysWhatItsHeartbeatsShow) {
    const FuseMirror mirror(dir.path(), dir.path() + "-mirror");
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    const std::string seen = dir.path() + "-mirror";
    const CliRun run = tandrel({"check", seen, "--json"});
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    const nlohmann::json& heartbeat = report["heartbeat"];
    EXPECT_EQ(heartbeat["needed"], "yes") << run.out;
    EXPECT_EQ(heartbeat["server_time"], "yes") << run.out;
#if !defined(_WIN32)
    struct statx born;
    const bool kept = statx(AT_FDCWD, (seen + "/proj.dat").c_str(), AT_SYMLINK_NOFOLLOW,
                            STATX_BTIME, &born) == 0 &&
                      (born.stx_mask & STATX_BTIME) != 0;
    EXPECT_EQ(heartbeat["birth_times"], kept ? "yes" : "no") << run.out;
#endif
    EXPECT_EQ(heartbeat["stopped"], heartbeat["birth_times"] == "yes" ? "left-behind" : "unknown")
        << run.out;
    const std::string table = tandrel({"check", seen}).out;
    EXPECT_NE(table.find("heartbeat:"), std::string::npos) << table;
    EXPECT_NE(table.find("holders renew one every 10 s; the file server's time"), std::string::npos)
        << table;
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << "the probe files are gone again";
}

// What release does with each kind of lock: never a live one, this user's own left-behind one as
// it is, anyone else's only with --force, and a recorded working copy never silently.
TEST_F(Cli, ReleaseActsOnTheStateOfTheLock) {
    const std::string own =
        std::string("UserName:") + me.GetUsrName() + "\nLockTime:Wed Nov  1 22:13:20 2023\n";
    const std::string foreign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    // A copy entry that the user's journal does not record: another user may have written it.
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
        {"left behind, rolled back", recording, false, {"--rollback"}, 1, true, "edited", true},
        {"left behind, rolled back from the checked copy",
         recording,
         false,
         {"--rollback-from", backup},
         0,
         false,
         "backup",
         true},
        {"left behind, kept", recording, false, {"--keep"}, 0, false, "edited", true},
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
// none, nor by its age a holder that renews nothing (an older one): release refuses without
// --force.
TEST_F(Cli, ReleaseOfALockWhoseHolderTheFolderCannotTell) {
    const FuseMirror mirror(dir.path(), dir.path() + "-mirror");
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    write_file(lock, std::string("UserName:") + me.GetUsrName() + "\nLockTime:now\n");
    std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::hours(24));
    const std::string seen = dir.path() + "-mirror" + separator() + "proj.dat";
    EXPECT_NE(tandrel({"status", seen}).out.find("state:        unknown"), std::string::npos);
    EXPECT_EQ(tandrel({"release", seen}).status, 1);
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(tandrel({"release", seen, "--force"}).status, 0);
    EXPECT_FALSE(file_exists(lock));
}

// A Linux holder of a folder that is also reached through FUSE, which keeps byte-range locks to
// itself: through the mirror its mark is free, but its lock file is younger than a heartbeat's
// window, so it is live all the same, and nobody may take it for gone. Under Wine, which
// calls every drive fixed, this is what a FUSE folder mapped as a drive looks like from Windows.
TEST_F(Cli, ALiveHolderSeenThroughAFolderThatCannotTell) {
    const std::string holder_program = linux_helper();
    if (holder_program.empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    const FuseMirror mirror(dir.path(), dir.path() + "-mirror");
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    // Long enough for the looks below; a Linux child under Wine is waited for, not killed.
    ChildProcess holder(holder_program, {"lock-hold", unix_path(guarded), "8000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    const std::string seen = dir.path() + "-mirror" + separator();
    EXPECT_EQ(TRGetLockState((seen + "proj.lck").c_str()), LS_LIVE);
    EXPECT_EQ(tandrel({"release", seen + "proj.dat"}).status, 75);
    RecordedMessages messages;
    CzuTandrel file((seen + "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    ChildProcess observer(holder_program, {"state", unix_path(lock)});
    EXPECT_EQ(observer.read_line(), "state live") << "the holder keeps its lock";
}

// Sessions of edit in a FUSE folder with its default caching of attributes (bindfs keeps them a
// second): commit and rollback, the copy in the copy folder and beside the file in the mirror.
// Each session's file is written anew first, behind the mirror's back when behind is set, just
// after the last session left it shorter there, as another computer's edit of a shared file is.
// Every backup is the whole original.
void edit_in_mirror(const std::string& folder, bool behind) {
    const FuseMirror mirror(folder, folder + "-mirror");
    if (!mirror.ready()) GTEST_SKIP() << mirror.reason();
    const std::string seen = folder + "-mirror" + separator(), file = seen + "proj.dat";
    const std::string guarded = folder + separator() + "proj.dat";
    const std::string text = "the original text, longer than any edit";
    struct Case {
        const char* name;
        bool beside; // the copy in the mirror, beside the file
        int status;  // the command's
    };
    const Case cases[] = {{"commit", false, 0},
                          {"rollback", false, 1},
                          {"commit beside", true, 0},
                          {"rollback beside", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(behind ? guarded : file, text);
        std::vector<std::string> args = {"edit", file};
        if (c.beside) args.insert(args.end(), {"--copy", seen + "proj.bak"});
        args.insert(args.end(), {"--", program_path("tandrel_helper"), "write-file", file, "edited",
                                 std::to_string(c.status)});
        const CliRun run = tandrel(args, true);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(read_file(guarded), c.status == 0 ? "edited" : text) << run.out;
        EXPECT_FALSE(file_exists(folder + separator() + "proj.lck"));
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Temp", 0) != 0 && name != "proj.bak") continue;
            EXPECT_EQ(read_file(entry.path().string()), text) << name << " is the whole original";
            ++copies;
            std::filesystem::remove(entry.path());
        }
        EXPECT_EQ(copies, c.status == 0 ? 0 : 1) << "a rollback leaves its copy, a commit none";
    }
}

TEST_F(Cli, EditInAFolderThatCachesAttributes) {
    edit_in_mirror(dir.path(), false);
}

// A Windows program cannot ask the file system for fresh attributes: under Wine, whose reads of a
// FUSE folder end at the size the kernel cached, a file lengthened behind the mirror is read short
// for as long as the cache keeps it.
TEST_F(Cli, EditOfAFileLengthenedBehindAFolderThatCachesAttributes) {
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows program cannot ask a FUSE folder under Wine for fresh attributes";
#endif
    edit_in_mirror(dir.path(), true);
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
