// A probe of a folder's letter case, on Linux.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {

std::string probe_letter_case(const std::string& folder) {
    // The process id keeps the probes of processes running at the same time on one computer apart.
    const std::string lower = folder + "/.tandrel-case-" + std::to_string(getpid());
    std::string upper = lower;
    // Starts behind the slash, so only the probe's own name changes case: "/srv/a" starts at index
    // 7.
    for (size_t i = folder.size() + 1; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    // O_EXCL refuses an existing name, so the unlink below removes a file made here.
    const int fd = open(lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("unknown (no file can be made here: ") + strerror(errno) + ")";
    close(fd);
    struct stat found;
    // Must come before the unlink: the upper-case name can only lead to the probe while it exists.
    const bool ignored = lstat(upper.c_str(), &found) == 0;
    unlink(lower.c_str());
    return ignored ? "ignored" : "distinguished";
}

} // namespace tandrel::cli
