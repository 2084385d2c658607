// Another user who can write a shared folder plants files there; this user runs what the tool
// advises. Two real users of this machine, made by the test as root and removed again: nothing of
// this user's may be deleted, nothing copied where the other can read it, nothing may hang, and
// the tool says what it refused. POSIX only; skips without root, useradd or setpriv.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"

namespace tandrel::test {
namespace {

#if !defined(_WIN32)
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = why_no_test_users(); !why.empty()) GTEST_SKIP() << why;
        fs::permissions(dir.path(), fs::perms(0755));
        me = make_test_user("tandrel", "a", dir / "home-a");
        other = make_test_user("tandrel", "b", dir / "home-b");
        ASSERT_FALSE(me.name.empty() || other.name.empty()) << "useradd failed";
        shared = dir / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms(0777)); // anyone may write; no sticky bit
        secret = me.home + "/private/secret";
        fs::create_directory(me.home + "/private");
        write_file(secret, "my private key");
        own(me, me.home + "/private", 0700);
        own(me, secret, 0600);
        if (as(me, {"--version"}).status != 0)
            GTEST_SKIP() << "the tool cannot be run by another user from "
                         << program_path("tandrel");
    }
    void TearDown() override {
        remove_test_user(me);
        remove_test_user(other);
    }

    static void own(const TestUser& user, const std::string& path, mode_t mode) {
        EXPECT_EQ(lchown(path.c_str(), user.uid, user.gid), 0) << path;
        if (!fs::is_symlink(path)) {
            EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        }
    }
    // What the other user writes into the shared folder.
    void plant(const std::string& path, const std::string& text) {
        write_file(path, text);
        own(other, path, 0666);
    }

    // The tool, run by user with their own settings, within a time limit.
    ProgramRun as(const TestUser& user, const std::vector<std::string>& args) {
        std::vector<std::string> all = as_user(user);
        for (const std::string& arg :
             {std::string("/usr/bin/env"), "VIZUVOR_STORE=" + user.home + "/vizuvor.conf",
              std::string("/usr/bin/timeout"), std::string("5"), program_path("tandrel")})
            all.push_back(arg);
        all.insert(all.end(), args.begin(), args.end());
        const auto began = Clock::now();
        ProgramRun run = run_program("/usr/bin/setpriv", all, true);
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(1)) << "it hung";
        return run;
    }
    std::string holder_of(const TestUser& user) const {
        const std::string mine = CzuSysUtil().GetUsrName();
        return user.name + mine.substr(mine.rfind('$'));
    }
    std::string lock_naming(const TestUser& user, const std::string& copy) const {
        return "UserName:" + holder_of(user) +
               "\nLockTime:Wed Nov  1 22:13:20 2023\nCopyFile: " + copy;
    }
    // The command that the editing sessions run: the helper, ending with status.
    std::vector<std::string> edit(const std::string& file, int status) const {
        return {"edit",       file,
                "--",         program_path("tandrel_helper"),
                "write-file", dir / "scratch",
                "x",          std::to_string(status)};
    }

    TempDir dir;
    TestUser me, other;
    std::string shared, secret;
};

// --force, which lets release go on with a lock whose state is unknown: a wine server of another
// user on this machine that could open the lock file (root's), whose descriptors this user may
// not look at, makes an unmarked lock unknown to it, and what is looked at here comes after the
// state.
TEST_F(TwoUsers, ACopyEntryNamingMyPrivateFileIsNeitherDeletedNorPutBack) {
    plant(shared + "/report.txt", "report");
    plant(shared + "/report.lck", lock_naming(me, secret));
    ProgramRun run = as(me, {"release", shared + "/report.txt", "--force"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(secret + ", which your journal does not record"), std::string::npos)
        << run.out;
    run = as(me, {"release", shared + "/report.txt", "--keep", "--force"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("was left alone"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(secret), "my private key");

    plant(shared + "/r2.txt", "shared text");
    plant(shared + "/r2.lck", lock_naming(me, secret));
    run = as(me, {"release", shared + "/r2.txt", "--rollback", "--force"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("--rollback-from PATH"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(shared + "/r2.txt"), "shared text");
    run = as(me, {"release", shared + "/r2.txt", "--rollback-from", shared + "/r2.txt", "--force"});
    EXPECT_EQ(run.status, 1) << "another user's file is never read: " << run.out;
    EXPECT_EQ(read_file(shared + "/r2.txt"), "shared text");
}

TEST_F(TwoUsers, PlantedMembersFailTheCopyAtOnceAndCopyNothing) {
    for (const char* member : {"/set.d01", "/set.d02", "/set.d04", "/set.d05"})
        plant(shared + member, "member");
    const std::string planted = shared + "/set.d03";
    for (const char* what : {"a FIFO", "a link to my private file"}) {
        SCOPED_TRACE(what);
        fs::remove(planted);
        if (std::string(what) == "a FIFO")
            mkfifo(planted.c_str(), 0666);
        else
            fs::create_symlink(secret, planted);
        own(other, planted, 0666);
        const ProgramRun run = as(me, edit(shared + "/set.d01", 0));
        EXPECT_EQ(run.status, 73) << run.out;
        EXPECT_FALSE(fs::exists(dir / "scratch")) << "the command ran without a backup";
        std::error_code ignored;
        for (fs::recursive_directory_iterator it(me.home + "/copies", ignored), end; it != end;
             it.increment(ignored))
            if (it->is_regular_file()) {
                EXPECT_NE(read_file(it->path().string()), "my private key") << it->path();
            }
        EXPECT_FALSE(fs::exists(shared + "/set.lck"));
    }
}

TEST_F(TwoUsers, SquattedPartialNamesDoNotBlockARollback) {
    const std::string file = shared + "/doc.txt";
    write_file(file, "original");
    own(me, file, 0644);
    plant(file + ".tandrel-partial", "squatted");
    for (int n = 1; n <= 20; ++n)
        plant(file + "." + std::to_string(n) + ".tandrel-partial", "squatted");
    const std::vector<std::string> session = {
        "edit", file, "--", "/bin/sh", "-c", "echo edited > " + file + "; exit 3"};
    const ProgramRun run = as(me, session);
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_EQ(read_file(file), "original") << run.out;
    EXPECT_FALSE(fs::exists(shared + "/doc.lck")) << run.out;
}

TEST_F(TwoUsers, ACopyFolderOfAnotherUserIsRefusedByName) {
    const std::string theirs = other.home + "/copies";
    fs::create_directory(theirs);
    own(other, theirs, 0777);
    fs::permissions(other.home, fs::perms(0755));
    write_file(me.home + "/vizuvor.conf",
               "Current Product=Quorant\n[Quorant\\InstallDir]\nClipboardDir=" + theirs + "\n");
    own(me, me.home + "/vizuvor.conf", 0600);
    ProgramRun run = as(me, {"copies"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("the copy-folder setting " + theirs + " is another user's folder"),
              std::string::npos)
        << run.out;
    const std::string file = me.home + "/notes.txt";
    write_file(file, "notes");
    own(me, file, 0644);
    run = as(me, edit(file, 0));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(fs::is_empty(theirs)) << "nothing of mine went into their folder";
}
#endif

} // namespace
} // namespace tandrel::test
