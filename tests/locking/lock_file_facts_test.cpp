// What a lock file is on the disk, whoever reads it: its mode, the temporary name it has while it
// is made where the file system cannot make it unnamed first, and the time of its making.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/cause.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

// A fresh lock file tells its making from its file system, whatever its text says: local disks
// and Windows keep a birth time. Wine reports none of a Unix file (its creation time is the
// earlier of the modification and change times, which any write moves), and there the change
// time of the file that nothing rewrote tells it.
TEST(LockFileMade, AFreshLockFileTellsItsMakingFromTheFileSystem) {
    TempDir dir;
    const std::string path = dir / "proj.lck";
    long long made = -1;
    EXPECT_EQ(TRGetLockFileMade(path.c_str(), &made), 0) << "no lock file";
    EXPECT_EQ(made, -1);
    const long long before = static_cast<long long>(platform::os().now());
    CzuTandrel file((dir / "proj.txt").c_str(), FILE_TYPE_SINGLE, "lck");
    write_file(dir / "proj.txt", "x");
    ASSERT_EQ(file.Lock(), 1);
    const bool under_wine =
        std::string(platform::backend_name()) == "win32" && !unix_path(path).empty();
    ASSERT_EQ(TRGetLockFileMade(path.c_str(), &made), under_wine ? 2 : 1);
    EXPECT_GE(made, before - 1);
    EXPECT_LE(made, static_cast<long long>(platform::os().now()) + 1);
    EXPECT_EQ(TRGetLockFileMade(nullptr, &made), 0);
    EXPECT_EQ(TRGetLockFileMade(path.c_str(), nullptr), 0);
    file.Unlock();
}

// 1700000000 is Tue Nov 14 22:13:20 2023 in UTC.
int64_t g_seconds = 1700000000;
int g_kind = 2;
int known_time(HANDLE, const char*, int64_t* seconds) {
    *seconds = g_seconds;
    return g_kind;
}

// Without a birth time, the change time counts only while nothing can have rewritten the file
// since its making: no copy entry, and a whole number of quarter hours from the holder's clock.
TEST(LockFileMade, AChangeTimeCountsOnlyWhileTheFileWasNotRewritten) {
    const struct {
        const char* why;
        int kind;
        const char* text;
        int expected;
    } cases[] = {
        {"Tokyo, +9 h", 2, "UserName:a$B\nLockTime:Wed Nov 15 07:13:20 2023\n", 2},
        {"New York, -5 h, a clock 20 s slow", 2,
         "UserName:a$B\nLockTime:Tue Nov 14 17:13:00 2023\n", 2},
        {"Kolkata, +5:30", 2, "UserName:a$B\nLockTime:Wed Nov 15 03:43:20 2023", 2},
        {"a copy entry rewrote it", 2,
         "UserName:a$B\nLockTime:Wed Nov 15 07:13:20 2023\nCopyFile: /c/Temp1.txt", 0},
        {"off the quarter hours: cut back later", 2,
         "UserName:a$B\nLockTime:Tue Nov 14 22:06:20 2023\n", 0},
        {"beyond any zone", 2, "UserName:a$B\nLockTime:Wed Nov 15 13:13:20 2023\n", 0},
        {"no lock time", 2, "UserName:a$B\nLockTime:yesterday\n", 0},
        {"a birth time counts whatever the text", 1, "UserName:a$B\nCopyFile: /c/Temp1.txt", 1},
        {"no time at all", 0, "UserName:a$B\nLockTime:Wed Nov 15 07:13:20 2023\n", 0},
    };
    TempDir dir;
    const std::string path = dir / "proj.lck";
    const ScopedOverride times(&Table::creation_time, known_time);
    for (const auto& c : cases) {
        write_file(path, c.text);
        g_kind = c.kind;
        long long made = -1;
        EXPECT_EQ(TRGetLockFileMade(path.c_str(), &made), c.expected) << c.why;
        EXPECT_EQ(made, c.expected != 0 ? 1700000000 : -1) << c.why;
    }
}

#if !defined(_WIN32)
namespace fs = std::filesystem;
using platform::os;

constexpr const char kText[] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n";

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The unnamed way is refused, as on NFS; the named way's link fails with g_link_error, or links
// for real when it is 0. g_temporaries records each temporary name that was to be linked.
int g_link_error = 0;
std::vector<std::string> g_temporaries;

int named_link_only(HANDLE file, const char* existing, const char* name) {
    if (existing == nullptr) {
        errno = EOPNOTSUPP;
        return 0;
    }
    g_temporaries.push_back(existing);
    if (g_link_error == 0) return platform::defaults().link_file(file, existing, name);
    errno = g_link_error;
    return 0;
}

// The unnamed way refused in a folder that the creation holds open, as on NFS.
int no_unnamed_link(HANDLE, HANDLE, const char*) {
    errno = EOPNOTSUPP;
    return 0;
}

int lab_computer(char* buffer, DWORD* size) {
    const char name[] = "LAB-PC 7";
    if (*size < sizeof name) return 0;
    memcpy(buffer, name, sizeof name);
    *size = sizeof name;
    return 1;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
    ~UmaskScope() { umask(saved_); }

private:
    mode_t saved_;
};

// However it is made, a lock file can be read by everyone who can read the folder, whatever the
// holder's umask, and nothing but the lock file stays in the folder.
TEST(LockFileOnDisk, EveryWayOfMakingItLeavesOneFileReadableByAll) {
    const struct {
        const char* way;
        bool unnamed;   // the file system makes unnamed files
        int link_error; // what the named way's link gives (0: it links)
        bool created;
    } cases[] = {
        {"unnamed, then linked", true, 0, true},
        {"named, then linked", false, 0, true},
        {"the name itself, no hard links", false, EPERM, true},
        {"the name taken meanwhile", false, EEXIST, false},
        {"a full disk", false, ENOSPC, false},
    };
    for (const mode_t mask : {mode_t{077}, mode_t{027}, mode_t{022}, mode_t{0}})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.way) + ", umask " + std::to_string(mask));
            TempDir dir;
            const std::string path = dir / "proj.lck";
            const UmaskScope scope(mask);
            g_link_error = c.link_error;
            g_temporaries.clear();
            HANDLE held;
            {
                ScopedOverride link(&Table::link_file,
                                    c.unnamed ? platform::defaults().link_file : named_link_only);
                ScopedOverride link_in(&Table::link_unnamed_in,
                                       c.unnamed ? platform::defaults().link_unnamed_in
                                                 : no_unnamed_link);
                held = os().create_lock_file(path.c_str(), kText, sizeof kText - 1);
            }
            EXPECT_EQ(held != nullptr, c.created);
            EXPECT_EQ(g_temporaries.size(), c.unnamed ? 0u : 1u);
            EXPECT_EQ(names_in(dir.path()), c.created ? std::vector<std::string>{"proj.lck"}
                                                      : std::vector<std::string>{});
            if (held == nullptr) continue;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(read_file(path), kText);
            EXPECT_TRUE(os().remove_lock_file(held, path.c_str()));
        }
}

// A name that differs from the lock file's only in letter case is made just before the link
// when g_appearing names it: another process's creation at that very moment.
std::string g_appearing;

int link_after_another(HANDLE file, HANDLE folder, const char* name) {
    if (!g_appearing.empty()) write_file(g_appearing, kText);
    return platform::defaults().link_unnamed_in(file, folder, name);
}

// Another spelling of the name that is there before the creation is the lock file, several are
// a lock that none of them can be read under, and one that appears while the file is made wins
// over it: no creation ever leaves its own name beside them, nor touches theirs.
TEST(LockFileOnDisk, OtherSpellingsBeforeOrDuringTheCreationKeepTheNameFree) {
    const struct {
        const char* way;
        std::vector<std::string> there; // before the creation
        const char* appearing;          // while it makes its file
        platform::Cause cause;
    } cases[] = {
        {"one other spelling there", {"PROJ.LCK"}, "", platform::Cause::kExists},
        {"two other spellings there",
         {"PROJ.LCK", "Proj.lck"},
         "",
         platform::Cause::kSeveralSpellings},
        {"another spelling made meanwhile", {}, "Proj.Lck", platform::Cause::kExists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        TempDir dir;
        for (const std::string& name : c.there)
            write_file(dir / name, kText);
        g_appearing = c.appearing[0] != '\0' ? dir / c.appearing : "";
        const ScopedOverride link(&Table::link_unnamed_in, link_after_another);
        EXPECT_EQ(os().create_lock_file((dir / "proj.lck").c_str(), "x", 1), nullptr);
        platform::Failure why;
        ASSERT_TRUE(platform::get_failure(&why));
        EXPECT_EQ(why.cause, c.cause);
        std::vector<std::string> expected = c.there, found = names_in(dir.path());
        if (c.appearing[0] != '\0') expected.push_back(c.appearing);
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        for (const std::string& name : expected)
            EXPECT_EQ(read_file(dir / name), kText) << name;
    }
    g_appearing.clear();
}

// The temporary name carries this computer's name, the process and a part drawn at random, so
// that processes of one id on two computers never meet at it; each creation draws afresh.
TEST(LockFileOnDisk, TheTemporaryNameNamesComputerProcessAndADraw) {
    TempDir dir;
    g_link_error = 0;
    g_temporaries.clear();
    const ScopedOverride link(&Table::link_file, named_link_only);
    const ScopedOverride link_in(&Table::link_unnamed_in, no_unnamed_link);
    const ScopedOverride computer(&Table::computer_name, lab_computer);
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir / "proj.lck";
        HANDLE held = os().create_lock_file(path.c_str(), kText, sizeof kText - 1);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(os().remove_lock_file(held, path.c_str()));
    }
    ASSERT_EQ(g_temporaries.size(), 2u);
    const std::regex form(dir.path() + "/\\.tandrel-LAB-PC_7\\." + std::to_string(getpid()) +
                          "\\.[0-9a-f]{8}\\.tmp");
    for (const std::string& name : g_temporaries)
        EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_NE(g_temporaries[0], g_temporaries[1]);
    EXPECT_TRUE(names_in(dir.path()).empty());
}
#endif

} // namespace
} // namespace tandrel::test
