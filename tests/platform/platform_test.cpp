// The platform layer's files, case of names and copy counter, on the back end compiled in.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>

#include <string>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::os;

TEST(Platform, SaysWhichBackEndRuns) {
    printf("platform back end: %s\n", platform::backend_name());
#if defined(_WIN32)
    EXPECT_STREQ(platform::backend_name(), "win32");
#else
    EXPECT_STREQ(platform::backend_name(), "posix");
#endif
}

TEST(Platform, OverridesAreUndoneAtTheEndOfTheirScope) {
    {
        platform::ScopedOverride guard(&platform::Table::exists, [](const char*) { return 1; });
        EXPECT_EQ(os().exists("surely/not/there"), 1);
    }
    EXPECT_EQ(os().exists("surely/not/there"), 0);
    EXPECT_EQ(os().exists, platform::defaults().exists);
}

TEST(Platform, LockFileIsCreatedWholeAndExclusively) {
    TempDir dir;
    const std::string path = dir / "proj.lck";
    EXPECT_EQ(os().open_to_read(path.c_str()), nullptr);
    EXPECT_EQ(os().adopt_lock_file(path.c_str()), nullptr);
    HANDLE created = os().create_lock_file(path.c_str(), "UserName:x\nLockTime:y", 21);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(read_file(path), "UserName:x\nLockTime:y");
    EXPECT_EQ(os().create_lock_file(path.c_str(), "other", 5), nullptr);
    EXPECT_EQ(read_file(path), "UserName:x\nLockTime:y");
    EXPECT_TRUE(os().is_file_at(created, path.c_str()));

    // The handle is positioned at the end; a duplicate shares the position; truncation cuts the
    // file and moves the position there.
    uint32_t written = 0;
    HANDLE second = os().duplicate_file(created);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(os().truncate_file(second, 11));
    ASSERT_TRUE(os().write_file(created, "!", 1, &written));
    os().close_file(second);
    EXPECT_EQ(read_file(path), "UserName:x\n!");

    HANDLE reader = os().open_to_read(path.c_str());
    char text[8] = {};
    uint32_t got = 0;
    ASSERT_TRUE(os().read_file(reader, text, 4, &got));
    EXPECT_EQ(std::string(text, got), "User");
    EXPECT_FALSE(os().write_file(reader, "x", 1, &written)) << "a reader only reads";
    EXPECT_FALSE(os().is_file_at(reader, (dir / "other.lck").c_str()));
    os().close_file(reader);

    EXPECT_TRUE(os().remove_lock_file(created, path.c_str()));
    EXPECT_FALSE(file_exists(path));
    EXPECT_FALSE(os().delete_file(path.c_str()));
}

// The holder's removal deletes only its own file: once the name holds another file, it stays.
TEST(Platform, LockFileRemovalLeavesAnotherFileOfTheName) {
    TempDir dir;
    const std::string path = dir / "proj.lck";
    HANDLE first = os().create_lock_file(path.c_str(), "first", 5);
    ASSERT_NE(first, nullptr);
#if defined(_WIN32)
    EXPECT_FALSE(os().delete_file(path.c_str())) << "a held lock file cannot be deleted";
    EXPECT_TRUE(os().remove_lock_file(first, path.c_str()));
#else
    ASSERT_TRUE(os().delete_file(path.c_str()));
    HANDLE second = os().create_lock_file(path.c_str(), "second", 6);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(os().is_file_at(first, path.c_str()));
    EXPECT_FALSE(os().remove_lock_file(first, path.c_str()));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_TRUE(os().remove_lock_file(second, path.c_str()));
#endif
    EXPECT_FALSE(file_exists(path));
}

TEST(Platform, CopyOverwritesAndRefusesItself) {
    TempDir dir;
    const std::string source = dir / "a.dat", target = dir / "b.dat";
    write_file(source, "new content");
    write_file(target, "old content that is longer");
    EXPECT_TRUE(os().copy_file(source.c_str(), target.c_str()));
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_FALSE(os().copy_file(source.c_str(), source.c_str()));
    EXPECT_EQ(read_file(source), "new content") << "a copy onto itself must not empty the file";
    EXPECT_FALSE(os().copy_file((dir / "missing").c_str(), target.c_str()));
}

TEST(Platform, CreateDirTellsAMissingParentApart) {
    TempDir dir;
    const std::string parent = dir / "p", child = parent + separator() + "c";
    EXPECT_EQ(os().create_dir(child.c_str()), platform::DirResult::kParentMissing);
    EXPECT_EQ(os().create_dir(parent.c_str()), platform::DirResult::kCreated);
    EXPECT_EQ(os().create_dir(parent.c_str()), platform::DirResult::kFailed);
    EXPECT_EQ(os().create_dir(child.c_str()), platform::DirResult::kCreated);
}

TEST(Platform, LongPathOfAnExistingFile) {
    TempDir dir;
    const std::string path = dir / "long name.d01";
    char out[512];
    EXPECT_EQ(os().long_path(path.c_str(), out, sizeof out), 0u);
    write_file(path, "1");
    const uint32_t length = os().long_path(path.c_str(), out, sizeof out);
    ASSERT_GT(length, 0u);
    EXPECT_LT(length, 512u);
    EXPECT_EQ(std::string(out).substr(std::string(out).size() - 13), "long name.d01");
}

#if !defined(_WIN32)
// Windows finds a file whatever the case of its name; POSIX resolves it the same way.
TEST(Platform, NamesAreResolvedIgnoringCase) {
    TempDir dir;
    write_file(dir / "Proj.D01", "member");
    const std::string sub = dir / "Sub";
    ASSERT_EQ(os().create_dir(sub.c_str()), platform::DirResult::kCreated);
    EXPECT_TRUE(os().exists((dir / "proj.d01").c_str()));
    EXPECT_TRUE(os().exists((dir / "sub/PROJ.d01").c_str()) == false);
    EXPECT_TRUE(os().copy_file((dir / "PROJ.d01").c_str(), (dir / "sub/proj.d01").c_str()));
    EXPECT_TRUE(file_exists(sub + "/proj.d01")) << "a new name is made as given";

    // The copy back overwrites the existing member instead of making a second file beside it.
    write_file(sub + "/proj.d01", "restored");
    EXPECT_TRUE(os().copy_file((dir / "sub/proj.d01").c_str(), (dir / "proj.d01").c_str()));
    EXPECT_EQ(read_file(dir / "Proj.D01"), "restored");
    EXPECT_FALSE(file_exists(dir / "proj.d01"));

    // The exact name wins; two names that differ only in case leave the name as given.
    write_file(dir / "proj.D01", "exact");
    EXPECT_EQ(read_file(dir / "proj.D01"), "exact");
    EXPECT_FALSE(os().exists((dir / "PROJ.D01").c_str()));
    EXPECT_TRUE(os().delete_file((dir / "proj.D01").c_str()));
    EXPECT_EQ(read_file(dir / "Proj.D01"), "restored");
}

// Exclusive creation refuses a name that the folder holds under another case, and leaves nothing.
TEST(Platform, ExclusiveCreationIgnoresLetterCase) {
    TempDir dir;
    write_file(dir / "PROJ.LCK", "UserName:bob$PC2\n");
    EXPECT_EQ(os().create_lock_file((dir / "proj.lck").c_str(), "", 0), nullptr);
    EXPECT_FALSE(file_exists(dir / "proj.lck"));
    EXPECT_EQ(read_file(dir / "PROJ.LCK"), "UserName:bob$PC2\n");
    std::filesystem::create_directory(dir / "Sub");
    HANDLE made = os().create_lock_file((dir / "sub/proj.lck").c_str(), "x", 1);
    EXPECT_NE(made, nullptr) << "made in the folder as the file system holds it";
    EXPECT_TRUE(os().is_file_at(made, (dir / "SUB/PROJ.LCK").c_str()));
    os().close_file(made);
    EXPECT_TRUE(file_exists(dir / "Sub/proj.lck"));
}

TEST(Platform, LockFileOpensNeverFollowALink) {
    TempDir dir;
    write_file(dir / "victim", "precious");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "proj.lck").c_str()), 0);
    EXPECT_EQ(os().open_to_read((dir / "proj.lck").c_str()), nullptr);
    EXPECT_EQ(os().adopt_lock_file((dir / "proj.lck").c_str()), nullptr);
    EXPECT_EQ(os().create_lock_file((dir / "proj.lck").c_str(), "x", 1), nullptr);
    EXPECT_EQ(read_file(dir / "victim"), "precious");
}

// The message sink writes one line to standard error; text from a lock file cannot steer the
// terminal through it.
TEST(Platform, MessagesShowControlCharactersAsQuestionMarks) {
    TempDir dir;
    const std::string captured = dir / "stderr";
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    platform::defaults().message_box("locked by \x1b[2Jbob\nat\tnoon\x7f.", "Error");
    dup2(saved, 2);
    close(file);
    close(saved);
    EXPECT_EQ(read_file(captured), "Error: locked by ?[2Jbob\nat?noon?.\n");
}

struct Counter : CzuTandrel {
    static volatile DWORD* storage() { return &m_dwNextCookie; }
};

// The back end's own counter (the tests use one of their run's) lives in machine-wide shared
// memory: another process advances the same one. Every process of the user takes numbers too, so
// the sequence only rises. An object that the test made is removed again.
TEST(Platform, CopyCounterIsMachineWide) {
    const std::string object = "/dev/shm/tandrel." + std::to_string(geteuid()) + ".copy-counter";
    const bool there = file_exists(object);
    const uint32_t before = platform::defaults().counter_fetch_add(Counter::storage());
    ChildProcess helper("tandrel_helper", {"counter-advance", "3"});
    ASSERT_TRUE(helper.started());
    uint32_t last = before;
    for (int i = 0; i < 3; ++i) {
        const uint32_t taken = static_cast<uint32_t>(std::stoul(helper.read_line()));
        EXPECT_GT(taken, last);
        last = taken;
    }
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_GT(platform::defaults().counter_load(Counter::storage()), last);
    if (!there) remove(object.c_str());
}
#endif

#if !defined(_WIN32)
// Another user who makes this user's counter object first gets nothing from it: the process
// counts on its own, and the planted object stays as it was.
TEST(Platform, ACounterThatAnotherUserPlantedIsNeverUsed) {
    ChildProcess helper("tandrel_helper", {"planted-counter", "3"});
    const std::string first = helper.read_line();
    if (first.rfind("no /dev/shm", 0) == 0 || first == "not planted")
        GTEST_SKIP() << first << " (needs root)";
    EXPECT_EQ(first, "1") << "a counter of the process's own";
    EXPECT_EQ(helper.read_line(), "2");
    EXPECT_EQ(helper.read_line(), "3");
    EXPECT_EQ(helper.read_line(), "planted 41");
    EXPECT_EQ(helper.wait(), 0);
}
#endif

TEST(Platform, CounterReadAdvanceAndGiveBack) {
    volatile DWORD storage = 1;
    const uint32_t taken = os().counter_fetch_add(&storage);
    EXPECT_EQ(os().counter_load(&storage), taken + 1);
    EXPECT_TRUE(os().counter_compare_exchange(&storage, taken + 1, taken));
    EXPECT_EQ(os().counter_load(&storage), taken);
    EXPECT_FALSE(os().counter_compare_exchange(&storage, taken + 5, taken));
}

TEST(Platform, ClockAndLocalTime) {
    const int64_t now = os().now();
    EXPECT_GT(now, 1700000000);
    platform::LocalTime t;
    ASSERT_TRUE(os().local_time(now, &t));
    EXPECT_GE(t.year, 2023);
    EXPECT_LE(t.month, 11);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.weekday, 6);
}

TEST(Platform, UserAndComputerNamesFitAsWindowsGivesThem) {
    char name[257];
    DWORD size = sizeof name;
    ASSERT_TRUE(os().user_name(name, &size));
    EXPECT_GT(strlen(name), 0u);
    char computer[16];
    size = sizeof computer;
    ASSERT_TRUE(os().computer_name(computer, &size));
    EXPECT_GT(strlen(computer), 0u);
    EXPECT_LE(strlen(computer), 15u);
    char tiny[1];
    size = 1;
    EXPECT_FALSE(os().computer_name(tiny, &size));
    EXPECT_GT(size, 1u) << "the size it needs";
}

// A message box is shown only where a user sees it: on a station that nobody sees, as a
// service's in session 0, the real decision says no, and yes again back on the process's own.
TEST(Platform, AMessageBoxIsShownOnlyOnAVisibleWindowStation) {
#if defined(_WIN32)
    HWINSTA own = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    ASSERT_TRUE(GetUserObjectInformationA(own, UOI_FLAGS, &flags, sizeof flags, nullptr));
    EXPECT_EQ(os().visible_desktop() != 0, (flags.dwFlags & WSF_VISIBLE) != 0);
    HWINSTA unseen = CreateWindowStationA(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
    if (unseen == nullptr) GTEST_SKIP() << "no window station of our own can be made here";
    ASSERT_TRUE(SetProcessWindowStation(unseen));
    EXPECT_EQ(os().visible_desktop(), 0);
    ASSERT_TRUE(SetProcessWindowStation(own));
    CloseWindowStation(unseen);
    EXPECT_EQ(os().visible_desktop() != 0, (flags.dwFlags & WSF_VISIBLE) != 0);
#else
    EXPECT_EQ(os().visible_desktop(), 0); // POSIX reports on standard error wherever it runs
#endif
}

} // namespace
} // namespace tandrel::test
