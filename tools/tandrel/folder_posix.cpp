// The file system of a folder on Linux, from /proc/self/mountinfo, and a probe of its letter case.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {
namespace {

// mountinfo writes a space, tab, line feed and backslash of a path as \ooo.
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool is_local_type(const std::string& type) {
    for (const char* local :
         {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "ramfs", "zfs", "f2fs", "jfs",
          "reiserfs", "vfat", "exfat", "ntfs3", "hfsplus", "bcachefs", "overlay"})
        if (type == local) return true;
    return false;
}

} // namespace

MountFacts mount_of(const std::string& folder) {
    MountFacts facts;
    struct stat folder_stat;
    if (stat(folder.c_str(), &folder_stat) != 0) {
        facts.error = folder + ": " + strerror(errno);
        return facts;
    }
    std::ifstream mountinfo("/proc/self/mountinfo");
    if (!mountinfo) {
        facts.error = "/proc/self/mountinfo cannot be read";
        return facts;
    }
    const std::string device =
        std::to_string(major(folder_stat.st_dev)) + ":" + std::to_string(minor(folder_stat.st_dev));
    // The mount of the folder's device; of two, the later, which is the one on top.
    std::string line;
    while (std::getline(mountinfo, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, options, field;
        fields >> id >> parent >> numbers >> root >> point >> options;
        if (numbers != device) continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source, super_options;
        fields >> type >> source >> super_options;
        facts.found = true;
        facts.mount_point = unescaped(point);
        facts.type = type;
        facts.source = unescaped(source);
        facts.options = options + "," + super_options;
    }
    if (!facts.found) facts.error = "no mount of device " + device + " is listed";
    facts.local_disk = is_local_type(facts.type);
    return facts;
}

std::string probe_letter_case(const std::string& folder) {
    const std::string lower = folder + "/.tandrel-case-" + std::to_string(getpid());
    std::string upper = lower;
    for (size_t i = folder.size() + 1; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    const int fd = open(lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("unknown (no file can be made here: ") + strerror(errno) + ")";
    close(fd);
    struct stat found;
    const bool ignored = lstat(upper.c_str(), &found) == 0;
    unlink(lower.c_str());
    return ignored ? "ignored" : "distinguished";
}

} // namespace tandrel::cli
