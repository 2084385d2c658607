// TRReadLockFile over whatever can lie at a lock path: what it says is there, what it reads of a
// lock file, and that its state, making and place of the holder agree with the library's own
// questions about the same file.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tandrel/tandrel.h"
#include "tandrel/tandrel_c.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

// Two complete entries of a holder that is not running, ending in a newline so that a row can
// append a CopyFile entry directly. The '$' divides the holder: "bob$PC2" is expected back as user
// "bob" and computer "PC2".
constexpr const char* kBobsLock = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";

// Identity and clock are not faked here, so ALiveHolder has to ask CzuSysUtil who the holder is
// instead of comparing with fixed text.
class LockReader : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir.path());
    }

    TempDir dir;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

TEST_F(LockReader, WhatLiesAtTheLockPath) {
    // 300 letters plus ".lck" make a name of 304 bytes, past the 255 that one name may have.
    const std::string too_long = dir / (std::string(300, 'n') + ".lck");
    struct Row {
        const char* name;
        // Puts the object under test in place. Rows about other spellings ignore the argument and
        // write into the test's folder themselves.
        std::function<void(const std::string& lock)> make;
        std::string path; // the lock path, when it is not proj.lck
        int what;
        enumLockState state;
        // Expected texts are compared with EXPECT_STREQ, so "" demands an empty string in that
        // field and does not mean "not checked".
        const char *holder, *user, *computer, *lock_time, *copy, *first_line;
    } rows[] =
    { {"nothing", [](const std::string&) {}, "", TR_LOCK_NONE, LS_NONE, "", "", "", "", "", ""},
      {"a lock file left behind, with a copy entry",
       [](const std::string& l) { write_file(l, std::string(kBobsLock) + "CopyFile: /c/T3.dat"); },
       "", TR_LOCK_FILE, LS_LEFT_BEHIND, "bob$PC2", "bob", "PC2", "Thu Nov  2 08:00:00 2023",
       "/c/T3.dat", "UserName:bob$PC2"},
      {"two copy entries, one right behind the other: the first is the copy",
       [](const std::string& l) {
           // No newline parts the two entries, so the first path has to end where the next
           // "CopyFile: " begins. Reading to the end of the line would give "/c/T3.datCopyFile:
           // /c/T4.dat".
           write_file(l, std::string(kBobsLock) + "CopyFile: /c/T3.datCopyFile: /c/T4.dat");
       },
       "", TR_LOCK_FILE, LS_LEFT_BEHIND, "bob$PC2", "bob", "PC2", "Thu Nov  2 08:00:00 2023",
       "/c/T3.dat", "UserName:bob$PC2"},
      {"a holder without a '$'",
       [](const std::string& l) { write_file(l, "UserName:bob\nLockTime:x\n"); }, "", TR_LOCK_FILE,
       LS_LEFT_BEHIND, "bob", "bob", "", "x", "", "UserName:bob"},
      {"damaged text", [](const std::string& l) { write_file(l, "Nonsense\nLockTime:x\n"); }, "",
       TR_LOCK_DAMAGED, LS_LEFT_BEHIND, "", "", "", "x", "", "Nonsense"},
      {"an empty file", [](const std::string& l) { write_file(l, ""); }, "", TR_LOCK_DAMAGED,
       LS_LEFT_BEHIND, "", "", "", "", "", ""},
      {"a folder", [](const std::string& l) { fs::create_directory(l); }, "", TR_LOCK_FOLDER,
       LS_UNKNOWN, "", "", "", "", "", ""},
#if !defined(_WIN32)
      {"a link to a lock file",
       [this](const std::string& l) {
           // The target is a valid lock file on purpose: a reader that followed the link would
           // report bob, while the row expects a link and empty fields.
           write_file(dir / "elsewhere", kBobsLock);
           fs::create_symlink(dir / "elsewhere", l);
       },
       "", TR_LOCK_LINK, LS_UNKNOWN, "", "", "", "", "", ""},
      {"a FIFO", [](const std::string& l) { mkfifo(l.c_str(), 0644); }, "", TR_LOCK_OTHER,
       LS_UNKNOWN, "", "", "", "", "", ""},
      {"two spellings",
       [this](const std::string&) {
           // Neither name is the proj.lck that is asked for, and both match it without regard to
           // case. The reader must choose neither, hence the empty holder. This needs a file
           // system that keeps the two names apart.
           write_file(dir / "proj.LCK", kBobsLock);
           write_file(dir / "PROJ.lck", kBobsLock);
       },
       "", TR_LOCK_SPELLINGS, LS_UNKNOWN, "", "", "", "", "", ""},
      {"one other spelling: that is the lock file",
       [this](const std::string&) { write_file(dir / "proj.LCK", kBobsLock); }, "", TR_LOCK_FILE,
       LS_LEFT_BEHIND, "bob$PC2", "bob", "PC2", "Thu Nov  2 08:00:00 2023", "", "UserName:bob$PC2"},
#endif
      {"a name longer than 255 bytes: nothing can be there", [](const std::string&) {}, too_long,
       TR_LOCK_TOO_LONG, LS_NONE, "", "", "", "", "", ""},
    };
    // All rows share one folder, so each must start with proj.dat alone; the loop's last step
    // restores that. A failed ASSERT leaves the whole test, and the remaining rows do not run.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.path.empty() ? lock : row.path;
        row.make(path);
        TRLockInfo info;
        // A text field left unwritten would begin with 'Z' (0x5a) and a number would be made of
        // 0x5a bytes, so neither could pass for the "" or 0 that many rows expect.
        memset(&info, 0x5a, sizeof info); // every field is written
        ASSERT_EQ(TRReadLockFile(path.c_str(), &info), 1);
        EXPECT_EQ(info.what, row.what);
        EXPECT_EQ(info.state, row.state);
        EXPECT_STREQ(info.holder, row.holder);
        EXPECT_STREQ(info.user, row.user);
        EXPECT_STREQ(info.computer, row.computer);
        EXPECT_STREQ(info.lock_time, row.lock_time);
        EXPECT_STREQ(info.copy_path, row.copy);
        EXPECT_STREQ(info.first_line, row.first_line);
        EXPECT_EQ(info.cause, 0);
        // The name that is too long is the one row in which the system's own refusal must show up
        // in system_error; everywhere else, even with nothing there, it stays 0.
        if (row.what != TR_LOCK_TOO_LONG) {
            EXPECT_EQ(info.system_error, 0);
            // The table already fixes the state; asking the library as well catches the two
            // answers drifting apart.
            EXPECT_EQ(info.state, TRGetLockState(path.c_str()))
                << "the reader's state is the library's";
        } else {
            EXPECT_NE(info.system_error, 0);
        }
        long long made = 0;
        const int made_from = TRGetLockFileMade(path.c_str(), &made);
        EXPECT_EQ(info.made_from, made_from);
        // When no making time is known (made_from is 0), info.made must be 0, whatever the
        // library's call left in made.
        EXPECT_EQ(info.made, made_from != 0 ? made : 0);
        EXPECT_EQ(info.held_here, TRIsLockHeldHere(path.c_str()));
        // True just for the row with proj.LCK alone. With two spellings PROJ.lck exists too, and
        // on a case-blind file system both names exist or neither does, so the path is then
        // expected back as it was asked.
        const bool other_spelling = fs::exists(dir / "proj.LCK") && !fs::exists(dir / "PROJ.lck");
        EXPECT_EQ(info.spelt, other_spelling ? dir / "proj.LCK" : path);
        // The size is taken through info.spelt because the path asked for may not exist: in the
        // row with one other spelling the file is proj.LCK, and file_size would throw on proj.lck.
        if (row.what == TR_LOCK_FILE || row.what == TR_LOCK_DAMAGED) {
            EXPECT_EQ(info.size, static_cast<unsigned>(fs::file_size(info.spelt)));
        }
        std::error_code ignored;
        // Anything left over would change the next row: a remaining proj.LCK, for instance, would
        // be found as its lock file. remove_all deletes a link itself, not its target.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename() != "proj.dat") fs::remove_all(entry.path(), ignored);
    }
}

// A live holder's lock file, read by another object: its holder, time and copy as the holder
// wrote them, and the state, making and place that the library's own questions give.
TEST_F(LockReader, ALiveHolder) {
    CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    ASSERT_EQ(holder.CreateCopy(nullptr), 1);
    char copy[512], lock_time[64];
    // Copy path and lock time are fetched while the holder still has its lock, as the values the
    // reader must find on its own.
    holder.GetCopyFilePath(copy);
    holder.GetLockFileInfo(lock_time, sizeof lock_time, LF_ENTRY_LOCKTIME);
    TRLockInfo info;
    ASSERT_EQ(TRReadLockFile(lock.c_str(), &info), 1);
    EXPECT_EQ(info.what, TR_LOCK_FILE);
    EXPECT_EQ(info.state, LS_LIVE);
    // GetUsrName gives the joined "user$computer" form that the lock file holds; the other two
    // calls give its parts.
    const CzuSysUtil me;
    EXPECT_STREQ(info.holder, me.GetUsrName());
    EXPECT_STREQ(info.user, me.GetWndUsrName());
    EXPECT_STREQ(info.computer, me.GetComputerNameA());
    EXPECT_STREQ(info.lock_time, lock_time);
    EXPECT_STREQ(info.copy_path, copy);
    EXPECT_EQ(info.held_here, TRIsLockHeldHere(lock.c_str()));
    long long made = 0;
    EXPECT_EQ(info.made_from, TRGetLockFileMade(lock.c_str(), &made));
    EXPECT_EQ(holder.Commit(), 1);
    EXPECT_EQ(holder.Unlock(), 1);
    // Unlock deleted the lock file. The same info is used again, so the reader has to overwrite
    // the TR_LOCK_FILE of the first call.
    ASSERT_EQ(TRReadLockFile(lock.c_str(), &info), 1);
    EXPECT_EQ(info.what, TR_LOCK_NONE);
}

TEST_F(LockReader, RefusesWhatItCannotBeAskedAbout) {
    TRLockInfo info;
    // A refused call still writes to info: it is uninitialised here, and the next check reads its
    // what.
    EXPECT_EQ(TRReadLockFile(nullptr, &info), 0);
    EXPECT_EQ(info.what, TR_LOCK_NONE);
    EXPECT_EQ(TRReadLockFile("", &info), 0);
    EXPECT_EQ(TRReadLockFile(lock.c_str(), nullptr), 0);
}

} // namespace
} // namespace tandrel::test
