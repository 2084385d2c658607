// Listing and pruning the user's copies: only copies go, never one that a lock file records or
// whose lock file cannot be read now, and a copy's age is its own, not its source's.
#include <string.h>

#include <filesystem>
#include <map>
#include <string>

#include "copies/copy_names.h"
#include "platform/platform.h"
#include "tandrel/copies.h"
#include "tests/copies/copy_fixture.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 86400;

int64_t g_now;
std::string g_own;

class Prune : public Copies {
protected:
    void SetUp() override {
        Copies::SetUp();
        g_now = ::time(nullptr);
        g_own = dir / "own";
        fs::create_directories(g_own);
    }

    // What a prune did with each file, by path.
    std::map<std::string, TRCopyInfo> prune(int days, bool dry_run = false) {
        static std::map<std::string, TRCopyInfo>* seen;
        static std::vector<std::string> texts; // what the shown texts pointed to
        std::map<std::string, TRCopyInfo> result;
        seen = &result;
        EXPECT_EQ(TRPruneCopies(days, dry_run, [](const TRCopyInfo* info, void*) {
                      TRCopyInfo kept = *info;
                      kept.path = kept.file_path = kept.lock_file_path = kept.recorded_by = nullptr;
                      (*seen)[info->path] = kept;
                  }, nullptr),
                  1);
        return result;
    }

    // A session that ended without unlocking: locked, copied, edited.
    std::string crashed(const std::string& guarded, const char* lock_ext = "lck") {
        CzuTandrel session(guarded.c_str(), FILE_TYPE_SINGLE, lock_ext);
        EXPECT_EQ(session.Lock(), 1);
        EXPECT_EQ(session.CreateCopy(nullptr), 1);
        char copy[512];
        session.GetCopyFilePath(copy);
        write_file(guarded, "edited");
        return copy;
    }

    platform::ScopedOverride<decltype(platform::Table::now)> clock_{
        &platform::Table::now, [] { return g_now; }};
    platform::ScopedOverride<decltype(platform::Table::user_copy_folder)> own_{
        &platform::Table::user_copy_folder, [](char* out, uint32_t capacity) -> uint32_t {
            if (g_own.size() >= capacity) return 0;
            memcpy(out, g_own.c_str(), g_own.size() + 1);
            return static_cast<uint32_t>(g_own.size());
        }};
};

void age(const std::string& path, int64_t days) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * days));
}

TEST_F(Prune, ACopyThatALockRecordsStaysWhateverItsSpellingOrItsSourcesAge) {
    // A host's own lock extension, a guarded name with two dots, a source 60 days old.
    write_file(in_data("report.v2.dat"), "original");
    age(in_data("report.v2.dat"), 60);
    const std::string first = crashed(in_data("report.v2.dat"), "lk1");
    write_file(in_data("b.dat"), "original");
    const std::string second = crashed(in_data("b.dat"));
    // The setting names the same folder through a link now.
    if (!platform::paths_have_drives()) {
        fs::create_directory_symlink(copies, dir / "link");
        use_copy_folder(dir / "link");
    }
    g_now += 100 * kDay;
    const auto shown = prune(0);
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& [path, info] : shown) {
        SCOPED_TRACE(path);
        EXPECT_EQ(info.recorded, TR_RECORDED_YES);
        EXPECT_EQ(info.action, TR_COPY_KEPT);
    }
    EXPECT_EQ(read_file(first), "original");
    EXPECT_EQ(read_file(second), "original");

    // Once no lock records it, a copy's age is the journal's, from its making.
    fs::remove(in_data("report.v2.lk1"));
    g_now -= 100 * kDay;
    EXPECT_EQ(prune(30).begin()->second.action, TR_COPY_KEPT) << "made seconds ago";
    g_now += 31 * kDay;
    EXPECT_EQ(prune(30, true).begin()->second.action, TR_COPY_WOULD_GO);
    EXPECT_TRUE(fs::exists(first)) << "a dry run removes nothing";
    prune(30);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

// An entry that another follows directly, as a copy recorded while another stood leaves them,
// records its copy all the same.
TEST_F(Prune, ACopyEntryThatAnotherFollowsDirectlyStillRecordsItsCopy) {
    write_file(in_data("c.dat"), "original");
    const std::string copy = crashed(in_data("c.dat"));
    write_file(in_data("c.lck"), read_file(in_data("c.lck")) + "CopyFile: " + in_data("T9.dat"));
    g_now += 100 * kDay;
    const auto shown = prune(0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.begin()->second.recorded, TR_RECORDED_YES);
    EXPECT_EQ(read_file(copy), "original");
}

TEST_F(Prune, OnlyCopiesGoAndNeverThoseWhoseLockCannotBeReadNow) {
    // A copy whose lock file lies in a folder that is not there now (a share not mounted).
    fs::create_directories(dir / "share");
    write_file(dir / "share" + separator() + "c.dat", "original");
    const std::string unchecked = crashed(dir / "share" + separator() + "c.dat");
    fs::rename(dir / "share", dir / "unmounted");
    // A copy that a Rollback left: the journal forgot it.
    CzuTandrel left(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(left.CreateCopy(nullptr), 1);
    const std::string rolled_back = copy_path(left);
    ASSERT_EQ(left.Rollback(), 1);
    // What is no copy, however old: never touched.
    const std::vector<std::string> strangers = {"notes.txt", "Temp.dat", "temp3.dat",
                                                "Temp3.dat.bak", "Temp3.a.b", "Temp12x"};
    for (const std::string& name : strangers)
        write_file(in_copies(name), "the user's own");
    fs::create_directory(in_copies("Temp9"));

    g_now += 365 * kDay;
    const auto shown = prune(0);
    EXPECT_EQ(shown.at(unchecked).recorded, TR_RECORDED_UNCHECKED);
    EXPECT_EQ(shown.at(unchecked).action, TR_COPY_KEPT);
    EXPECT_EQ(shown.at(rolled_back).action, TR_COPY_REMOVED);
    EXPECT_TRUE(fs::exists(unchecked));
    EXPECT_FALSE(fs::exists(rolled_back));
    for (const std::string& name : strangers) {
        EXPECT_TRUE(fs::exists(in_copies(name))) << name;
        EXPECT_EQ(shown.count(in_copies(name)), 0u) << name << " is no copy";
    }
    EXPECT_TRUE(fs::is_directory(in_copies("Temp9")));
}

TEST_F(Prune, TheFolderListedIsTheOneTheCopiesGoTo) {
    // The setting "." would name the folder the tool runs in, full of the user's documents.
    const std::string document = dir / "documents" + separator() + "Temp1.dat";
    fs::create_directories(dir / "documents");
    write_file(document, "a document");
    const fs::path was = fs::current_path();
    fs::current_path(dir / "documents");
    use_copy_folder(".");
    write_file(g_own + separator() + "Temp5.dat", "an old copy");
    g_now += 365 * kDay;
    const auto shown = prune(0);
    fs::current_path(was);
    EXPECT_TRUE(fs::exists(document));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.begin()->first, g_own + separator() + "Temp5.dat");
}

TEST_F(Prune, APartialFileGoesOnceItsWriterIsGone) {
    char name[kPartialCapacity];
    ASSERT_TRUE(partial_name(in_copies("Temp7.dat").c_str(), name));
    const std::string mine = name; // this process: still writing, as far as anyone can tell
    // The same name with a writer that has ended, and with another computer's writer. The ended
    // one is an id that no process can have (past Linux's largest, and no multiple of 4 as
    // Windows gives them): a real child's id comes again soon under Wine.
    const std::string gone_pid = "2147483646";
    char computer[16];
    uint32_t pid = 0;
    ASSERT_TRUE(partial_writer(fs::path(mine).filename().string().c_str(), computer, &pid));
    std::string gone = mine, elsewhere = mine;
    const std::string own_pid = "." + std::string(computer) + "." + std::to_string(pid) + ".";
    gone.replace(gone.find(own_pid), own_pid.size(),
                 "." + std::string(computer) + "." + gone_pid + ".");
    elsewhere.replace(elsewhere.find(own_pid), own_pid.size(),
                      ".OTHERPC." + gone_pid + ".");
    for (const std::string& path : {mine, gone, elsewhere})
        write_file(path, "part of a copy");
    write_file(in_copies("Temp8.dat.tandrel-partial"), "an older form, naming no writer");

    const auto shown = prune(1); // whatever the days, for those that name their writer
    EXPECT_EQ(shown.at(mine).action, TR_COPY_KEPT);
    EXPECT_EQ(shown.at(elsewhere).action, TR_COPY_KEPT);
    EXPECT_EQ(shown.at(gone).action, TR_COPY_REMOVED);
    EXPECT_TRUE(shown.at(gone).partial);
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(gone));
    const std::string older = in_copies("Temp8.dat.tandrel-partial");
    EXPECT_EQ(shown.at(older).action, TR_COPY_KEPT) << "made moments ago";
    EXPECT_EQ(prune(0).at(older).action, TR_COPY_REMOVED);
}

} // namespace
} // namespace tandrel::test
