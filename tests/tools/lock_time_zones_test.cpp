// A lock's age and locking moment as the tool shows them to readers in other zones than its
// holder's: the same moment for everyone, from the lock file's making, while the LockTime text
// stays the holder's clock. POSIX only (the zones are set with TZ).
#include <gtest/gtest.h>

#include <time.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

#if !defined(_WIN32)
ProgramRun tool_in(const char* zone, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string("TZ=") + zone, program_path("tandrel")};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", all, true);
}

// "2026-12-25T01:02:03Z" as seconds since 1970; -1 for another form.
long long utc_seconds(const std::string& text) {
    tm t = {};
    char zulu = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday,
               &t.tm_hour, &t.tm_min, &t.tm_sec, &zulu) != 7 ||
        zulu != 'Z' || text.size() != 20)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<long long>(timegm(&t));
}

TEST(LockTimeZones, ReadersInOtherZonesAgreeOnTheMomentAndTheAge) {
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "America/New_York"})
        if (!file_exists(std::string("/usr/share/zoneinfo/") + zone))
            GTEST_SKIP() << "the zone " << zone << " is not installed";
    TempDir dir;
    const std::string file = dir / "report.txt";
    write_file(file, "report");
    const long long before = static_cast<long long>(time(nullptr));
    ChildProcess holder("/usr/bin/env", {"TZ=Europe/Berlin", program_path("tandrel_helper"),
                                         "lock-hold", file, "3000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    const long long after = static_cast<long long>(time(nullptr));

    std::string moment;
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const ProgramRun status = tool_in(zone, {"status", "--json", file});
        ASSERT_EQ(status.status, 0) << status.out;
        const nlohmann::json lock = nlohmann::json::parse(status.out)[0];
        const std::string at = lock["locked_at"];
        const long long seconds = utc_seconds(at);
        EXPECT_GE(seconds, before - 1) << at;
        EXPECT_LE(seconds, after + 1) << at;
        if (moment.empty()) moment = at;
        EXPECT_EQ(at, moment) << "every reader names the same moment";
        EXPECT_EQ(lock["locked_at_from"], "birth");
        // The holder's own clock text, which a reader elsewhere cannot place.
        const std::string text = lock["lock_time"];
        EXPECT_EQ(text.size(), 24u) << text;

        const ProgramRun edit = tool_in(zone, {"edit", file, "--", "/bin/true"});
        EXPECT_EQ(edit.status, 75) << edit.out;
        std::smatch held;
        ASSERT_TRUE(std::regex_search(edit.out, held, std::regex(", for (\\d+) s;"))) << edit.out;
        EXPECT_LE(std::stoll(held[1]), static_cast<long long>(time(nullptr)) - before + 1)
            << edit.out;
        EXPECT_NE(edit.out.find("by the holder's clock"), std::string::npos) << edit.out;
    }
    holder.kill();
}
#endif

} // namespace
} // namespace tandrel::test
