// The journal of the user's own copies, and recovery that acts on nothing else: a lock file's
// copy entry is text that anyone who can write the folder writes, so TakeOverLock takes it for a
// working copy only when the journal records that very copy for that lock file.
#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tandrel/copies.h"
#include "tests/copies/copy_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Checks that a copy counts as the user's own only through its record in the journal, a folder
// inside the copy folder. crashed_session leaves a real lock file, copy and record behind, while
// plant_lock forges just the lock file's entry; the tests then take the lock over and look at what
// Rollback, ReplacedByCopy and Commit do with the named file. Others ask TRIsMyCopy directly,
// after changing one argument or damaging the record. The last one checks which copy folder is
// chosen, as the journal is worth no more than the folder it lies in.
std::string journal_of(const std::string& copies) {
    return copies + separator() + "tandrel-journal";
}

// Gives the text of the .copy files, in no fixed order, so callers check that there is just one
// before they use it. A journal folder that does not exist gives an empty list, the same as one
// without records.
std::vector<std::string> records_in(const std::string& journal) {
    std::vector<std::string> records;
    std::error_code ignored;
    // The error_code forms end the loop on a failure where a range-for would throw.
    for (fs::directory_iterator it(journal, ignored), end; it != end; it.increment(ignored))
        if (it->path().extension() == ".copy") records.push_back(read_file(it->path().string()));
    return records;
}

// A lock file that a crash left: ann's own, nobody holding its mark, naming copy.
void plant_lock(const std::string& path, const std::string& copy) {
    // Touches the lock file alone. Whatever the journal knows about copy must come from an earlier
    // session, which is how a forged entry differs from a real one.
    write_file(path, kLockText + "CopyFile: " + copy);
}

// A session that ended without unlocking, as a crash leaves it: locked, copied, edited.
std::string crashed_session(const std::string& guarded, int kind, const char* lock_ext = "lck") {
    CzuTandrel session(guarded.c_str(), static_cast<enumFileType>(kind), lock_ext);
    // ASSERT cannot be used here, because it returns without a value and this function has to give
    // a string.
    EXPECT_EQ(session.Lock(), 1);
    EXPECT_EQ(session.CreateCopy(nullptr), 1);
    char copy[512];
    session.GetCopyFilePath(copy);
    return copy; // the destructor closes the lock file's handle without unlocking
}

TEST_F(Copies, EveryCopyIsJournaledUntilCommitOrRollback) {
    const std::string guarded = make_guarded(FILE_TYPE_MULTIPART);
    std::remove(in_data("proj.d04").c_str()); // a member the set lacks has no file in the copy
    CzuTandrel file(guarded.c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(file.Lock(), 1);
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    const std::vector<std::string> records = records_in(journal_of(copies));
    ASSERT_EQ(records.size(), 1u);
    const std::string& record = records[0];
    // For a set, the record and the lock file name the copy of the first member, Temp3.d01, and
    // the other members are listed by number.
    EXPECT_NE(record.find("Copy: " + in_copies("Temp3.d01") + "\n"), std::string::npos) << record;
    // Compared with the canonical path, since the temporary folder may itself be reached through a
    // link. The newline in the pattern makes sure that nothing follows the name.
    EXPECT_NE(record.find("LockFile: " + fs::canonical(data).string() + separator() +
                          "proj.lck\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("Kind: 1\nMade: "), std::string::npos) << record;
    EXPECT_NE(record.find("Computer: PC1\n"), std::string::npos) << record;
    // The space after the number ends it, so 3 cannot match 30. With proj.d04 removed, member 3
    // must be listed and member 4 must not.
    EXPECT_NE(record.find("Member: 3 "), std::string::npos) << record;
    EXPECT_EQ(record.find("Member: 4 "), std::string::npos) << "no file, no member";
    // The first query matches in lock file, kind and copy. The next two change one of these each
    // and must get 0, so a record vouches only for the whole combination.
    EXPECT_EQ(TRIsMyCopy(in_data("proj.lck").c_str(), FILE_TYPE_MULTIPART,
                         in_copies("Temp3.d01").c_str()),
              1);
    EXPECT_EQ(TRIsMyCopy(in_data("proj.lck").c_str(), FILE_TYPE_SINGLE,
                         in_copies("Temp3.d01").c_str()),
              0)
        << "recorded for another kind";
    EXPECT_EQ(TRIsMyCopy(in_data("other.lck").c_str(), FILE_TYPE_MULTIPART,
                         in_copies("Temp3.d01").c_str()),
              0)
        << "recorded for another lock file";
    EXPECT_EQ(file.Commit(), 1);
    EXPECT_TRUE(records_in(journal_of(copies)).empty());

    ASSERT_EQ(file.CreateCopy(in_data("bak" + std::string(1, separator()) + "x.bak").c_str()), 1);
    EXPECT_EQ(records_in(journal_of(copies)).size(), 1u) << "explicit copies too";
    EXPECT_EQ(file.Rollback(), 1);
    EXPECT_TRUE(records_in(journal_of(copies)).empty());
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(Copies, RecoveryOfOnesOwnCrashedSessionWorksFromTheJournal) {
    const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
    const std::string copy = crashed_session(guarded, FILE_TYPE_SINGLE);
    write_file(guarded, "edited");
    // As `tandrel release --rollback` run from the guarded file's folder, with a relative name:
    // the journal knows the lock file from the root.
    const fs::path was = fs::current_path();
    // The session below is built from a relative name, so the current folder must stay here until
    // that object is gone; hence the inner block.
    fs::current_path(data);
    {
        CzuTandrel file((std::string(".") + separator() + "proj.dat").c_str(), FILE_TYPE_SINGLE,
                        "lck");
        ASSERT_EQ(file.GetLockState(), LS_LEFT_BEHIND);
        ASSERT_EQ(file.TakeOverLock(0), 1);
        // The path comes from a session that knew the file by its full name, so finding it again
        // shows that both names lead to the same record.
        EXPECT_EQ(copy_path(file), copy);
        EXPECT_EQ(file.Rollback(), 1);
        EXPECT_NE(file.Unlock(), 0);
    }
    fs::current_path(was);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_TRUE(records_in(journal_of(copies)).empty());
}

// What a lock file's entry may name instead of the user's own copy of that file. Each is taken
// over, and then nothing of it may be read, put back or deleted.
struct Planted {
    const char* name;
    bool posix_only;
    std::function<std::string()> make; // gives the path that the entry names
};

class PlantedEntries : public Copies {};

TEST_F(PlantedEntries, NothingThatAJournalDoesNotRecordIsPutBackOrDeleted) {
    // Writes the file anew at each call, so the row with the link can use it as its target too.
    const auto secret = [this] {
        const std::string path = dir / "private-key";
        write_file(path, "secret");
        return path;
    };
    const std::vector<Planted> rows = {
        {"another file of mine", false, secret},
        {"a link to a file of mine", true,
         [this, secret] {
             const std::string link = dir / "link";
             fs::create_symlink(secret(), link);
             return link;
         }},
        {"a FIFO", true,
         [this] {
             const std::string fifo = dir / "fifo";
#if !defined(_WIN32)
             // Opening a FIFO for reading blocks until somebody writes to it, so code that opened
             // the named path without looking at its type would hang here.
             mkfifo(fifo.c_str(), 0600);
#endif
             return fifo;
         }},
        {"my real copy of another file", false,
         [this] {
             // This copy is genuine and has a record, but for other.lck. Only the lock file in the
             // record tells it from a copy that may be used.
             write_file(in_data("other.dat"), "other's original");
             return crashed_session(in_data("other.dat"), FILE_TYPE_SINGLE);
         }},
        {"my copy's name, now holding another file", false,
         [this] {
             const std::string copy = crashed_session(in_data("proj.dat"), FILE_TYPE_SINGLE);
             // The record still matches in path, kind and lock file; just the file behind the name
             // is a new one. A check that compared names alone would put the stranger's text into
             // the guarded file.
             fs::remove(copy);
             write_file(copy, "a stranger's text");
             return copy;
         }},
    };
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.posix_only && platform::paths_have_drives()) continue;
        const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
        const std::string named = row.make();
        // The test must not read a FIFO either, as it would block itself. The empty text also
        // switches off the comparison further down.
        const std::string before = fs::is_fifo(named) ? "" : read_file(named);
        write_file(guarded, "edited");
        // Comes after make, because the last row's session writes proj.lck itself and would
        // overwrite a lock planted earlier. The edit also has to follow make, so that that session
        // copies the original.
        plant_lock(in_data("proj.lck"), named);

        const auto began = Clock::now();
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.TakeOverLock(0), 1) << "the lock itself is left behind, and is taken";
        EXPECT_EQ(copy_path(file), "") << "but not the copy it names";
        EXPECT_EQ(TRIsMyCopy(in_data("proj.lck").c_str(), FILE_TYPE_SINGLE, named.c_str()), 0);
        EXPECT_EQ(file.Rollback(), 0);
        EXPECT_EQ(file.ReplacedByCopy(), 0);
        // With no copy taken over there is nothing to delete, and Commit still gives 1, unlike the
        // two calls before it.
        EXPECT_EQ(file.Commit(), 1);
        // A hang is what this looks for; under Wine on a busy machine a second can pass anyway.
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(platform::paths_have_drives() ? 5 : 1));
        EXPECT_EQ(read_file(guarded), "edited") << "nothing was put back";
        // symlink_status looks at the link itself; following it would miss a link that was deleted
        // or judge its target instead.
        EXPECT_TRUE(fs::exists(fs::symlink_status(named))) << "nothing was deleted";
        if (!before.empty()) {
            EXPECT_EQ(read_file(named), before);
        }
        EXPECT_NE(file.Unlock(), 0);
        // Removes the planted lock file and the guarded files, so that the next row starts from an
        // empty folder.
        fs::remove_all(data);
        fs::create_directories(data);
    }
}

TEST_F(Copies, RollbackFromReadsOnlyOnesOwnRegularFiles) {
    const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
    // No session made this file, so the journal has no record of it. TRRollbackFrom takes it
    // because the caller names it, which Rollback after a take-over would not do.
    write_file(dir / "checked.bak", "original");
    write_file(guarded, "edited");
    plant_lock(in_data("proj.lck"), dir / "checked.bak");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(TRRollbackFrom(&file, (dir / "checked.bak").c_str()), 0) << "not the holder";
    ASSERT_EQ(file.TakeOverLock(0), 1);
    if (!platform::paths_have_drives()) {
        // The link leads to the very file that is accepted below, so the refusal can only be due
        // to the link.
        fs::create_symlink(dir / "checked.bak", dir / "link.bak");
        EXPECT_EQ(TRRollbackFrom(&file, (dir / "link.bak").c_str()), 0) << "never through a link";
        EXPECT_EQ(read_file(guarded), "edited");
    }
    EXPECT_EQ(TRRollbackFrom(&file, (dir / "missing.bak").c_str()), 0);
    EXPECT_EQ(TRRollbackFrom(&file, (dir / "checked.bak").c_str()), 1);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText) << "the entry is gone";
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(Copies, ADamagedRecordIsNoRecord) {
    const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
    const std::string copy = crashed_session(guarded, FILE_TYPE_SINGLE);
    const std::vector<std::string> records = records_in(journal_of(copies));
    ASSERT_EQ(records.size(), 1u);
    // The count above was one, so the loop finds that record's path and no other.
    fs::path record;
    for (const auto& entry : fs::directory_iterator(journal_of(copies)))
        if (entry.path().extension() == ".copy") record = entry.path();
    const std::string whole = records[0];
    // In turn: half the record, all but its last byte, a kind changed without changing the length,
    // 9000 bytes without any structure, and a first line followed by zero bytes. Those are built
    // with a count because a literal would end at the first one.
    for (const std::string& damaged :
         {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1),
          std::string(whole).replace(whole.find("Kind: 0"), 7, "Kind: 9"), std::string(9000, 'x'),
          std::string("Tandrel-Copy: 1\n") + std::string(3, '\0')}) {
        write_file(record.string(), damaged);
        EXPECT_EQ(TRIsMyCopy(in_data("proj.lck").c_str(), FILE_TYPE_SINGLE, copy.c_str()), 0);
    }
    // The untouched text under the same name is accepted again, which shows that the damage caused
    // the refusals.
    write_file(record.string(), whole);
    EXPECT_EQ(TRIsMyCopy(in_data("proj.lck").c_str(), FILE_TYPE_SINGLE, copy.c_str()), 1);
}

#if !defined(_WIN32)
TEST_F(Copies, ACopyFolderThatOthersMayWriteIsNotUsed) {
    // Static because a lambda used as a plain function pointer cannot capture. It is assigned
    // separately so that a repeated run gets the new folder.
    static std::string own;
    own = dir / "own";
    fs::create_directories(own);
    platform::ScopedOverride<decltype(platform::Table::user_copy_folder)> fallback(
        &platform::Table::user_copy_folder, [](char* out, uint32_t capacity) -> uint32_t {
            // The ending zero needs a byte too: 511 characters fit into 512, while 512 do not and
            // give 0.
            if (own.size() >= capacity) return 0;
            memcpy(out, own.c_str(), own.size() + 1);
            return static_cast<uint32_t>(own.size());
        });
    char folder[512], setting[512];
    TRCopyFolderSetting why;
    struct Row {
        // The sticky bit stops others from removing files they do not own, but not from adding new
        // ones, so 01777 is refused like 0777.
        const char* name;
        mode_t mode;
        TRCopyFolderSetting why;
    } rows[] = {{"closed", 0700, TR_SETTING_USED},
                {"writable by everyone", 0777, TR_SETTING_OPEN},
                {"sticky and writable by everyone", 01777, TR_SETTING_OPEN}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chmod(copies.c_str(), row.mode);
        // A refused setting is no failure: the call still gives 1, with the fallback in folder,
        // the refused path in setting and the reason in why.
        ASSERT_EQ(TRGetCopyFolder(folder, sizeof folder, setting, sizeof setting, &why), 1);
        EXPECT_EQ(why, row.why);
        EXPECT_EQ(std::string(setting), copies);
        EXPECT_EQ(std::string(folder), row.why == TR_SETTING_USED ? copies : own);
    }
    // Closes the folder again, so that its mode plays no part in the cases that follow.
    chmod(copies.c_str(), 0700);
    use_copy_folder(".");
    ASSERT_EQ(TRGetCopyFolder(folder, sizeof folder, nullptr, 0, &why), 1);
    EXPECT_EQ(why, TR_SETTING_NOT_WHOLE);
    use_copy_folder("");
    ASSERT_EQ(TRGetCopyFolder(folder, sizeof folder, nullptr, 0, &why), 1);
    EXPECT_EQ(why, TR_SETTING_NONE);
}
#endif

} // namespace
} // namespace tandrel::test
