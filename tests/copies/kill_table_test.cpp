// A copy session killed at many instants of CreateCopy, Commit and Rollback, on one file and on a
// set of five members: 16 MiB and 5 x 4 MiB by default, 200 MiB and 5 x 40 MiB with
// TANDREL_KILL_LARGE=1 (the ctest label "large" runs them so). After each kill every guarded member is, byte for byte,
// its original or its edited version; every copy that the lock file records is whole and is one
// that the journal records, so that recovery takes it over; a copy file under its own name is
// whole; once Rollback has taken its entry out, every member is the original again; no journal
// record is torn; and pruning removes every partial file that the killed session left in the
// copy folder.
//
// A kill leaves the page cache as it is, so the files lie on a tmpfs of the test's own, where a
// session costs what its operation costs and not what the disk's flushes cost; what a power cut
// would leave is the fault table's part, which fails every flush in turn. Needs root for the
// mount, and skips without it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "copies/journal.h"
#include "tandrel/copies.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/paths.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInstants = 22; // 20 over the operation, 2 past its end

struct Shape {
    const char* name;
    int kind;
    int members;
    size_t size;
};

// Member i's two versions: a pattern of its own, and the pattern with the helper's edit.
std::string original(int member, size_t size) {
    std::string text(size, '\0');
    for (size_t at = 0; at < size; ++at)
        text[at] = static_cast<char>((at * 131 + member * 17 + (at >> 12)) & 0xff);
    return text;
}
std::string edited(std::string text) {
    const size_t middle = text.size() / 2;
    memset(&text[0], 'E', 4096);
    memset(&text[middle], 'E', 4096);
    return text;
}

// Whether the file at path holds exactly text.
bool holds(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    static std::vector<char> chunk(1 << 20);
    size_t at = 0;
    bool same = true;
    while (same) {
        const size_t got = fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0) break;
        same = at + got <= text.size() && memcmp(chunk.data(), text.data() + at, got) == 0;
        at += got;
    }
    fclose(file);
    return same && at == text.size();
}

struct Tally {
    int killed = 0, corrupt = 0, missing = 0, lost = 0, recorded = 0, partial = 0;
    int untrusted = 0, torn = 0, in_copy_folder = 0, unpruned = 0;
};

int partial_files_in(const std::string& folder) {
    int count = 0;
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(folder, ignored), end; it != end;
         it.increment(ignored))
        count += it->path().filename().string().find(".tandrel-partial") != std::string::npos;
    return count;
}

class KillTable : public ::testing::TestWithParam<std::tuple<const char*, int>> {
protected:
    std::string member_path(const Shape& shape, int i) const {
        return shape.kind == FILE_TYPE_MULTIPART ? dir / ("proj.d0" + std::to_string(i + 1))
                                                 : dir / "proj.dat";
    }
    std::string copy_file_of(const Shape& shape, const std::string& recorded, int i) const {
        if (shape.kind == FILE_TYPE_SINGLE) return recorded;
        return recorded.substr(0, recorded.rfind('.')) + ".d0" + std::to_string(i + 1);
    }

    // Runs one session, killed delay after it began (never, when delay is negative); gives the
    // time from its beginning to its end when it was not killed.
    Clock::duration session(const std::string& op, const Shape& shape, Clock::duration delay,
                            bool* killed) {
        fs::remove_all(dir / "bak");
        fs::remove_all(copies);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() != ".dat" &&
                entry.path().extension().string().rfind(".d0", 0) != 0)
                fs::remove(entry.path());
        fs::create_directory(copies);
        for (int i = 0; i < shape.members; ++i)
            restore(member_path(shape, i), versions[i].first, states[i]);
        const bool temporary = op == "create-temp";
        ChildProcess helper("tandrel_helper",
                            {"copy-session", temporary ? "create" : op, std::to_string(shape.kind),
                             member_path(shape, 0),
                             temporary ? "temp" : dir / "bak" + separator() + "x.bak"});
        EXPECT_EQ(helper.read_line(), "begin");
        const auto begun = Clock::now();
        *killed = false;
        if (delay >= Clock::duration::zero()) {
            std::this_thread::sleep_until(begun + delay);
            helper.kill();
            *killed = true;
        }
        const std::string done = *killed ? "" : helper.read_line();
        const auto took = Clock::now() - begun;
        helper.wait();
        if (!*killed) {
            EXPECT_EQ(done, "done 1");
        }
        return took;
    }

    enum State { kMissing, kOriginal, kEdited, kOther };

    // Puts a member back to its original for the next session; an edited one only where the edit
    // wrote, so that a session costs what the operation costs.
    static void restore(const std::string& path, const std::string& text, State state) {
        if (state == kOriginal) return;
        if (state != kEdited) {
            write_file(path, text);
            return;
        }
        FILE* file = fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        for (const size_t at : {size_t{0}, text.size() / 2}) {
            fseek(file, static_cast<long>(at), SEEK_SET);
            fwrite(text.data() + at, 1, 4096, file);
        }
        fclose(file);
    }

    void check(const std::string& op, const Shape& shape, Tally* tally) {
        bool all_original = true;
        for (int i = 0; i < shape.members; ++i) {
            const std::string path = member_path(shape, i);
            states[i] = holds(path, versions[i].first)    ? kOriginal
                        : holds(path, versions[i].second) ? kEdited
                                                          : kOther;
            if (states[i] == kOther || (op.rfind("create", 0) == 0 && states[i] != kOriginal))
                ++tally->corrupt;
            tally->missing += !fs::exists(path);
            all_original = all_original && states[i] == kOriginal;
        }
        const std::string lock = read_file(dir / "proj.lck");
        const size_t entry = lock.find("CopyFile: ");
        if (entry != std::string::npos) {
            ++tally->recorded;
            const std::string recorded = lock.substr(entry + 10);
            for (int i = 0; i < shape.members; ++i)
                if (!holds(copy_file_of(shape, recorded, i), versions[i].first)) ++tally->lost;
            // Recovery takes the recorded copy for the session's own.
            CzuTandrel taker(member_path(shape, 0).c_str(), static_cast<enumFileType>(shape.kind),
                             "lck");
            char taken[512] = "";
            if (taker.TakeOverLock(0)) taker.GetCopyFilePath(taken);
            if (recorded != taken) ++tally->untrusted;
        } else if (op == "rollback" && !all_original) {
            ++tally->lost; // the entry went before the put-back was complete
        }
        if (fs::exists(dir / "bak"))
            for (const auto& file : fs::directory_iterator(dir / "bak")) {
                const std::string name = file.path().filename().string();
                if (name.find(".tandrel-partial") != std::string::npos) {
                    ++tally->partial;
                    continue;
                }
                const int i = shape.kind == FILE_TYPE_MULTIPART ? name.back() - '1' : 0;
                if (!holds(file.path().string(), versions[i].first)) ++tally->corrupt;
            }
        for (const auto& file : fs::directory_iterator(dir.path()))
            if (file.path().filename().string().find(".tandrel-partial") != std::string::npos)
                ++tally->partial;
        // Every record in the journal reads back whole.
        int records = 0, readable = 0;
        std::error_code none_yet;
        for (fs::directory_iterator it(copies + "/tandrel-journal", none_yet), end; it != end;
             it.increment(none_yet))
            records += it->path().extension() == ".copy";
        journal::each(
            copies.c_str(),
            [](const journal::Record&, const char*, void* n) { ++*static_cast<int*>(n); },
            &readable);
        tally->torn += records - readable;
        // The killed writer's partial files go with the next prune.
        tally->in_copy_folder += partial_files_in(copies);
        TRPruneCopies(
            0, 0, [](const TRCopyInfo*, void*) {}, nullptr);
        tally->unpruned += partial_files_in(copies);
    }

    TempDir dir;
    const std::string copies = dir / "copies"; // with its journal, each session's afresh
    std::vector<std::pair<std::string, std::string>> versions;
    State states[5] = {kMissing, kMissing, kMissing, kMissing, kMissing};
};

TEST_P(KillTable, NoKillCorruptsAMemberOrLosesABackup) {
    const std::string op = std::get<0>(GetParam());
    const char* large = getenv("TANDREL_KILL_LARGE");
    const bool big = large != nullptr && strcmp(large, "1") == 0;
    const Shape shapes[2][2] = {{{"16 MiB file", FILE_TYPE_SINGLE, 1, size_t{16} << 20},
                                 {"5 x 4 MiB set", FILE_TYPE_MULTIPART, 5, size_t{4} << 20}},
                                {{"200 MiB file", FILE_TYPE_SINGLE, 1, size_t{200} << 20},
                                 {"5 x 40 MiB set", FILE_TYPE_MULTIPART, 5, size_t{40} << 20}}};
    const Shape& shape = shapes[big ? 1 : 0][std::get<1>(GetParam())];
    const MountedFolder memory(dir.path(), big ? 1600 * 1024 : 160 * 1024, false,
                               [](const std::string&) {});
    if (!memory.ready()) GTEST_SKIP() << memory.reason();
    use_copy_folder(copies);
    for (int i = 0; i < shape.members; ++i) {
        std::string text = original(i, shape.size);
        versions.emplace_back(text, edited(text));
    }
    bool killed;
    const Clock::duration whole = session(op, shape, Clock::duration(-1), &killed);
    ASSERT_FALSE(killed);
    Tally tally;
    check(op, shape, &tally);
    ASSERT_EQ(tally.corrupt + tally.lost, 0) << "without a kill";
    // Instants spread over the whole operation, the last ones past its end.
    for (int k = 0; k < kInstants; ++k) {
        session(op, shape, whole * k / (kInstants - 2), &killed);
        tally.killed += killed;
        check(op, shape, &tally);
    }
    printf("%-11s %-15s %2d kills over %4lld ms: %d corrupt members, %d lost backups, "
           "%d with the copy recorded (%d not taken over), %d torn records, %d partial files "
           "left beside the files, %d in the copy folder, %d of them after a prune\n",
           op.c_str(), shape.name, tally.killed,
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
           tally.corrupt, tally.lost, tally.recorded, tally.untrusted, tally.torn, tally.partial,
           tally.in_copy_folder, tally.unpruned);
    EXPECT_EQ(tally.corrupt, 0);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.untrusted, 0);
    EXPECT_EQ(tally.torn, 0);
    EXPECT_EQ(tally.unpruned, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, KillTable,
                         ::testing::Combine(::testing::Values("create", "create-temp", "commit",
                                                              "rollback"),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<KillTable::ParamType>& info) {
                             std::string op = std::get<0>(info.param);
                             if (op == "create-temp") op = "create_temp";
                             return op + (std::get<1>(info.param) == 0 ? "_file" : "_set");
                         });

// The same sessions in the test's own folder, on any system, with files small enough for its
// disk: Windows has no tmpfs to mount.
class KillHere : public KillTable {};

// A put-back is one rename on every system, so that no instant of a Rollback shows a member of
// the set missing.
TEST_F(KillHere, RollbackOfASetLeavesEveryMemberOriginalOrEdited) {
    const Shape shape{"5 x 4 MiB set", FILE_TYPE_MULTIPART, 5, size_t{4} << 20};
    use_copy_folder(copies);
    for (int i = 0; i < shape.members; ++i) {
        std::string text = original(i, shape.size);
        versions.emplace_back(text, edited(text));
    }
    bool killed;
    const Clock::duration whole = session("rollback", shape, Clock::duration(-1), &killed);
    ASSERT_FALSE(killed);
    Tally tally;
    check("rollback", shape, &tally);
    ASSERT_EQ(tally.corrupt + tally.lost, 0) << "without a kill";
    constexpr int kKills = 40;
    for (int k = 0; k < kKills; ++k) {
        session("rollback", shape, whole * k / kKills, &killed);
        tally.killed += killed;
        check("rollback", shape, &tally);
    }
    printf("rollback here %s: %d kills over %lld ms: %d members missing, %d corrupt, %d lost "
           "backups\n",
           shape.name, tally.killed,
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
           tally.missing, tally.corrupt, tally.lost);
    EXPECT_EQ(tally.killed, kKills);
    EXPECT_EQ(tally.missing, 0);
    EXPECT_EQ(tally.corrupt, 0);
    EXPECT_EQ(tally.lost, 0);
}

// Hosts reuse one backup path: the partial file of an explicit copy that was killed while it was
// written must not refuse every later copy to that path, a path of 511 characters or a name of
// 250 bytes too, whose partial names are longer than the path and carry a short form of the name.
TEST_F(KillHere, AKilledExplicitCopyDoesNotRefuseTheNext) {
    const std::string guarded = dir / "proj.dat", folder = dir / "bak";
    const std::string text = original(0, size_t{64} << 20);
    write_file(guarded, text);
    use_copy_folder(copies);
    const std::string targets[] = {folder + separator() + "x.bak", long_path(folder, 511, 12),
                                   long_path(folder, 400, 250)};
    for (const std::string& bak : targets) {
        ASSERT_FALSE(bak.empty());
        const std::string what = std::to_string(bak.size()) + " characters";
        int left = 0;
        for (int round = 0; round < 3 && left == 0; ++round) {
            remove_tree(folder);
            fs::remove(dir / "proj.lck");
            ChildProcess helper("tandrel_helper", {"copy-session", "create",
                                                   std::to_string(FILE_TYPE_SINGLE), guarded, bak});
            ASSERT_EQ(helper.read_line(), "begin") << what;
            // Killed as soon as its partial file is there.
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (partial_files_in(reachable(folder)) == 0 && Clock::now() < until &&
                   helper.wait_for(0) == ChildProcess::kStillRunning) {
            }
            helper.kill();
            helper.wait();
            left = partial_files_in(reachable(folder));
            // A copy that ended before its partial file was seen must have succeeded.
            if (left == 0) {
                ASSERT_EQ(helper.read_line(), "done 1") << what;
            }
        }
        if (left == 0) {
            printf("%s: every copy was done before its partial file could be seen\n", what.c_str());
            continue;
        }
        fs::remove(dir / "proj.lck");
        CzuTandrel next(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_TRUE(next.Lock()) << what;
        EXPECT_EQ(next.CreateCopy(bak.c_str()), 1) << what;
        EXPECT_TRUE(holds(reachable(bak), text)) << what;
        EXPECT_EQ(partial_files_in(reachable(folder)), 0) << what;
        EXPECT_EQ(next.Commit(), 1) << what;
        EXPECT_EQ(next.Unlock(), 1) << what;
    }
    remove_tree(folder);
}

} // namespace
} // namespace tandrel::test
