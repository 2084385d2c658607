// tandrel check: what a folder guarantees to the computers that share it, as a table, in the
// library's own words, and whether it can show the heartbeat of a holder whose mark stays on its
// own computer. Exits 1 when it cannot keep two computers from holding the same lock (or
// that is not known), and says what to use instead; 66 and the like when the folder is not there.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/folder.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int check(const std::string& folder, bool json) {
    const MountFacts facts = mount_of(folder);
    // A blank report of a folder that is not there would read as one that guarantees nothing.
    if (!facts.found) return fail(folder, last_failure());
    FolderReport report = judge(facts);
    report.letter_case = probe_letter_case(folder);
    probe_heartbeat(folder, &report);
    const MountFacts& mount = report.mount;
    const int status = report.excludes_computers() ? 0 : 1;
    const std::string stopped = report.stopped_heartbeat();
    if (json) {
        const nlohmann::json out = {
            {"folder", folder},
            {"file_system", mount.type},
            {"source", mount.source},
            {"mount_point", mount.mount_point},
            {"options", mount.options},
            {"exclusive_create", answer_name(report.exclusive_create)},
            {"byte_range_locks", answer_name(report.byte_range_locks)},
            {"attribute_cache", report.attribute_cache},
            {"letter_case", report.letter_case},
            {"heartbeat",
             {{"needed", answer_name(report.heartbeat_needed)},
              {"server_time", answer_name(report.server_time)},
              {"birth_times", answer_name(report.birth_times)},
              {"stopped", stopped.empty() ? nlohmann::json() : nlohmann::json(stopped)}}},
            {"excludes_computers", report.excludes_computers()},
            {"warnings", report.warnings}};
        printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return status;
    }
    const std::string file_system = mount.type + ", " + mount.source + " on " + mount.mount_point;
    const std::string heartbeat = report.heartbeat();
    printf("%s\n", printable_path(folder).c_str());
    const char* rows[][2] = {
        {"file system", file_system.c_str()},
        {"options", mount.options.c_str()},
        {"exclusive creation across computers", answer_name(report.exclusive_create)},
        {"byte-range locks between computers", answer_name(report.byte_range_locks)},
        {"attribute caching", report.attribute_cache.c_str()},
        {"letter case", report.letter_case.c_str()},
        {"heartbeat", heartbeat.c_str()}};
    for (const auto& row : rows)
        printf("  %-36s %s\n", (std::string(row[0]) + ":").c_str(), printable(row[1]).c_str());
    for (const std::string& warning : report.warnings)
        fprintf(stderr, "tandrel: warning: %s\n", printable(warning).c_str());
    return status;
}

} // namespace tandrel::cli
