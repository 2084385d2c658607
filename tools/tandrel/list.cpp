// tandrel list: every lock in a folder, whatever files it guards.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace fs = std::filesystem;

namespace tandrel::cli {

int list(const std::string& folder, const FileOptions& options, bool json) {
    std::error_code error;
    fs::directory_iterator it(fs::u8path(folder), error);
    if (error) return fail(folder, error);
    // A lock file's name is the guarded name with its extension replaced, so the files beside it
    // with its stem are the ones it guards.
    std::vector<std::string> locks, others;
    for (const fs::directory_entry& entry : it) {
        if (!entry.is_regular_file(error)) continue;
        const std::string name = entry.path().filename().u8string();
        if (has_lock_ext(name, options))
            locks.push_back(name);
        else
            others.push_back(name);
    }
    std::sort(locks.begin(), locks.end());
    std::sort(others.begin(), others.end());

    nlohmann::json all = nlohmann::json::array();
    for (const std::string& name : locks) {
        // Each lock file is read by its own name, as the folder holds it.
        const std::string path = (fs::u8path(folder) / fs::u8path(name)).u8string();
        if (path.size() > 511) continue;
        const LockReport lock = report_of_lock_file(path);
        if (!lock.read) cannot_read(lock, path);
        if (!lock.read || !lock.locked) continue; // gone meanwhile, or unreadable
        const std::string stem = fs::u8path(name).stem().u8string();
        std::vector<std::string> guarded;
        for (const std::string& other : others)
            if (equal_ignoring_case(fs::u8path(other).stem().u8string(), stem))
                guarded.push_back(other);
        if (json) {
            nlohmann::json one = {{"files", guarded}};
            add_lock_json(lock, &one);
            all.push_back(one);
            continue;
        }
        std::string files;
        for (const std::string& other : guarded)
            files += (files.empty() ? "" : ", ") + printable_path(other);
        printf("%s\n  guards:       %s\n", printable_path(name).c_str(),
               files.empty() ? "no file beside it" : files.c_str());
        print_lock(lock);
    }
    if (json)
        print_json(all);
    else if (locks.empty())
        printf("no lock files in %s\n", printable_path(folder).c_str());
    return 0;
}

} // namespace tandrel::cli
