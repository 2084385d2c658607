// An explicit copy over the copy that an earlier session left at the same path: it is given up
// only for the same bytes as the guarded file, told unread where the file system shares the two
// files' blocks, and the folder's other files are not opened to find lock files among them. On
// the ordinary test folder and on file systems that clone, made in a loop-mounted image (root).
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/copies/copy_fixture.h"
#include "tests/support/loop_mount.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using platform::ScopedOverride;
using platform::Table;

// Gives path the modification time of like, to the file system's own precision (the run-time's
// utime on Windows keeps whole seconds only).
void take_time_of(const std::string& path, const std::string& like) {
#if defined(_WIN32)
    HANDLE from = CreateFileA(like.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE to = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    FILETIME written;
    const bool set = from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE &&
                     GetFileTime(from, nullptr, nullptr, &written) &&
                     SetFileTime(to, nullptr, nullptr, &written);
    if (from != INVALID_HANDLE_VALUE) CloseHandle(from);
    if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
    ASSERT_TRUE(set) << path;
#else
    fs::last_write_time(path, fs::last_write_time(like));
#endif
}

// Every path that the library opens to read, while one is kept.
std::vector<std::string> g_opened;

class OpensKept {
public:
    OpensKept() { g_opened.clear(); }
    ~OpensKept() { g_opened.clear(); }
    std::vector<std::string> opened() const { return g_opened; }

private:
    ScopedOverride<decltype(Table::open_to_read)> guard{
        &Table::open_to_read, [](const char* p) {
            g_opened.push_back(p);
            return platform::defaults().open_to_read(p);
        }};
};

class CopyOver : public Copies, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override {
        Copies::SetUp();
        folder = data;
        const Place& place = GetParam();
        if (place.kind == nullptr) return;
        folder = dir / "mounted";
        mount = std::make_unique<LoopMount>(place.kind, place.mkfs_options, dir / "image", folder,
                                            place.size_mib);
    }
    void TearDown() override { mount.reset(); } // before the test's folder goes

    std::string in(const std::string& name) const { return folder + separator() + name; }
    bool clones() const { return GetParam().kind != nullptr; }

    // The guarded file, locked, and the copy that its last Rollback left at bak.
    void roll_back_once(CzuTandrel& file, const std::string& bak) {
        ASSERT_EQ(file.Lock(), 1);
        ASSERT_EQ(file.CreateCopy(bak.c_str()), 1);
        write_file(guarded, "edited");
        ASSERT_EQ(file.Rollback(), 1);
        ASSERT_EQ(read_file(guarded), original);
        ASSERT_EQ(read_file(bak), original);
    }

    std::unique_ptr<LoopMount> mount;
    std::string folder;
    const std::string original = distinct_blocks(256);
    std::string guarded;
};

// What lies at the copy's path decides: the same bytes (cloned, or written out) are an earlier
// copy and give way to a whole new one; other bytes of the same size and times, or another file,
// refuse the copy and are left as they were.
TEST_P(CopyOver, OnlyTheSameBytesGiveWay) {
    if (mount && !mount->ready()) GTEST_SKIP() << mount->reason();
    struct Row {
        const char* what;
        void (*change)(const std::string& bak, const std::string& guarded);
        int made;
    };
    const Row rows[] = {
        {"the copy that the last Rollback left", [](const std::string&, const std::string&) {}, 1},
        {"the same bytes, written out and given the guarded file's time",
         [](const std::string& bak, const std::string& guarded) {
             const std::string bytes = read_file(bak);
             fs::remove(bak);
             write_file(bak, bytes);
             take_time_of(bak, guarded);
         },
         1},
        {"one byte changed in place, the size and time kept",
         [](const std::string& bak, const std::string& guarded) {
             std::string bytes = read_file(bak);
             bytes[4096 * 200 + 7] ^= 1;
             FILE* out = fopen(bak.c_str(), "r+b");
             ASSERT_NE(out, nullptr);
             fwrite(bytes.data(), 1, bytes.size(), out);
             fclose(out);
             take_time_of(bak, guarded);
         },
         0},
        {"another file",
         [](const std::string& bak, const std::string&) { write_file(bak, "somebody's notes"); },
         0},
        {"the guarded file under a second name",
         [](const std::string& bak, const std::string& guarded) {
             fs::remove(bak);
             fs::create_hard_link(guarded, bak);
         },
         0},
    };
    guarded = in("proj.dat");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write_file(guarded, original);
        const std::string bak = in("proj.bak");
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        roll_back_once(file, bak);
        row.change(bak, guarded);
        const std::string before = read_file(bak);
        const OpensKept opens;
        EXPECT_EQ(file.CreateCopy(bak.c_str()), row.made);
        if (row.made == 1) {
            EXPECT_EQ(read_file(bak), original);
            EXPECT_EQ(copy_path(file), bak);
            EXPECT_EQ(file.Rollback(), 1);
        } else {
            EXPECT_EQ(read_file(bak), before) << "left as it was";
            EXPECT_EQ(copy_path(file), "");
        }
        if (clones() && &row == rows) {
            EXPECT_EQ(opens.opened(), std::vector<std::string>{in("proj.lck")})
                << "a clone's bytes are not read";
        }
        EXPECT_EQ(read_file(guarded), original);
        EXPECT_NE(file.Unlock(), 0);
        fs::remove(bak);
    }
}

// Among the folder's other files only those that may be lock files are opened: of the lock
// extension, or beside a file of their stem (the small files of others are not). A lock file of
// either kind that records the copy still refuses it.
TEST_P(CopyOver, OnlyPossibleLockFilesAreOpened) {
    if (mount && !mount->ready()) GTEST_SKIP() << mount->reason();
    guarded = in("proj.dat");
    write_file(guarded, original);
    for (int i = 0; i < 300; ++i)
        write_file(in("note" + std::to_string(i) + ".txt"), "a small file of somebody's");
    const std::string bak = in("proj.bak");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    roll_back_once(file, bak);
    write_file(in("other.dat"), "another program's file");
    write_file(in("other.lk2"), kLockText + "CopyFile: " + in("elsewhere.bak"));
    write_file(in("spare.lck"), kLockText + "CopyFile: " + in("elsewhere.bak"));
    {
        const OpensKept opens;
        ASSERT_EQ(file.CreateCopy(bak.c_str()), 1);
        // Either of two names of one stem may be the lock file.
        std::vector<std::string> expected = {in("proj.lck"), in("other.lk2"), in("other.dat"),
                                             in("spare.lck")};
        if (!clones()) expected.insert(expected.begin(), {bak, guarded});
        std::vector<std::string> opened = opens.opened();
        std::sort(opened.begin(), opened.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(opened, expected);
        ASSERT_EQ(file.Rollback(), 1);
    }
    const struct {
        const char* what;
        std::string lock_file;
    } recording[] = {
        {"a lock file of the lock extension", in("spare.lck")},
        {"another program's lock file, beside its file", in("other.lk2")},
    };
    for (const auto& r : recording) {
        write_file(r.lock_file, kLockText + "CopyFile: " + bak);
        EXPECT_EQ(file.CreateCopy(bak.c_str()), 0) << r.what;
        EXPECT_EQ(read_file(bak), original) << r.what;
        write_file(r.lock_file, kLockText);
    }
    EXPECT_NE(file.Unlock(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, CopyOver, ::testing::ValuesIn(places_that_may_clone()),
                         [](const ::testing::TestParamInfo<Place>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tandrel::test
