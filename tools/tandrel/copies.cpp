// tandrel copies: the working copies in the user's copy folder, and pruning the old ones. A copy
// that a lock file still records is never pruned: it may be the only way back for a session that
// crashed. Only the lock files in the folders named can be read, so pruning needs them named.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"
#include "tools/tandrel/time_text.h"
#include "vizuvor.h"

namespace fs = std::filesystem;

namespace tandrel::cli {
namespace {

// A copy is named by its folder and stem: the members of a multipart copy share them. Letter
// case and the kind of separator are ignored, as on Windows: here two names taken for one only
// ever keep a copy that could have gone.
std::string copy_key(const fs::path& path) {
    std::string key = (path.parent_path() / path.stem()).lexically_normal().u8string();
    for (char& c : key)
        c = c == '\\' ? '/' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

// The working copies that the lock files in these folders record, each with its lock file.
int recorded_copies(const std::vector<std::string>& folders, const FileOptions& options,
                    std::vector<std::pair<std::string, std::string>>* recorded) {
    for (const std::string& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(fs::u8path(folder), error);
        if (error) return fail(folder, error.default_error_condition().value());
        for (const fs::directory_entry& entry : it) {
            // Through its stem: the library forms no lock path that names the path it is given.
            const fs::path stem = entry.path().parent_path() / entry.path().stem();
            const std::string path = stem.u8string();
            if (!has_lock_ext(entry.path().filename().u8string(), options) ||
                !entry.is_regular_file(error) || path.size() > 511)
                continue;
            const CzuTandrel file(path.c_str(), FILE_TYPE_SINGLE, options.lock_ext.c_str());
            const LockReport lock = report_of(file);
            if (!lock.copy.empty())
                recorded->emplace_back(copy_key(fs::u8path(lock.copy)), lock.lock_file);
        }
    }
    return 0;
}

} // namespace

std::string copy_folder() {
    char product[256] = "", folder[512] = "";
    if (ZuRegGetProductInfo(VIZUVOR_HKEY_CURRENT_USER, nullptr, "Current Product", product,
                            sizeof product - 1) != 0)
        ZuRegInitializeProduct(product, 0);
    if (ZuRegGetUserInfo("InstallDir", "ClipboardDir", folder, sizeof folder - 1) == 0) return "";
    return folder;
}

int copies(const std::vector<std::string>& folders, const FileOptions& options, int prune_days,
           bool json) {
    if (prune_days >= 0 && folders.empty()) {
        fprintf(stderr, "tandrel: --prune needs the folders of the guarded files, so that no copy "
                        "that a lock file there records is removed: tandrel copies --prune DAYS "
                        "DIR...\n");
        return kUsageError;
    }
    const std::string folder = copy_folder();
    if (folder.empty()) {
        fprintf(stderr, "tandrel: no copy folder is set for this user\n");
        return kNoInput;
    }
    std::vector<std::pair<std::string, std::string>> recorded;
    if (const int failed = recorded_copies(folders, options, &recorded)) return failed;

    std::error_code error;
    fs::directory_iterator it(fs::u8path(folder), error);
    if (error) return fail(folder, error.default_error_condition().value());
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : it)
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    const auto now = fs::file_time_type::clock::now();
    const time_t wall_now = time(nullptr);
    nlohmann::json all = nlohmann::json::array();
    int result = 0;
    if (!json) printf("%s\n", printable(folder).c_str());
    for (const fs::path& path : files) {
        const auto modified = fs::last_write_time(path, error);
        if (error) continue;
        const long long age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
        const auto size = fs::file_size(path, error);
        std::string by;
        for (const auto& entry : recorded)
            if (entry.first == copy_key(path)) by = entry.second;
        bool pruned = false;
        if (prune_days >= 0 && by.empty() && age >= prune_days * 86400LL) {
            pruned = fs::remove(path, error);
            if (error) result = fail(path.u8string(), error.default_error_condition().value());
        }
        const std::string name = path.filename().u8string();
        if (json) {
            all.push_back({{"path", path.u8string()},
                           {"size", static_cast<unsigned long long>(size)},
                           {"modified", iso_time(wall_now - static_cast<time_t>(age))},
                           {"age_seconds", age},
                           {"recorded_by", by.empty() ? nlohmann::json() : nlohmann::json(by)},
                           {"pruned", pruned}});
            continue;
        }
        printf("  %-20s %10llu bytes, %s old%s%s\n", printable(name).c_str(),
               static_cast<unsigned long long>(size), duration_text(age).c_str(),
               by.empty() ? "" : (", recorded by " + printable(by)).c_str(),
               pruned ? ", pruned" : "");
    }
    if (json) print_json(all);
    return result;
}

} // namespace tandrel::cli
