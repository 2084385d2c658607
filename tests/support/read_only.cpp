// Read-only folders for the tests; see read_only.h.
#include "tests/support/read_only.h"

#include <filesystem>

#if defined(_WIN32)

namespace tandrel::test {

ReadOnlyFolder::ReadOnlyFolder(const std::string& folder,
                               const std::function<void(const std::string&)>&)
    : folder_(folder), reason_("read-only mounts are a POSIX test device") {}

ReadOnlyFolder::~ReadOnlyFolder() {}

} // namespace tandrel::test

#else

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

namespace tandrel::test {

ReadOnlyFolder::ReadOnlyFolder(const std::string& folder,
                               const std::function<void(const std::string&)>& fill)
    : folder_(folder) {
    static const bool private_namespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (!private_namespace) {
        reason_ = std::string("no mount namespace of our own (needs root): ") + strerror(errno);
        return;
    }
    if (mount("tandrel-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
        reason_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
        return;
    }
    mounted_ = true;
    fill(folder);
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        reason_ = std::string("cannot remount read-only: ") + strerror(errno);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace tandrel::test

#endif
