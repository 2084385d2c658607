// An edit committed and then lost to a power cut: an XFS image whose file system is shut down
// without flushing its log (what the disk holds is what a power cut leaves), right after Commit
// returns and at random instants during it, then mounted again. Editors seldom flush: the edit
// renames a new file into place, or rewrites the file in place, and flushes neither. In every
// round each member must be the edited version, or the backup must still exist and be recorded.
// Needs root, loop devices and xfsprogs; skips without them.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "tandrel/tandrel.h"
#include "tests/support/fakes.h"
#include "tests/support/loop_mount.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

#if !defined(_WIN32)
namespace fs = std::filesystem;

constexpr int kRoundsPerInstant = 6;

struct Shape {
    const char* name;
    int kind;
    int members;
    bool in_place; // the edit rewrites the file; else it renames a new file over it
};

std::string member(const std::string& data, const Shape& shape, int i) {
    return shape.kind == FILE_TYPE_MULTIPART ? data + "/proj.d0" + std::to_string(i + 1)
                                             : data + "/proj.dat";
}

void edit(const std::string& path, const std::string& text, bool in_place) {
    const std::string written = in_place ? path : path + ".new";
    FILE* file = fopen(written.c_str(), "wb"); // in place: the same file, cut and written anew
    ASSERT_NE(file, nullptr) << written;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file); // and no flush, as editors do
    if (!in_place) fs::rename(written, path);
}

class PowerCut : public ::testing::TestWithParam<Shape> {};

TEST_P(PowerCut, ACommittedEditIsOnTheDiskOrItsBackupIsStillRecorded) {
    const Shape& shape = GetParam();
    TempDir dir;
    const std::string mnt = dir / "mnt";
    LoopMount disk("xfs", "-q -f", dir / "image", mnt, 320);
    if (!disk.ready()) GTEST_SKIP() << disk.reason();
    if (system("command -v xfs_io > /dev/null") != 0) GTEST_SKIP() << "xfs_io is not installed";
    const std::string data = mnt + "/data", copies = mnt + "/copies";
    std::mt19937 random(20261224);
    int rounds = 0, lost = 0, commits_done = 0;
    for (int instant = 0; instant < 2; ++instant) {
        for (int round = 0; round < kRoundsPerInstant; ++round, ++rounds) {
            SCOPED_TRACE(std::string(instant == 0 ? "after Commit, round " : "during Commit, round ") +
                         std::to_string(round));
            fs::remove_all(data);
            fs::remove_all(copies);
            fs::create_directories(data);
            fs::create_directories(copies);
            fs::permissions(copies, fs::perms::owner_all);
            use_copy_folder(copies);
            const std::string original(64 * 1024 + round, 'o');
            const std::string edited = std::string(48 * 1024 + round, 'e');
            for (int i = 0; i < shape.members; ++i)
                write_file(member(data, shape, i), original + std::to_string(i));
            sync(); // the originals are on the disk before the session starts
            {
                auto file = std::make_unique<CzuTandrel>(member(data, shape, 0).c_str(),
                                                         static_cast<enumFileType>(shape.kind),
                                                         "lck");
                ASSERT_EQ(file->Lock(), 1);
                ASSERT_EQ(file->CreateCopy(nullptr), 1);
                for (int i = 0; i < shape.members; ++i)
                    edit(member(data, shape, i), edited + std::to_string(i), shape.in_place);
                // A cut that did not happen would pass every round without testing one.
                const std::string shutdown = "xfs_io -x -c shutdown " + mnt + " > /dev/null 2>&1";
                int cut_status = 0;
                std::thread cut;
                if (instant == 1)
                    cut = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                        cut_status = system(shutdown.c_str());
                    });
                commits_done += file->Commit();
                if (instant == 0)
                    cut_status = system(shutdown.c_str());
                else
                    cut.join();
                file.reset(); // its descriptors go before the disk is taken down
                ASSERT_EQ(cut_status, 0) << shutdown;
            }
            ASSERT_TRUE(disk.remount()) << disk.reason();
            const std::string lock = read_file(data + "/proj.lck");
            const size_t entry = lock.find("CopyFile: ");
            const std::string copy = entry == std::string::npos ? "" : lock.substr(entry + 10);
            bool round_lost = false;
            for (int i = 0; i < shape.members; ++i) {
                if (read_file(member(data, shape, i)) == edited + std::to_string(i)) continue;
                // Not the edit: then the backup must be there, recorded, whole.
                const std::string backup =
                    shape.kind == FILE_TYPE_MULTIPART
                        ? copy.substr(0, copy.rfind('.')) + ".d0" + std::to_string(i + 1)
                        : copy;
                if (copy.empty() || read_file(backup) != original + std::to_string(i))
                    round_lost = true;
            }
            lost += round_lost;
        }
    }
    printf("%-26s %d rounds, %d commits done before the cut, %d edits lost with their backup\n",
           shape.name, rounds, commits_done, lost);
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Edits, PowerCut,
                         ::testing::Values(Shape{"a file, renamed over", FILE_TYPE_SINGLE, 1, false},
                                           Shape{"a file, rewritten", FILE_TYPE_SINGLE, 1, true},
                                           Shape{"a set, renamed over", FILE_TYPE_MULTIPART, 5,
                                                 false},
                                           Shape{"a set, rewritten", FILE_TYPE_MULTIPART, 5,
                                                 true}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::string(info.param.kind == FILE_TYPE_MULTIPART ? "Set"
                                                                                       : "File") +
                                    (info.param.in_place ? "RewrittenInPlace" : "RenamedOver");
                         });
#endif

} // namespace
} // namespace tandrel::test
