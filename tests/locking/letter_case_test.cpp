// The letter case of names while the folder changes between Locks: whoever changes it (another
// process, a rename, a forked child, a thread that never stops), a lock file under another
// spelling still locks, and the guarded file is found under whatever spelling it has now, in
// more folders than the library keeps an index of.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include "platform/posix/case_resolution.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

const std::string kForeign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";

std::string in(const std::string& folder, const std::string& name) {
    return folder + separator() + name;
}

// The names in folder that are proj.lck ignoring case, as the folder holds them.
std::vector<std::string> lock_files_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string(), lower = name;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower == "proj.lck") found.push_back(name);
    }
    return found;
}

class LetterCase : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    static bool cycle(CzuTandrel& file) { return file.Lock() == 1 && file.Unlock() != 0; }

    TempDir dir;
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
};

TEST_F(LetterCase, AVariantMadeByAnotherProcessBetweenTwoLocksLocks) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    for (const char* variant : {"PROJ.LCK", "Proj.lck", "proj.LCK"}) {
        ASSERT_TRUE(cycle(file)) << variant;
        const std::string path = dir / variant;
        ASSERT_EQ(run_program("tandrel_helper", {"write-file", path, kForeign, "0"}).status, 0);
        EXPECT_EQ(file.Lock(), 0) << variant;
        EXPECT_EQ(read_file(path), kForeign) << variant;
        ASSERT_EQ(remove(path.c_str()), 0);
    }
    EXPECT_TRUE(cycle(file));
    EXPECT_EQ(messages.shown().size(), 3u);
}

// Renames within the folder, into it and out of it, and a folder replaced by another of its
// name: each is seen by the next Lock.
TEST_F(LetterCase, RenamesAndAReplacedFolderAreSeen) {
    const std::string work = dir / "work", old = dir / "old";
    const std::string elsewhere = dir / "elsewhere";
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(elsewhere);
    write_file(in(work, "proj.dat"), "data");
    write_file(in(work, "notes.txt"), kForeign);
    write_file(in(elsewhere, "moved"), kForeign);
    CzuTandrel file(in(work, "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_TRUE(cycle(file));
    const struct Step {
        std::string from, to;
        int locks;
    } steps[] = {
        {in(work, "notes.txt"), in(work, "PROJ.LCK"), 0},
        {in(work, "PROJ.LCK"), in(work, "notes.txt"), 1},
        {in(elsewhere, "moved"), in(work, "Proj.Lck"), 0},
        {in(work, "Proj.Lck"), in(elsewhere, "moved"), 1},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(rename(step.from.c_str(), step.to.c_str()), 0) << step.to;
        EXPECT_EQ(file.Lock(), step.locks) << step.from << " -> " << step.to;
        if (step.locks == 1) {
            EXPECT_NE(file.Unlock(), 0);
        }
    }
    ASSERT_EQ(rename(work.c_str(), old.c_str()), 0);
    std::filesystem::create_directory(work);
    write_file(in(work, "proj.dat"), "data");
    write_file(in(work, "PROJ.LCK"), kForeign);
    EXPECT_EQ(file.Lock(), 0) << "the folder that now has the name";
    EXPECT_EQ(read_file(in(work, "PROJ.LCK")), kForeign);
}

TEST_F(LetterCase, TheGuardedFileIsFoundUnderEachNewSpelling) {
    CzuTandrel file((dir / "PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "lck");
    std::string now = guarded;
    for (const char* spelling : {"proj.dat", "Proj.Dat", "PROJ.dat", "pROJ.DAT"}) {
        if (dir / spelling != now) {
            ASSERT_EQ(rename(now.c_str(), (dir / spelling).c_str()), 0);
        }
        now = dir / spelling;
        EXPECT_TRUE(cycle(file)) << spelling;
    }
    ASSERT_EQ(rename(now.c_str(), (dir / "other.dat").c_str()), 0);
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "The file you are trying to lock doesn't exist!");
}

// More folders than the library keeps an index of, each locked in turn, then each changed, then
// each locked again: whether its index stayed or went to make room, every folder finds the
// guarded file under its new spelling, and refuses a lock file made under another spelling.
TEST_F(LetterCase, ManyFoldersInTurnFindOtherSpellings) {
    constexpr int kFolders = 40;
    std::vector<std::string> folders;
    std::vector<std::unique_ptr<CzuTandrel>> files;
    for (int i = 0; i < kFolders; ++i) {
        folders.push_back(dir / ("f" + std::to_string(i)));
        std::filesystem::create_directory(folders.back());
        write_file(in(folders.back(), "Proj.Dat"), "data");
        for (int k = 0; k < 20; ++k)
            write_file(in(folders.back(), "part" + std::to_string(k) + ".dat"), "");
        files.push_back(std::make_unique<CzuTandrel>(in(folders.back(), "proj.dat").c_str(),
                                                     FILE_TYPE_SINGLE, "lck"));
    }
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(cycle(*files[i])) << folders[i];
    for (int i = 0; i < kFolders; ++i) {
        if (i % 2 == 0) {
            write_file(in(folders[i], "PROJ.LCK"), kForeign);
        } else {
            ASSERT_EQ(
                rename(in(folders[i], "Proj.Dat").c_str(), in(folders[i], "PROJ.dat").c_str()), 0);
        }
    }
    for (int i = 0; i < kFolders; ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(files[i]->Lock(), 0) << folders[i];
            EXPECT_EQ(lock_files_in(folders[i]), std::vector<std::string>{"PROJ.LCK"});
            EXPECT_EQ(read_file(in(folders[i], "PROJ.LCK")), kForeign);
        } else {
            EXPECT_TRUE(cycle(*files[i])) << folders[i];
        }
    }
    EXPECT_EQ(messages.shown().size(), static_cast<size_t>(kFolders / 2));
}

#if !defined(_WIN32)
// A folder whose names change all the time, while its index is built and after: a lock file made
// under another spelling meanwhile refuses the lock, the guarded file is found under its new
// spelling, and once the changes stop, every changed name is told under another case exactly
// when it is there. Each round a new folder, so that each builds its index amid the changes.
TEST_F(LetterCase, AChurningFolderStillFindsOtherSpellings) {
    for (int round = 0; round < 4; ++round) {
        const std::string work = dir / ("churn" + std::to_string(round));
        std::filesystem::create_directory(work);
        for (int k = 0; k < 2000; ++k)
            write_file(in(work, "part" + std::to_string(k) + ".dat"), "");
        write_file(in(work, "Proj.Dat"), "data");
        auto churned = [&](long n) { return in(work, "c" + std::to_string(n % 97) + ".tmp"); };
        std::atomic<bool> stop{false};
        std::thread churner([&] {
            for (long n = 0; !stop; ++n) {
                if ((n / 97) % 2 == 0)
                    write_file(churned(n), "");
                else
                    remove(churned(n).c_str());
            }
        });
        CzuTandrel file(in(work, "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_TRUE(cycle(file)) << work;
        write_file(in(work, "PROJ.LCK"), kForeign);
        EXPECT_EQ(file.Lock(), 0) << work;
        EXPECT_EQ(read_file(in(work, "PROJ.LCK")), kForeign);
        ASSERT_EQ(remove(in(work, "PROJ.LCK").c_str()), 0);
        ASSERT_EQ(rename(in(work, "Proj.Dat").c_str(), in(work, "pROJ.dAT").c_str()), 0);
        EXPECT_TRUE(cycle(file)) << work;
        stop = true;
        churner.join();
        for (long n = 0; n < 97; ++n) {
            const std::string other = in(work, "C" + std::to_string(n) + ".TMP");
            EXPECT_EQ(platform::posix::another_case_exists(other.c_str()), file_exists(churned(n)))
                << other;
        }
    }
    EXPECT_EQ(messages.shown().size(), 4u);
}

// A child forked without exec that locks under another spelling: the parent still sees it.
TEST_F(LetterCase, AForkedChildsLockUnderAnotherSpellingLocks) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_TRUE(cycle(file));
    ASSERT_EQ(file.IsLocked(), 0); // the parent has seen everything up to the fork
    const pid_t child = fork();
    if (child == 0) {
        CzuTandrel other((dir / "PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "LCK");
        _exit(other.Lock() == 1 && other.IsLockedByMe() ? 0 : 1); // left behind as it ends
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_TRUE(file_exists(dir / "proj.LCK")); // the child's, formed from the folder's spelling
}
#endif

} // namespace
} // namespace tandrel::test
