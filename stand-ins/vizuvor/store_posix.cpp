// The settings stand-in's store on POSIX: an INI-like text file, by default
// $XDG_CONFIG_HOME/halvex/vizuvor.conf (~/.config/halvex/vizuvor.conf), or $VIZUVOR_STORE.
//
//     Current Product=Quorant
//     [Quorant\InstallDir]
//     ClipboardDir=/home/ann/.config/halvex/copies
//
// The file is read once and answered from memory for as long as it stays the same file, unchanged
// (every object of the library asks it when it is made).
#include "store.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace vizuvor {

void watch_forks(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    pthread_atfork(before, in_parent, in_child);
}
namespace {

std::string store_path() {
    if (const char* path = getenv("VIZUVOR_STORE"); path != nullptr && path[0] != '\0') return path;
    if (const char* config = getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/halvex/vizuvor.conf";
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(geteuid());
        home = user != nullptr ? user->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/halvex/vizuvor.conf";
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool make_folders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

struct Line {
    std::string group, name, value;
};

std::vector<Line> read_store(const std::string& path) {
    std::vector<Line> lines;
    std::ifstream in(path);
    std::string text, group;
    while (std::getline(in, text)) {
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            group = text.substr(1, text.size() - 2);
            continue;
        }
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            lines.push_back({group, text.substr(0, equals), text.substr(equals + 1)});
    }
    return lines;
}

// What the store file was when it was last read: its path, whether it was there, its identity,
// size and the times of its last change. Every call comes under the stand-in's guard.
struct Seen {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
    bool valid = false;
};
Seen g_seen;
std::vector<Line> g_lines;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The store's lines, read again only when its file changed since the last reading: a file put in
// its place (as store_set puts one) has another inode, and one written in place another size or
// time of change, so that an object made after any change sees it.
const std::vector<Line>& load() {
    const std::string path = store_path();
    struct stat st;
    const bool present = stat(path.c_str(), &st) == 0;
    if (g_seen.valid && g_seen.path == path && g_seen.present == present &&
        (!present ||
         (g_seen.device == st.st_dev && g_seen.inode == st.st_ino && g_seen.size == st.st_size &&
          same_time(g_seen.modified, st.st_mtim) && same_time(g_seen.changed, st.st_ctim))))
        return g_lines;
    g_lines = present ? read_store(path) : std::vector<Line>{};
    g_seen.path = path;
    g_seen.present = present;
    if (present) {
        g_seen.device = st.st_dev;
        g_seen.inode = st.st_ino;
        g_seen.size = st.st_size;
        g_seen.modified = st.st_mtim;
        g_seen.changed = st.st_ctim;
    }
    g_seen.valid = true;
    return g_lines;
}

} // namespace

bool store_get(const std::string& group, const std::string& name, std::string* value) {
    for (const Line& line : load()) {
        if (line.group == group && line.name == name) {
            *value = line.value;
            return true;
        }
    }
    return false;
}

bool store_set(const std::string& group, const std::string& name, const std::string& value) {
    if (value.find('\n') != std::string::npos || name.find('=') != std::string::npos) return false;
    std::vector<Line> lines = load(); // a copy: the memory answers only for the file as it is
    bool replaced = false;
    for (Line& line : lines) {
        if (line.group == group && line.name == name) {
            line.value = value;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back({group, name, value});

    std::ostringstream text;
    for (const Line& line : lines) // root values first, then one section per group
        if (line.group.empty()) text << line.name << '=' << line.value << '\n';
    std::vector<std::string> written;
    for (const Line& line : lines) {
        if (line.group.empty()) continue;
        bool seen = false;
        for (const std::string& g : written)
            seen = seen || g == line.group;
        if (seen) continue;
        written.push_back(line.group);
        text << '[' << line.group << "]\n";
        for (const Line& member : lines)
            if (member.group == line.group) text << member.name << '=' << member.value << '\n';
    }

    const std::string path = store_path();
    if (!make_folders(folder_of(path))) return false;
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush()) return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

bool default_copy_folder(std::string* folder) {
    *folder = folder_of(store_path()) + "/copies";
    return make_folders(*folder);
}

} // namespace vizuvor
