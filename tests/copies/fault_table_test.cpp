// Every platform call that changes a file fails in turn, the nth of them in the nth round, during
// each operation on a working copy, for each kind and both modes of copying. Whatever failed:
// the result is 0 or the operation completed, every guarded file is the edited version or the
// original, no backup is lost and none is reported that does not exist, and the lock file is
// complete.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/copies/copy_fixture.h"

namespace tandrel::test {
namespace {

// The two creating operations differ in the argument of CreateCopy, null or a path, and start with
// no copy; the other three need a copy made and the guarded files edited before the fault is set.
enum class Op { kCreateTemporary, kCreateExplicit, kCommit, kRollback, kReplace };

struct Case {
    std::string name;
    Op op;
    int kind;
};

class FaultTable : public Copies {
protected:
    // The guarded files, by kind: name and both versions.
    struct Member {
        std::string path, original, edited;
    };
    // The order matters: run compares files[i] of copy_files with set[i], so both must list the
    // members alike. The object is given the path of set[0], which is proj.d01 for a multipart
    // set.
    std::vector<Member> members(int kind, const std::string& folder) const {
        std::vector<Member> set;
        if (kind == FILE_TYPE_MULTIPART) {
            for (int i = 1; i <= 5; ++i)
                set.push_back({folder + separator() + "proj.d0" + std::to_string(i),
                               "original" + std::to_string(i),
                               "edited, and longer " + std::to_string(i)});
        } else if (kind == FILE_TYPE_ARCHIVE) {
            set.push_back({folder + separator() + "proj.qrx", std::string("PK\3\4", 4) + "original",
                           std::string("PK\3\4", 4) + "edited, and longer"});
        } else {
            set.push_back({folder + separator() + "proj.dat", "original", "edited, and longer"});
        }
        return set;
    }

    // The files of the copy recorded at copy_path, by kind.
    static std::vector<std::string> copy_files(int kind, const std::string& copy_path) {
        if (kind == FILE_TYPE_SINGLE) return {copy_path};
        // Just the extension is cut, so a copy Temp3.d01 gives the stem Temp3 and the files
        // Temp3.d01 to Temp3.d05, and an explicit x.bak gives x.qrx for an archive.
        const std::string stem = copy_path.substr(0, copy_path.rfind('.'));
        if (kind == FILE_TYPE_ARCHIVE) return {stem + ".qrx"};
        std::vector<std::string> files;
        for (int i = 1; i <= 5; ++i)
            files.push_back(stem + ".d0" + std::to_string(i));
        return files;
    }

    void run(const Case& c) {
        int rounds = 0;
        // If an operation makes four changing calls, rounds 1 to 4 reach their fault and round 5
        // does not; the break then comes before the increment and leaves rounds at 4. The bound
        // ends the loop if the calls do not run out.
        for (int n = 1; n < 500; ++n, ++rounds) {
            // Each round has its own folders, so what one failure leaves behind does not reach the
            // next. The numbers start again with each case, so a later case of the same test can
            // find the folders there; create_directories accepts that, and the guarded files are
            // written anew.
            const std::string round = dir / ("round" + std::to_string(n));
            const std::string folder = round + separator() + "data";
            const std::string copies_folder = round + separator() + "copies";
            std::filesystem::create_directories(folder);
            std::filesystem::create_directories(copies_folder);
            use_copy_folder(copies_folder);
            const auto set = members(c.kind, folder);
            for (const Member& m : set)
                write_file(m.path, m.original);
            CzuTandrel file(set[0].path.c_str(), static_cast<enumFileType>(c.kind), "lck");
            ASSERT_EQ(file.Lock(), 1);
            const std::string explicit_path = round + separator() + "bak" + separator() + "x.bak";
            const bool creating = c.op == Op::kCreateTemporary || c.op == Op::kCreateExplicit;
            // Editing after the copy leaves the backup as the one place that holds the originals,
            // so a lost backup or an incomplete put-back shows in the bytes.
            if (!creating) {
                ASSERT_EQ(file.CreateCopy(nullptr), 1);
                for (const Member& m : set)
                    write_file(m.path, m.edited);
            }
            int result;
            bool reached;
            std::string entry;
            {
                // The fault lives for this block alone: Lock and the preparing CreateCopy run
                // before it, the checks read files after it, and reached and entry have to be
                // taken while it still exists.
                const FaultAt fault(n);
                result = c.op == Op::kCreateTemporary  ? file.CreateCopy(nullptr)
                         : c.op == Op::kCreateExplicit ? file.CreateCopy(explicit_path.c_str())
                         : c.op == Op::kCommit         ? file.Commit()
                         : c.op == Op::kRollback       ? file.Rollback()
                                                       : file.ReplacedByCopy();
                reached = fault.reached();
                entry = fault.entry();
            }
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(n) + " (" + entry +
                         ") failed, result " + std::to_string(result));

            // Every guarded file is one of its two versions.
            bool all_original = true;
            for (const Member& m : set) {
                const std::string now = read_file(m.path);
                EXPECT_TRUE(now == m.original || (!creating && now == m.edited)) << m.path;
                all_original = all_original && now == m.original;
            }
            // The lock file is complete: its two lines, then nothing or the recorded copy.
            const std::string lock = read_file(folder + separator() + "proj.lck");
            const std::string recorded = copy_path(file);
            EXPECT_EQ(lock.substr(0, kLockText.size()), kLockText);
            // The minimum keeps substr from throwing when the lock file is shorter than its text;
            // the check above has then already failed.
            const std::string entry_text = lock.substr(std::min(lock.size(), kLockText.size()));
            // An empty entry passes even while the object records a copy; the reverse, an entry
            // for a copy the object has forgotten, does not.
            EXPECT_TRUE(entry_text.empty() || entry_text == "CopyFile: " + recorded) << lock;
            // No backup lost, none reported that does not exist.
            if (!entry_text.empty() || !recorded.empty()) {
                EXPECT_FALSE(recorded.empty()) << "the lock file names a copy the object forgot";
                const auto files = copy_files(c.kind, recorded);
                // Each file of the copy has to hold the original bytes, so a Commit that gives 0
                // must not have deleted any of them.
                for (size_t i = 0; i < files.size(); ++i)
                    EXPECT_EQ(read_file(files[i]), set[i].original) << files[i];
            }
            // A result of 1 is the whole operation.
            if (result == 1) {
                const bool forgets = c.op == Op::kCommit || c.op == Op::kRollback;
                EXPECT_EQ(recorded.empty(), forgets) << "recorded: " << recorded;
                if (c.op == Op::kRollback || c.op == Op::kReplace) {
                    EXPECT_TRUE(all_original);
                }
            } else {
                EXPECT_EQ(result, 0);
                // A failed CreateCopy may end with or without a recorded copy; if there is one,
                // the checks above require it to be whole.
                if (!creating) {
                    EXPECT_FALSE(recorded.empty()) << "a failure forgot the copy";
                }
            }
            EXPECT_NE(file.Unlock(), 0);
            if (::testing::Test::HasFailure() || !reached) break;
        }
        // At least two rounds must have reached their fault and passed their checks.
        EXPECT_GT(rounds, 1) << c.name << ": no call was ever failed";
        printf("%-22s %3d calls, each failed in turn\n", c.name.c_str(), rounds);
    }
};

TEST_F(FaultTable, EachFailingCallLeavesEverythingWholeWhileCopying) {
    for (const Case& c : {Case{"temporary single", Op::kCreateTemporary, FILE_TYPE_SINGLE},
                          Case{"temporary multipart", Op::kCreateTemporary, FILE_TYPE_MULTIPART},
                          Case{"temporary archive", Op::kCreateTemporary, FILE_TYPE_ARCHIVE},
                          Case{"explicit single", Op::kCreateExplicit, FILE_TYPE_SINGLE},
                          Case{"explicit multipart", Op::kCreateExplicit, FILE_TYPE_MULTIPART},
                          Case{"explicit archive", Op::kCreateExplicit, FILE_TYPE_ARCHIVE}})
        run(c);
}

TEST_F(FaultTable, EachFailingCallLeavesEverythingWholeWhileEnding) {
    // Indexed by the file type's value, so the names must stand in the order of the FILE_TYPE
    // constants.
    const char* kinds[] = {"single", "multipart", "archive"};
    for (const int kind : {FILE_TYPE_SINGLE, FILE_TYPE_MULTIPART, FILE_TYPE_ARCHIVE})
        for (const Case& c : {Case{std::string("commit ") + kinds[kind], Op::kCommit, kind},
                              Case{std::string("rollback ") + kinds[kind], Op::kRollback, kind},
                              Case{std::string("replace ") + kinds[kind], Op::kReplace, kind}})
            run(c);
}

} // namespace
} // namespace tandrel::test
