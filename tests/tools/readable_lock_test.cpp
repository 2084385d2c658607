// A lock file that another user reads: whatever the holder's umask, the other user sees who holds
// the file, waits for it and clears it once it is left behind. Two real users of this machine, made
// by the test as root and removed again. POSIX only; skips without root, useradd or setpriv.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"

namespace tandrel::test {
namespace {

#if !defined(_WIN32)
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ReadableLock : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (const std::string why = why_no_test_users(); !why.empty()) GTEST_SKIP() << why;
        fs::permissions(dir.path(), fs::perms(0755));
        holder = make_test_user("trmode", "h", dir / "home-h");
        reader = make_test_user("trmode", "r", dir / "home-r");
        ASSERT_FALSE(holder.name.empty() || reader.name.empty()) << "useradd failed";
        shared = dir / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms(0777));
        file = shared + "/report.txt";
        write_file(file, "report");
        fs::permissions(file, fs::perms(0666));
    }
    void TearDown() override {
        remove_test_user(holder);
        remove_test_user(reader);
    }

    // program with args, run by user under the umask of this test's parameter, within 10 s.
    std::vector<std::string> as(const TestUser& user, const std::string& program,
                                const std::vector<std::string>& args) const {
        std::string command = std::string("umask ") + GetParam() + "; exec";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        std::vector<std::string> all = as_user(user);
        for (const std::string& arg :
             {std::string("/usr/bin/env"), "VIZUVOR_STORE=" + user.home + "/vizuvor.conf",
              std::string("/usr/bin/timeout"), std::string("10"), std::string("/bin/sh"),
              std::string("-c"), command, std::string("sh"), program})
            all.push_back(arg);
        return all;
    }
    // In a PID namespace of its own: a wine server elsewhere on the machine whose descriptors
    // this user cannot read would make every unmarked lock unknown to it, and a left-behind one is
    // what is asked here.
    ProgramRun tool(const TestUser& user, std::vector<std::string> args) const {
        args.insert(args.begin(), program_path("tandrel"));
        std::vector<std::string> all = {"--pid", "--fork", "--mount-proc", "/usr/bin/setpriv"};
        for (std::string& arg : as(user, "", args))
            all.push_back(std::move(arg));
        return run_program("/usr/bin/unshare", all, true);
    }
    std::vector<std::string> helper(const TestUser& user,
                                    const std::vector<std::string>& args) const {
        std::vector<std::string> all = {program_path("tandrel_helper")};
        all.insert(all.end(), args.begin(), args.end());
        return as(user, "", all);
    }

    TempDir dir;
    TestUser holder, reader;
    std::string shared, file;
};

TEST_P(ReadableLock, AnotherUserReadsWaitsForAndClearsIt) {
    const std::string lock = shared + "/report.lck";
    {
        ChildProcess held("/usr/bin/setpriv", helper(holder, {"lock-hold", file, "1500"}));
        ASSERT_EQ(held.read_line(), "locked 1");
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        const ProgramRun status = tool(reader, {"status", file, "--json"});
        EXPECT_EQ(status.status, 0) << status.out;
        EXPECT_TRUE(contains(status.out, "\"damaged\": false")) << status.out;
        EXPECT_TRUE(contains(status.out, "\"state\": \"live\"")) << status.out;
        EXPECT_TRUE(contains(status.out, "\"holder_user\": \"" + holder.name + "\"")) << status.out;

        const ProgramRun waited = tool(reader, {"edit", file, "--wait=8", "--", "/bin/true"});
        EXPECT_EQ(waited.status, 0) << "the reader's edit once the holder let go: " << waited.out;
        EXPECT_EQ(held.wait(), 0);
    }

    ChildProcess left("/usr/bin/setpriv", helper(holder, {"lock-leave", file}));
    ASSERT_EQ(left.read_line(), "locked 1");
    left.wait();
    const ProgramRun status = tool(reader, {"status", file, "--json"});
    EXPECT_TRUE(contains(status.out, "\"damaged\": false")) << status.out;
    EXPECT_TRUE(contains(status.out, "\"state\": \"left-behind\"")) << status.out;
    const ProgramRun edit = tool(reader, {"edit", file, "--", "/bin/true"});
    EXPECT_EQ(edit.status, 69) << "left behind, not damaged: " << edit.out;
    {
        // Taking over a lock file one cannot write makes it anew as one's own, text and all;
        // whoever comes next, through the read-only way or the usual one, finds it held.
        const std::string text = read_file(lock);
        ChildProcess taker("/usr/bin/setpriv", helper(reader, {"adopt", lock, "1500"}));
        ASSERT_EQ(taker.read_line(), "adopted");
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, reader.uid);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(read_file(lock), text);
        for (const TestUser* next : {&holder, &reader}) {
            ChildProcess second("/usr/bin/setpriv", helper(*next, {"adopt", lock, "0"}));
            EXPECT_EQ(second.read_line(), "refused") << next->name;
            second.wait();
        }
        EXPECT_EQ(taker.wait(), 0);
    }
    const ProgramRun released = tool(reader, {"release", file, "--force"});
    EXPECT_EQ(released.status, 0) << released.out;
    EXPECT_FALSE(fs::exists(lock));
}

INSTANTIATE_TEST_SUITE_P(HoldersUmask, ReadableLock, ::testing::Values("077", "022"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("umask") + info.param;
                         });
#endif

} // namespace
} // namespace tandrel::test
