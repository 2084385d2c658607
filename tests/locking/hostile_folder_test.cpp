// Whatever lies at the lock path of a guarded file, as anyone who can write the shared folder can
// put it there: every operation answers at once, agrees with the others, and deletes nothing that
// is no lock file (release only with --force, and never what a link points to).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

class HostileFolder : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir / "copies");
        fs::create_directories(dir / "copies");
    }

    // Runs what, and expects it to answer within a few seconds: a hang is what this looks for,
    // and every hang that the library could meet here lasts at least its 10-second mutex wait
    // (a FIFO opened for reading, forever). A busy machine, Wine above all, can stretch a call
    // or a process start to a second or two, which must not read as one.
    template <class What> auto timed(const char* operation, What what, bool process = false) {
        const auto limit = std::chrono::seconds(process ? 8 : 5);
        const auto start = std::chrono::steady_clock::now();
        auto result = what();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, limit) << operation << " took too long";
        return result;
    }

    // The exit status of a run of the tool, which is expected to answer within its limit.
    int tool(const std::vector<std::string>& args) {
        return timed(
            args[0].c_str(), [&] { return run_program("tandrel", args).status; }, true);
    }

    TempDir dir;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    const std::string precious = dir / "precious.txt";
};

TEST_F(HostileFolder, NothingAtTheLockPathHangsLiesOrIsDeleted) {
    const struct {
        const char* what;
        std::function<void(const std::string& lock, const std::string& precious)> make;
        bool lock_file; // a regular file: read, and released by --force
        enumLockState state;
    } cases[] = {
        {"an empty file", [](const std::string& l, const std::string&) { write_file(l, ""); }, true,
         LS_LEFT_BEHIND},
        {"binary junk",
         [](const std::string& l, const std::string&) {
             write_file(l, std::string("\0\1\2\xff", 4));
         },
         true, LS_LEFT_BEHIND},
        {"a folder", [](const std::string& l, const std::string&) { fs::create_directory(l); },
         false, LS_UNKNOWN},
#if !defined(_WIN32)
        {"a FIFO", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0644); }, false,
         LS_UNKNOWN},
        {"a link to a lock file",
         [](const std::string& l, const std::string& p) {
             write_file(p, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
             fs::create_symlink(p, l);
         },
         false, LS_UNKNOWN},
        {"a dangling link",
         [](const std::string& l, const std::string& p) { fs::create_symlink(p + ".gone", l); },
         false, LS_UNKNOWN},
        {"a socket",
         [](const std::string& l, const std::string&) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             l.copy(address.sun_path, sizeof address.sun_path - 1);
             bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(s);
         },
         false, LS_UNKNOWN},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(precious, "precious");
        c.make(lock, precious);
        const std::string kept = read_file(precious);
        const auto type = fs::symlink_status(lock).type();
        ASSERT_NE(type, fs::file_type::not_found);

        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(timed("IsLocked", [&] { return file.IsLocked(); }), 1);
        EXPECT_EQ(timed("GetLockState", [&] { return file.GetLockState(); }), c.state);
        EXPECT_EQ(timed("Lock", [&] { return file.Lock(); }), 0);
        EXPECT_EQ(messages.shown().back().text,
                  "The file is currently locked; its lock file names no holder.")
            << "an unreadable holder";
        char holder[64] = "x";
        timed("GetLockFileInfo", [&] {
            file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
            return 0;
        });
        EXPECT_STREQ(holder, "");
        EXPECT_EQ(timed("TakeOverLock", [&] { return file.TakeOverLock(1); }), c.lock_file);
        file.Unlock();
        if (c.lock_file) write_file(lock, "");

        CzuTandrelLk copying(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(timed("CreateCopy", [&] { return copying.CreateCopy(); }), 0);
        EXPECT_EQ(tool({"status", "--check", guarded}), 1);
        const std::string marker = dir / "ran";
        EXPECT_EQ(tool({"edit", guarded, "--", program_path("tandrel_helper"), "write-file", marker,
                        "x", "0"}),
                  65)
            << "a lock whose holder nobody can read";
        EXPECT_FALSE(file_exists(marker));
        EXPECT_EQ(tool({"release", guarded}), 1);
        EXPECT_EQ(fs::symlink_status(lock).type(), type) << "release left it alone";
        EXPECT_EQ(run_program("tandrel", {"release", guarded, "--force"}).status, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        EXPECT_EQ(read_file(precious), kept) << "what a link points to stays";
        EXPECT_EQ(read_file(guarded), "original");
        std::error_code ignored;
        fs::remove(precious, ignored);
    }
}

// Lock files that only a case-blind folder would take for one: both count, and the tool names
// them instead of picking one.
#if !defined(_WIN32)
TEST_F(HostileFolder, TwoSpellingsOfTheLockFile) {
    write_file(dir / "proj.LCK", "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    write_file(dir / "PROJ.lck", "UserName:eve$PC3\nLockTime:Thu Nov  2 09:00:00 2023\n");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.IsLocked(), 1);
    EXPECT_EQ(file.Lock(), 0);
    const ProgramRun run = run_program("tandrel", {"release", guarded, "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(file_exists(dir / "proj.LCK"));
    EXPECT_TRUE(file_exists(dir / "PROJ.lck"));

    // One's own lock file under another spelling alone is found, and released, as it is.
    std::remove((dir / "proj.LCK").c_str());
    write_file(dir / "PROJ.lck",
               std::string("UserName:") + CzuSysUtil().GetUsrName() + "\nLockTime:x\n");
    EXPECT_EQ(run_program("tandrel", {"release", guarded}).status, 0);
    EXPECT_FALSE(file_exists(dir / "PROJ.lck"));
}
#endif

// The lock extension of the file's own kind: the lock path would be the data file itself, which
// is never taken for a lock file nor deleted.
TEST_F(HostileFolder, ALockExtensionThatNamesTheGuardedFile) {
    const std::string notes = dir / "notes.txt";
    write_file(notes, "UserName:" + std::string(CzuSysUtil().GetUsrName()) + "\nmy notes");
    EXPECT_EQ(run_program("tandrel", {"release", notes, "--lock-ext", "txt", "--force"}).status, 2);
    EXPECT_EQ(run_program("tandrel", {"status", notes, "--lock-ext", "TXT"}).status, 2);
    EXPECT_TRUE(file_exists(notes));
    CzuTandrel file(notes.c_str(), FILE_TYPE_SINGLE, "txt");
    EXPECT_EQ(file.IsLocked(), 0);
    EXPECT_EQ(file.TakeOverLock(1), 0);
    EXPECT_TRUE(file_exists(notes));
}

// A file far longer than any lock file is none, whatever it begins with: never removed.
TEST_F(HostileFolder, AFileTooLongToBeALockFile) {
    const std::string big = "UserName:ann$PC1\nLockTime:x\n" + std::string(4000, 'x');
    write_file(lock, big);
    EXPECT_EQ(run_program("tandrel", {"release", guarded, "--force"}).status, 1);
    EXPECT_EQ(read_file(lock), big);
}

} // namespace
} // namespace tandrel::test
