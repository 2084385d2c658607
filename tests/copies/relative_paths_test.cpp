// Guarded and copy paths relative to the current folder: every operation acts on the files that
// the path named when the object was given it, also after the host has changed its current folder
// to one where the same spelling names other files (a decoy tree of the same shape), and the
// journal records the copies from the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "copies/journal.h"
#include "core/acting_paths.h"
#include "tandrel/copies.h"
#include "tests/copies/copy_fixture.h"
#include "tests/support/paths.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

// Goes to a folder for the length of a scope.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : back_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(back_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path back_;
};

struct Spelling {
    const char* name;
    const char* cwd;  // below the tree's root
    const char* file; // the guarded file, below the root
    std::string path; // as the host gives it, from cwd
    std::string copy; // an explicit copy path, from cwd; it names <file's folder>/bk/notes.bak
};

const char* const kForeignLock = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";

class RelativePaths : public Copies {
protected:
    void SetUp() override {
        Copies::SetUp();
        // The real tree and a decoy of the same shape, where every relative spelling names a
        // file of its own, with a left-behind lock and an old copy planted.
        for (const std::string& tree : {real, decoy}) {
            fs::create_directories(tree + "/a/sub/bk");
            fs::create_directories(tree + "/a/bk");
        }
        for (const char* file : {"a/notes.txt", "a/sub/notes.txt"}) {
            write_file(at(decoy, file), "decoy");
            write_file(at(decoy, file).replace(at(decoy, file).size() - 3, 3, "lck"), kForeignLock);
        }
        write_file(at(decoy, "a/bk/notes.bak"), "decoy copy");
        write_file(at(decoy, "a/sub/bk/notes.bak"), "decoy copy");
    }

    static std::string at(const std::string& tree, const std::string& below) {
        return with_separator(tree + "/" + below);
    }
    static std::string lock_of(const std::string& file) {
        return file.substr(0, file.size() - 3) + "lck";
    }

    std::vector<std::string> decoy_texts() const {
        std::vector<std::string> texts;
        for (const char* file : {"a/notes.txt", "a/notes.lck", "a/bk/notes.bak", "a/sub/notes.txt",
                                 "a/sub/notes.lck", "a/sub/bk/notes.bak"})
            texts.push_back(read_file(at(decoy, file)));
        return texts;
    }

    std::vector<journal::Record> records() const {
        std::vector<journal::Record> all;
        journal::each(
            copies.c_str(),
            [](const journal::Record& record, const char*, void* out) {
                static_cast<std::vector<journal::Record>*>(out)->push_back(record);
            },
            &all);
        return all;
    }

    std::vector<Spelling> spellings() const {
        const std::string file = at(real, "a/notes.txt");
        const std::string copy = at(real, "a/bk/notes.bak");
        std::vector<Spelling> all = {
            {"bare", "a", "a/notes.txt", "notes.txt", with_separator("bk/notes.bak")},
            {"dot", "a", "a/notes.txt", with_separator("./notes.txt"),
             with_separator("./bk/notes.bak")},
            {"sub", "a", "a/sub/notes.txt", with_separator("sub/notes.txt"),
             with_separator("sub/bk/notes.bak")},
            {"up", "a/sub", "a/notes.txt", "../notes.txt", "../bk/notes.bak"},
            {"absolute", "a/sub", "a/notes.txt", file, copy},
        };
        if (separator() == '\\') {
            const std::string drive = real.substr(0, 2);
            all.push_back(
                {"backslash up", "a/sub", "a/notes.txt", "..\\notes.txt", "..\\bk\\notes.bak"});
            all.push_back(
                {"mixed", "", "a/sub/notes.txt", "a\\sub/notes.txt", "a/sub\\bk/notes.bak"});
            all.push_back({"drive-relative", "a", "a/notes.txt", drive + "notes.txt",
                           drive + "bk\\notes.bak"});
        }
        return all;
    }

    const std::string real = dir / "real";
    const std::string decoy = dir / "decoy";
};

// Each operation, first where the path was given, then after a change of the current folder to
// the decoy's, where the same spelling names the decoy's files: only the real files change.
TEST_F(RelativePaths, EveryOperationActsOnTheFileThatThePathNamedWhenItWasGiven) {
    for (const Spelling& s : spellings()) {
        SCOPED_TRACE(s.name);
        const std::string guarded = at(real, s.file);
        const std::string lock = lock_of(guarded);
        const std::string copy =
            at(real, fs::path(s.file).parent_path().string() + "/bk/notes.bak");
        const std::vector<std::string> untouched = decoy_texts();
        write_file(guarded, "original");
        {
            InFolder here(at(real, s.cwd));
            CzuTandrel file(s.path.c_str(), FILE_TYPE_SINGLE, "lck");
            char text[512];
            file.GetFilePath(text);
            EXPECT_EQ(text, s.path) << "the host's text stays";

            ASSERT_EQ(file.Lock(), 1);
            EXPECT_EQ(read_file(lock), kLockText);
            ASSERT_EQ(file.CreateCopy(nullptr), 1);
            write_file(guarded, "edited");
            ASSERT_EQ(file.Rollback(), 1) << "a bare name's folder is the current one";
            EXPECT_EQ(read_file(guarded), "original");
            EXPECT_EQ(copy_entry(file), "");
            EXPECT_TRUE(records().empty()) << "the rolled-back copy is no longer recorded";

            EXPECT_EQ(file.CreateCopy("notes.bak"), 0) << "an explicit path needs a folder";
            EXPECT_FALSE(file_exists(at(real, s.cwd) + separator() + "notes.bak"));
            ASSERT_EQ(file.CreateCopy(s.copy.c_str()), 1);
            EXPECT_EQ(copy_path(file), s.copy) << "kept as the host gave it";
            EXPECT_EQ(copy_entry(file), " " + s.copy) << "the lock file names it as given";
            EXPECT_EQ(read_file(copy), "original");
            const std::vector<journal::Record> recorded = records();
            ASSERT_EQ(recorded.size(), 1u);
            EXPECT_TRUE(fs::equivalent(recorded[0].copy, copy)) << recorded[0].copy;
            EXPECT_TRUE(fs::equivalent(recorded[0].file, guarded)) << recorded[0].file;
            EXPECT_TRUE(fs::equivalent(recorded[0].lock_file, lock)) << recorded[0].lock_file;
            EXPECT_EQ(recorded[0].given, s.copy);

            // The host changes its current folder, as a file dialog does.
            InFolder elsewhere(at(decoy, s.cwd));
            EXPECT_EQ(file.IsLockedByMe(), 1);
            EXPECT_EQ(file.GetLockState(), LS_LIVE);
            EXPECT_EQ(file.HasMyCopy(), 1);
            write_file(guarded, "edited");
            EXPECT_EQ(file.ReplacedByCopy(), 1);
            EXPECT_EQ(read_file(guarded), "original");
            write_file(guarded, "edited");
            EXPECT_EQ(file.Commit(), 1);
            EXPECT_EQ(read_file(guarded), "edited");
            EXPECT_FALSE(file_exists(copy));
            EXPECT_TRUE(records().empty());
            EXPECT_EQ(file.Unlock(), 1);
            EXPECT_FALSE(file_exists(lock));
        }
        {
            // Without a lock, too: the put-back goes over the real file, not the decoy's.
            write_file(guarded, "original");
            InFolder here(at(real, s.cwd));
            CzuTandrel file(s.path.c_str(), FILE_TYPE_SINGLE, "lck");
            ASSERT_EQ(file.CreateCopy(nullptr), 1);
            write_file(guarded, "edited");
            InFolder elsewhere(at(decoy, s.cwd));
            EXPECT_EQ(file.IsLocked(), 0) << "the decoy's lock file is not this file's";
            EXPECT_EQ(file.Rollback(), 1);
            EXPECT_EQ(read_file(guarded), "original");
        }
        EXPECT_EQ(decoy_texts(), untouched) << "no file of the decoy was touched";
        EXPECT_TRUE(messages.shown().empty());
    }
}

// A session that ended without unlocking (its handle closed, so its mark is gone), whose copy path
// was relative, is recovered from any folder: the lock file names the copy as given, and the
// journal says where it is.
TEST_F(RelativePaths, ACrashedSessionWithARelativeCopyIsRecoveredFromAnyFolder) {
    for (const Spelling& s : spellings()) {
        SCOPED_TRACE(s.name);
        const std::string guarded = at(real, s.file);
        const std::string copy =
            at(real, fs::path(s.file).parent_path().string() + "/bk/notes.bak");
        const std::vector<std::string> untouched = decoy_texts();
        write_file(guarded, "original");
        {
            InFolder here(at(real, s.cwd));
            CzuTandrel crashed(s.path.c_str(), FILE_TYPE_SINGLE, "lck");
            ASSERT_EQ(crashed.Lock(), 1);
            ASSERT_EQ(crashed.CreateCopy(s.copy.c_str()), 1);
            write_file(guarded, "half-edited");
        }
        {
            // From the decoy's folder, with the path from the root, and with the same spelling
            // given where it names the real file before the folder changes.
            InFolder elsewhere(at(decoy, s.cwd));
            // A copy that a lock file names, relative to its maker's folder, is no copy to prune.
            TRPruneCopies(
                0, 0, [](const TRCopyInfo*, void*) {}, nullptr);
            EXPECT_EQ(read_file(copy), "original");
            CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
            EXPECT_EQ(file.GetLockState(), LS_LEFT_BEHIND);
            ASSERT_EQ(file.TakeOverLock(0), 1);
            EXPECT_EQ(copy_path(file), s.copy) << "the journal records it as this user's";
            EXPECT_EQ(file.Rollback(), 1);
            EXPECT_EQ(read_file(guarded), "original");
            EXPECT_EQ(read_file(copy), "original") << "Rollback leaves the copy where it was";
            EXPECT_TRUE(records().empty());
            EXPECT_EQ(file.Unlock(), 1);
        }
        {
            InFolder here(at(real, s.cwd));
            CzuTandrel crashed(s.path.c_str(), FILE_TYPE_SINGLE, "lck");
            ASSERT_EQ(crashed.Lock(), 1);
            fs::remove(copy);
            ASSERT_EQ(crashed.CreateCopy(s.copy.c_str()), 1);
        }
        {
            InFolder here(at(real, s.cwd));
            CzuTandrel file(s.path.c_str(), FILE_TYPE_SINGLE, "lck");
            InFolder elsewhere(at(decoy, s.cwd));
            ASSERT_EQ(file.TakeOverLock(0), 1);
            EXPECT_EQ(copy_path(file), s.copy);
            EXPECT_EQ(file.Commit(), 1);
            EXPECT_FALSE(file_exists(copy));
            EXPECT_EQ(file.Unlock(), 1);
            EXPECT_FALSE(file_exists(lock_of(guarded)));
        }
        EXPECT_EQ(decoy_texts(), untouched);
    }
}

// A copy of an object acts on what the original acts on; Reset resolves its new path against the
// current folder of that moment; a forked child's object still acts on the parent's file.
TEST_F(RelativePaths, CopiesResetsAndForkedChildrenKeepTheirResolution) {
    write_file(at(real, "a/notes.txt"), "original");
    fs::remove(at(decoy, "a/notes.txt"));
    InFolder here(at(real, "a"));
    CzuTandrel one("notes.txt", FILE_TYPE_SINGLE, "lck");
    CzuTandrel two(one);
    CzuTandrel three("other.txt", FILE_TYPE_SINGLE, "lck");
    three = one;
    std::vector<CzuTandrel*> many;
    for (int i = 0; i < 20; ++i) // more entries than the table starts with
        many.push_back(new CzuTandrel("notes.txt", FILE_TYPE_SINGLE, "lck"));
    InFolder elsewhere(at(decoy, "a"));
    EXPECT_EQ(one.IsFilePathValid(), 1);
    EXPECT_EQ(two.IsFilePathValid(), 1);
    EXPECT_EQ(three.IsFilePathValid(), 1);
    for (CzuTandrel* file : many) {
        EXPECT_EQ(file->IsFilePathValid(), 1);
        delete file;
    }
#if !defined(_WIN32)
    const pid_t child = fork();
    if (child == 0) _exit(two.IsFilePathValid() == 1 && one.IsLocked() == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
    one.Reset("notes.txt", FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(one.IsFilePathValid(), 0) << "resolved against the folder it was given in";
    EXPECT_EQ(two.IsFilePathValid(), 1);
}

} // namespace
} // namespace tandrel::test
