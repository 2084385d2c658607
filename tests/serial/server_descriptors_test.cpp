// What polling a held lock costs the wine server. Under Wine one server process keeps the Unix
// descriptors of every open file of the prefix, and it cannot close a descriptor of a file that
// is byte-range locked without dropping the lock, so it keeps each one until the lock ends: a host
// that opened the lock file on every poll would use up the prefix's descriptors.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tandrel::test {
namespace {

// The number of descriptors that the wine server holds; -1 when there is no wine server. The
// server opens every file, so /proc/self read through Wine is the server's own.
long server_descriptors() {
#if defined(_WIN32)
    if (unix_path("C:\\").empty()) return -1;
    const long server = strtol(read_file(from_unix_path("/proc/self/stat")).c_str(), nullptr, 10);
    if (server <= 0) return -1;
    WIN32_FIND_DATAA found;
    const std::string pattern = from_unix_path("/proc/" + std::to_string(server) + "/fd") + "\\*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    long count = 0;
    do
        count += found.cFileName[0] != '.';
    while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
#else
    return -1;
#endif
}

double elapsed_s(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class ServerDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        if (server_descriptors() < 0) GTEST_SKIP() << "counts the descriptors of a wine server";
        write_file(guarded, "data");
    }

    // Other tests of the prefix may run at the same time and open files of their own.
    static constexpr long kOthers = 500;

    TempDir dir;
    FakeIdentity identity;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

// The holder asks after its own lock, as a host does on a timer: nothing it asks stays open.
TEST_F(ServerDescriptors, TheHolderPollsItsLockWithoutGrowingThem) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    const long before = server_descriptors();
    // 100,000 polls take 72 s under Wine here (720 us each); 20,000, each of which would open the
    // lock file twice, are past the 20,000 descriptors that a prefix may have.
    constexpr int kPolls = 20000;
    int wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int poll = 0; poll < kPolls; ++poll) {
        char holder[512];
        file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
        wrong += file.IsLockedByMe() != 1 || std::string(holder) != "ann$PC1";
    }
    const double seconds = elapsed_s(start);
    const long after = server_descriptors();
    EXPECT_EQ(wrong, 0) << "of " << kPolls << " polls";
    EXPECT_LT(after - before, kOthers) << before << " descriptors before, " << after << " after";
    printf("%d polls (IsLockedByMe and GetLockFileInfo) in %.1f s, %.1f us each; the server's "
           "descriptors %ld before, %ld after\n",
           kPolls, seconds, seconds * 1e6 / kPolls, before, after);
    EXPECT_NE(file.Unlock(), 0);
}

// Another object, in this process or another, has to open the lock file to look at its mark,
// and the server keeps what it opened until the lock ends; then it is all given back.
TEST_F(ServerDescriptors, OtherObjectsGiveThemBackWhenTheLockEnds) {
    const long before = server_descriptors();
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    const long locked = server_descriptors();
    constexpr int kPolls = 2000;
    CzuTandrel other(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    int wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int poll = 0; poll < kPolls; ++poll)
        wrong += other.GetLockState() != LS_LIVE;
    const double seconds = elapsed_s(start);
    const long in_process = server_descriptors();

    const std::string stop = dir / "stop";
    ChildProcess reader("tandrel_helper", {"read-loop", guarded, stop});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    write_file(stop, "");
    int reads = 0, empty = -1, left = -1;
    const std::string report = reader.read_line();
    EXPECT_EQ(sscanf(report.c_str(), "read %d %d %d", &reads, &empty, &left), 3) << report;
    EXPECT_EQ(reader.wait(), 0);
    const long with_reader = server_descriptors();

    EXPECT_NE(file.Unlock(), 0);
    const long after = server_descriptors();
    EXPECT_EQ(wrong, 0) << "of " << kPolls << " states";
    EXPECT_LT(after - before, kOthers) << before << " descriptors before, " << after << " after";
    printf("the server's descriptors: %ld before, %ld locked, %ld after %d states from another "
           "object (%.1f us each), %ld after %d reads from another process, %ld unlocked\n",
           before, locked, in_process, kPolls, seconds * 1e6 / kPolls, with_reader, reads, after);
}

// The check that tells, under Wine, whether a free mark means left behind. For a folder of a drive
// of its own (this one is on C:) it reads the fdinfo of every descriptor of the server, whose cost
// grows with their number, but only once for as long as the mount table stays the same; the many
// descriptors below come after that, and the answer stays right.
TEST_F(ServerDescriptors, TheLivenessCheckAnswersAsTheyGrow) {
    write_file(lock, "UserName:ann$PC1\nLockTime:now\n");
    HANDLE left = platform::os().open_to_read(lock.c_str());
    ASSERT_NE(left, nullptr);
    const auto per_call_us = [&](int calls) {
        int wrong = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int call = 0; call < calls; ++call)
            wrong += platform::os().locks_reach_all(left, lock.c_str()) != 1;
        EXPECT_EQ(wrong, 0) << "a local disk, of " << calls << " calls";
        return elapsed_s(start) * 1e6 / calls;
    };
    const long few = server_descriptors();
    const double few_us = per_call_us(200);
    const std::string other = dir / "other.dat", other_lock = dir / "other.lck";
    write_file(other, "data");
    CzuTandrel holder(other.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    for (int poll = 0; poll < 3000; ++poll)
        TRGetLockState(other_lock.c_str());
    const long many = server_descriptors();
    const double many_us = per_call_us(20);
    EXPECT_NE(holder.Unlock(), 0);
    platform::os().close_file(left);
    printf("the Wine liveness check: %.0f us a call with %ld server descriptors, %.0f us with "
           "%ld\n",
           few_us, few, many_us, many);
}

} // namespace
} // namespace tandrel::test
