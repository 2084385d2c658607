// Reading a lock through the library, and showing it.
#include "tools/tandrel/lock_report.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "tools/tandrel/terminal_text.h"
#include "tools/tandrel/time_text.h"

namespace tandrel::cli {
namespace {

std::string entry(const CzuTandrel& file, enumLFEntryType type) {
    char value[1024] = "";
    file.GetLockFileInfo(value, sizeof value, type);
    return value;
}

// The bytes up to the first line end, at most 200 of them, of a regular file: a FIFO in place of
// a lock file would never answer.
std::string first_line_of(const std::string& path) {
    std::string line;
    if (not_a_file(path)[0] != '\0') return line;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return line;
    for (int c; line.size() < 200 && (c = fgetc(file)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    fclose(file);
    return line;
}

nlohmann::json text_or_null(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

} // namespace

// What lies at the lock path, when it is no lock file: "a FIFO", "a link", ...; empty for a
// regular file (or nothing at all).
const char* not_a_file(const std::string& path) {
    std::error_code error;
    switch (std::filesystem::symlink_status(path, error).type()) {
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
        return "";
    case std::filesystem::file_type::symlink:
        return "a link";
    case std::filesystem::file_type::directory:
        return "a folder";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::socket:
        return "a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
        return "a device";
    default:
        return "not a regular file";
    }
}

LockReport report_of(const CzuTandrel& file) {
    LockReport report;
    report.lock_file = path_of(file, &CzuTandrel::GetLockFilePath);
    report.locked = file.IsLocked() != 0;
    if (!report.locked) return report;
    report.state = file.GetLockState();
    report.mine = file.IsLockedByMyUsrName() != 0;
    report.here = TRIsLockHeldHere(report.lock_file.c_str());
    report.holder = entry(file, LF_ENTRY_USERNAME);
    report.time = entry(file, LF_ENTRY_LOCKTIME);
    report.copy = entry(file, LF_ENTRY_COPYFILE);
    if (!report.copy.empty() && report.copy[0] == ' ') report.copy.erase(0, 1);
    const size_t dollar = report.holder.rfind('$');
    report.user = report.holder.substr(0, dollar);
    report.computer = dollar == std::string::npos ? "" : report.holder.substr(dollar + 1);
    const int made = TRGetLockFileMade(report.lock_file.c_str(), &report.since);
    report.dated = made != 0;
    report.dated_from = made == 1 ? "birth" : made == 2 ? "change" : "";
    report.damaged = report.holder.empty() || report.time.empty();
    if (report.damaged) report.first_line = first_line_of(report.lock_file);
    return report;
}

void add_lock_json(const LockReport& lock, nlohmann::json* out) {
    nlohmann::json& one = *out;
    one["lock_file"] = lock.lock_file;
    one["locked"] = lock.locked;
    one["state"] = state_name(lock.state);
    one["mine"] = lock.mine;
    one["this_computer"] =
        lock.locked && lock.here >= 0 ? nlohmann::json(lock.here == 1) : nlohmann::json();
    one["damaged"] = lock.damaged;
    one["holder"] = lock.locked ? nlohmann::json(lock.holder) : nlohmann::json();
    one["holder_user"] = lock.locked ? nlohmann::json(lock.user) : nlohmann::json();
    one["holder_computer"] = text_or_null(lock.computer);
    one["lock_time"] = lock.locked ? nlohmann::json(lock.time) : nlohmann::json();
    one["locked_at"] = lock.dated ? nlohmann::json(utc_time(lock.since)) : nlohmann::json();
    one["locked_at_from"] = text_or_null(lock.dated_from);
    one["working_copy"] = text_or_null(lock.copy);
    if (lock.damaged) one["first_line"] = lock.first_line;
}

std::string whose(const LockReport& lock) {
    if (!lock.mine) return "";
    if (lock.here == 1) return " (you, on this computer)";
    return lock.here == 0 ? " (your user name and a computer name that matches this one in its "
                            "first 15 characters; held from another computer)"
                          : " (your user name and a computer name that matches this one in its "
                            "first 15 characters)";
}

std::string since_text(const LockReport& lock) {
    const std::string clock = printable(lock.time) + " by the holder's clock";
    return lock.dated ? utc_time(lock.since) + " (" + clock + ")" : clock;
}

std::string holder_text(const LockReport& lock) {
    return printable(lock.holder) + " since " + since_text(lock);
}

void print_lock(const LockReport& lock) {
    printf("  lock file:    %s\n", printable_path(lock.lock_file).c_str());
    if (!lock.locked) {
        printf("  locked:       no\n");
        return;
    }
    if (lock.damaged) {
        printf("  locked:       yes, by a damaged lock file; its first line: \"%s\"\n"
               "  state:        %s\n"
               "  to clear it:  `tandrel release --force`, once you know that nobody edits\n",
               printable(lock.first_line).c_str(), state_name(lock.state));
        return;
    }
    const char* state = lock.state == LS_LIVE ? "live: its holder is there"
                        : lock.state == LS_LEFT_BEHIND
                            ? "left-behind: its holder ended without unlocking (`tandrel "
                              "release` clears it)"
                            : "unknown: this folder cannot tell whether its holder is still there";
    printf("  locked:       yes, by %s%s\n  since:        %s\n  state:        %s\n"
           "  working copy: %s\n",
           printable(lock.holder).c_str(), whose(lock).c_str(), since_text(lock).c_str(), state,
           lock.copy.empty() ? "none" : printable_path(lock.copy).c_str());
}

void print_json(const nlohmann::json& value) {
    printf("%s\n", value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace tandrel::cli
