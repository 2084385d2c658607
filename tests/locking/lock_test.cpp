// Taking and releasing the lock within one process: every outcome of Lock, Unlock by holders and
// non-holders, Reset while holding, and the handles of the lock file.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/fakes.h"
#include "tests/support/handle_ledger.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

const std::string kWritten = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n";

std::string locked_by(const std::string& holder, const std::string& time) {
    return "The file is currently locked by " + holder + "\nat the time " + time + ".";
}

class Locking : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    std::string entry(const CzuTandrel& file, enumLFEntryType type) {
        char value[512];
        file.GetLockFileInfo(value, sizeof value, type);
        return value;
    }

    TempDir dir;
    FakeIdentity identity; // ann on PC1
    FixedClock clock;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

TEST_F(Locking, LockWritesHolderAndTimeAndUnlockDeletesIt) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    EXPECT_EQ(read_file(lock), kWritten);
    EXPECT_EQ(kWritten.size(), 7u + 44u);
    EXPECT_EQ(entry(file, LF_ENTRY_USERNAME), "ann$PC1");
    EXPECT_EQ(entry(file, LF_ENTRY_LOCKTIME), kFixedTimeText);
    EXPECT_EQ(entry(file, LF_ENTRY_COPYFILE), "");
    EXPECT_EQ(file.IsLocked(), 1);
    EXPECT_EQ(file.IsLockedByMe(), 1);
    EXPECT_EQ(file.IsLockedByMyUsrName(), 1);

    EXPECT_EQ(file.Lock(), 1) << "the holder locks again";
    EXPECT_EQ(read_file(lock), kWritten);
    EXPECT_TRUE(messages.shown().empty());

    EXPECT_NE(file.Unlock(), 0);
    EXPECT_FALSE(file_exists(lock));
    EXPECT_EQ(file.IsLocked(), 0);
    EXPECT_EQ(file.Unlock(), 0) << "no longer the holder";
    CzuTandrel other(guarded.c_str(), FILE_TYPE_SINGLE, ".lck");
    EXPECT_EQ(other.Lock(), 1);
    EXPECT_NE(other.Unlock(), 0);
}

TEST_F(Locking, AMissingGuardedFileIsReported) {
    CzuTandrel file((dir / "missing.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Error");
    EXPECT_EQ(messages.shown()[0].text, "The file you are trying to lock doesn't exist!");
    EXPECT_FALSE(file_exists(dir / "missing.lck"));
}

TEST_F(Locking, AForeignLockFileIsReportedAndLeftAlone) {
    const std::string holder(60, 'h');
    const struct {
        std::string content, message;
    } cases[] = {
        {"UserName:" + holder + "\nLockTime:Mon Jan  2 03:04:05 2006\n",
         locked_by(holder.substr(0, 49), "Mon Jan  2 03:04:05 2006")},
        {"UserName:" + holder + "\nLockTime:" + std::string(60, 't') + "\n",
         locked_by(holder.substr(0, 49), std::string(49, 't'))}, // the longest message, whole
        {"", "The file is currently locked; its lock file names no holder."}, // nobody holds it
        {"UserName:bob$PC2\nLockTime:Mon\x1b[2J Jan\n", locked_by("bob$PC2", "Mon\x1b[2J Jan")},
    };
    for (const auto& c : cases) {
        write_file(lock, c.content);
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        const size_t before = messages.shown().size();
        EXPECT_EQ(file.Lock(), 0);
        ASSERT_EQ(messages.shown().size(), before + 1);
        EXPECT_EQ(messages.shown().back().text, c.message);
        EXPECT_EQ(messages.shown().back().caption, "Error");
        EXPECT_EQ(read_file(lock), c.content);
        EXPECT_EQ(file.IsLockedByMe(), 0);
        EXPECT_EQ(file.IsLockedByMyUsrName(), 0);
        EXPECT_EQ(file.Unlock(), 0);
        EXPECT_TRUE(file_exists(lock)) << "a non-holder deletes nothing";
    }
}

// Readers that still have the lock file open when its holder unlocks keep neither its name nor
// a trace of it: the name is free when Unlock returns, and the holder locks again at once.
TEST_F(Locking, TheNameIsFreeWhenUnlockReturnsThoughReadersHaveItOpen) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    constexpr int kRounds = 200;
    int relocked = 0, free_at_once = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (file.Lock() != 1) continue;
        ++relocked;
        HANDLE readers[2] = {platform::os().open_to_read(lock.c_str()),
                             platform::os().open_to_read(lock.c_str())};
        ASSERT_NE(readers[0], nullptr);
        ASSERT_NE(readers[1], nullptr);
        EXPECT_NE(file.Unlock(), 0);
        if (TRGetLockState(lock.c_str()) == LS_NONE && !file_exists(lock)) ++free_at_once;
        for (HANDLE reader : readers)
            platform::os().close_file(reader);
    }
    EXPECT_EQ(relocked, kRounds);
    EXPECT_EQ(free_at_once, kRounds);
    EXPECT_TRUE(messages.shown().empty());
    int entries = 0;
    platform::os().list_folder(
        dir.path().c_str(), [](const char*, void* count) { ++*static_cast<int*>(count); },
        &entries);
    EXPECT_EQ(entries, 1) << "only the guarded file stays, once the readers are gone";
}

TEST_F(Locking, ASecondObjectMeetsTheFirstOnesLock) {
    CzuTandrel first(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel second(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(first.Lock(), 1);
    EXPECT_EQ(second.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, locked_by("ann$PC1", kFixedTimeText));
    EXPECT_EQ(second.IsLocked(), 1);
    EXPECT_EQ(second.IsLockedByMe(), 0);
    EXPECT_EQ(second.IsLockedByMyUsrName(), 1);
    EXPECT_EQ(second.Unlock(), 0);
    EXPECT_EQ(read_file(lock), kWritten);
    {
        FakeIdentity elsewhere("ann", "PC2");
        EXPECT_EQ(second.IsLockedByMyUsrName(), 0) << "the same user on another computer";
    }
    EXPECT_NE(first.Unlock(), 0);
}

// The lock file appears between the test for it and the creation: the creation refuses to
// replace it, and Lock reports it as if the test had found it.
const std::string* g_lock_path;
int g_hidden_tests;
int late_exists(const char* path) {
    if (*g_lock_path == path && g_hidden_tests > 0) {
        --g_hidden_tests;
        return 0;
    }
    return platform::defaults().exists(path);
}

#if !defined(_WIN32)
// Two spellings of one guarded file meet in one lock file, as on a case-blind file system.
TEST_F(Locking, OneLockWhateverTheLetterCaseOfThePath) {
    CzuTandrel first((dir / "PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "LCK");
    ASSERT_EQ(first.Lock(), 1);
    EXPECT_TRUE(file_exists(dir / "proj.LCK")) << "formed from the name as the folder holds it";
    CzuTandrel second(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(second.IsLocked(), 1);
    EXPECT_EQ(second.Lock(), 0);
    EXPECT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(first.Unlock(), 0);
}
#endif

TEST_F(Locking, ALockFileThatAppearsAfterTheTestIsNeverReplaced) {
    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    g_lock_path = &lock;
    g_hidden_tests = 1; // the test of step 4 misses it
    {
        ScopedOverride exists(&Table::exists, late_exists);
        EXPECT_EQ(file.Lock(), 0);
    }
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, locked_by("bob$PC2", "Thu Nov  2 08:00:00 2023"));
    EXPECT_EQ(read_file(lock), "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    EXPECT_EQ(file.IsLockedByMe(), 0);
}

TEST_F(Locking, ALockFileThatCannotBeCreatedGivesZeroWithoutAMessage) {
    const std::string folder = dir / "ro";
    const ReadOnlyFolder read_only(folder,
                                   [](const std::string& f) { write_file(f + "/proj.dat", "x"); });
    if (!read_only.ready()) GTEST_SKIP() << read_only.reason();
    CzuTandrel file((folder + "/proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_EQ(file.IsLockedByMe(), 0);
}

// A lock mutex that does not come within the wait: no lock file, and the words tell a holder that
// kept it from a wait that failed.
TEST_F(Locking, ALockMutexThatDoesNotComeIsReported) {
    const struct {
        platform::WaitResult result;
        const char* told;
    } cases[] = {
        {platform::WaitResult::kTimedOut,
         " was not obtained within 10 seconds: another process or thread of this user holds it."},
        {platform::WaitResult::kFailed, " could not be waited for."},
    };
    char place[256];
    platform::os().mutex_place("Halvex Quorant Tandrel Lock Mutex", place, sizeof place);
    static platform::WaitResult g_result;
    const ScopedOverride<decltype(Table::wait_mutex)> waits(
        &Table::wait_mutex, [](HANDLE, uint32_t) { return g_result; });
    size_t shown = 0;
    for (const auto& c : cases) {
        g_result = c.result;
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.Lock(), 0) << c.told;
        EXPECT_FALSE(file_exists(lock)) << c.told;
        ASSERT_EQ(messages.shown().size(), ++shown) << c.told;
        EXPECT_EQ(messages.shown().back().caption, "Error");
        EXPECT_EQ(messages.shown().back().text, std::string("The lock mutex ") + place + c.told);
    }
}

// A lock mutex that cannot be opened at all: Lock says so, and takes nothing.
TEST_F(Locking, ALockMutexThatCannotBeOpenedIsReported) {
    char place[256];
    platform::os().mutex_place("Halvex Quorant Tandrel Lock Mutex", place, sizeof place);
    const ScopedOverride<decltype(Table::open_mutex)> opens(
        &Table::open_mutex, [](const char*) -> HANDLE { return nullptr; });
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_FALSE(file_exists(lock));
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text,
              std::string("The lock mutex ") + place +
                  " cannot be opened: another user may own an object of that name, or there is "
                  "no place of this user's own for it.");
}

// A lock whose text cannot be written whole is not taken, and leaves no empty lock file behind
// that would block everyone.
TEST_F(Locking, AFullDiskTakesNoLockAndLeavesNothing) {
    const std::string folder = dir / "full";
    const MountedFolder full(folder, 64, false, [](const std::string& f) {
        write_file(f + "/proj.dat", "x");
        write_file(f + "/filler", std::string(256 * 1024, 'f')); // as much as fits
    });
    if (!full.ready()) GTEST_SKIP() << full.reason();
    CzuTandrel file((folder + "/proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_FALSE(file_exists(folder + "/proj.lck"));
    EXPECT_EQ(file.IsLockedByMe(), 0);
}

TEST_F(Locking, ResetGivesUpTheLockButLeavesItsFile) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    file.Reset(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.IsLockedByMe(), 0);
    EXPECT_EQ(file.IsLocked(), 1);
    EXPECT_EQ(file.Unlock(), 0);
    EXPECT_EQ(read_file(lock), kWritten);
    EXPECT_EQ(file.Lock(), 0) << "its own old lock file is a lock like any other";
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, locked_by("ann$PC1", kFixedTimeText));
}

TEST_F(Locking, ADestroyedHolderLeavesItsLockFile) {
    { CzuTandrel(guarded.c_str(), FILE_TYPE_SINGLE, "lck").Lock(); }
    EXPECT_EQ(read_file(lock), kWritten);
}

// Every lock-file handle opened or duplicated is closed exactly once.
TEST_F(Locking, EveryLockFileHandleIsClosedOnce) {
    const HandleLedger ledger;
    write_file(dir / "other.dat", "data");
    {
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.Lock(), 1);
        CzuTandrel copy(file); // holds the lock too, through a handle of its own
        EXPECT_EQ(copy.IsLockedByMe(), 1);
        file.Reset((dir / "other.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.Lock(), 1) << "closes the handle the Reset left open";
        CzuTandrel assigned(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        assigned = file;
        EXPECT_NE(copy.Unlock(), 0);
        assigned.Unlock(); // on Windows file's own handle keeps the lock file from deletion
    }
    EXPECT_EQ(ledger.open(), 0u);
    EXPECT_EQ(ledger.bad_closes(), 0);
}

} // namespace
} // namespace tandrel::test
