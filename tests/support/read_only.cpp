// Read-only folders for the tests; see read_only.h.
#include "tests/support/read_only.h"

#include <filesystem>

#if defined(_WIN32)

namespace tandrel::test {

bool private_mount_namespace() {
    return false;
}

MountedFolder::MountedFolder(const std::string& folder, int, bool,
                             const std::function<void(const std::string&)>&)
    : folder_(folder), reason_("mounted test folders are a POSIX test device") {}

MountedFolder::~MountedFolder() {}

FuseMirror::FuseMirror(const std::string&, const std::string& mirror)
    : mirror_(mirror), reason_("FUSE mirrors are a POSIX test device") {}

FuseMirror::~FuseMirror() {}

} // namespace tandrel::test

#else

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/vfs.h>

namespace tandrel::test {

bool private_mount_namespace() {
    static const bool made = unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

MountedFolder::MountedFolder(const std::string& folder, int size_kib, bool read_only,
                             const std::function<void(const std::string&)>& fill)
    : folder_(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (!private_mount_namespace()) {
        reason_ = std::string("no mount namespace of our own (needs root): ") + strerror(errno);
        return;
    }
    // The folder is the user's own, as a folder that a test makes is, not open to everyone.
    const std::string options = "size=" + std::to_string(size_kib) + "k,mode=0755";
    if (mount("tandrel-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
        return;
    }
    mounted_ = true;
    fill(folder);
    if (read_only && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        reason_ = std::string("cannot remount read-only: ") + strerror(errno);
}

MountedFolder::~MountedFolder() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

FuseMirror::FuseMirror(const std::string& folder, const std::string& mirror) : mirror_(mirror) {
    std::error_code ignored;
    std::filesystem::create_directories(mirror, ignored);
    if (!private_mount_namespace()) {
        reason_ = std::string("no mount namespace of our own (needs root): ") + strerror(errno);
        return;
    }
    // bindfs puts itself in the background once the mount is in place.
    const std::string command = "bindfs --no-allow-other '" + folder + "' '" + mirror + "' 2>&1";
    struct statfs fs;
    if (system(command.c_str()) != 0) {
        reason_ = "bindfs cannot mount (it is in the setup's packages)";
        return;
    }
    mounted_ = true;
    if (statfs(mirror.c_str(), &fs) != 0 || fs.f_type != 0x65735546)
        reason_ = "the mirror is no FUSE file system";
}

FuseMirror::~FuseMirror() {
    if (mounted_) umount2(mirror_.c_str(), MNT_DETACH);
}

} // namespace tandrel::test

#endif
