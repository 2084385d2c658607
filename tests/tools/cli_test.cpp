// The tandrel host, run as a process as its users run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

struct CliRun {
    int status;
    std::string out;
};

CliRun tandrel(const std::vector<std::string>& args) {
    ChildProcess cli("tandrel", args);
    CliRun run;
    run.out = cli.read_all();
    run.status = cli.wait();
    // Windows writes text with CR LF line ends.
    run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
    return run;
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
    EXPECT_EQ(all[0]["mine"], false);
    EXPECT_EQ(all[0]["holder"], "bob$PC2");
    EXPECT_EQ(all[0]["lock_time"], "Thu Nov  2 08:00:00 2023");
    EXPECT_EQ(all[0]["working_copy"], "C:\\c\\Temp7.dat");
    EXPECT_EQ(all[0]["kind"], "single");
    EXPECT_EQ(all[1]["kind"], "multipart");
    EXPECT_EQ(all[1]["locked"], false);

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

TEST_F(Cli, ReleaseRemovesOnlyTheOwnLeftOverLock) {
    const std::string copy = dir / "Temp9.dat";
    write_file(copy, "the backup");
    write_file(lock, std::string("UserName:") + me.GetUsrName() +
                         "\nLockTime:Wed Nov  1 22:13:20 2023\nCopyFile: " + copy);
    EXPECT_EQ(tandrel({"release", guarded}).status, 0);
    EXPECT_FALSE(file_exists(lock));
    EXPECT_EQ(read_file(copy), "the backup") << "the working copy stays";
    EXPECT_EQ(tandrel({"release", guarded}).status, 0) << "nothing to release";

    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    EXPECT_EQ(tandrel({"release", guarded}).status, 1);
    EXPECT_TRUE(file_exists(lock));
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

#if !defined(_WIN32)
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
