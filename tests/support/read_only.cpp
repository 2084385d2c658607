// Read-only folders for the tests; see read_only.h.
#include "tests/support/read_only.h"

#include <filesystem>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {

bool private_mount_namespace() {
    return false;
}

MountedFolder::MountedFolder(const std::string& folder, int, bool,
                             const std::function<void(const std::string&)>&)
    : folder_(folder), reason_("mounted test folders are a POSIX test device") {}

MountedFolder::~MountedFolder() {}

namespace {

constexpr const char* kProbeName = "\\tandrel-mirror-probe";

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits up to 10 s for the probe file of folder to be seen through the mirror (or no longer
// seen); whether it came to that. Nothing but the mount shows folder's files at the mirror.
bool await_mirror(const std::string& folder, const std::string& mirror, bool mounted) {
    write_file(folder + kProbeName, "");
    bool seen = !mounted;
    for (int waited = 0; waited < 10000 && seen != mounted; waited += 20) {
        Sleep(20);
        seen = exists(mirror + kProbeName);
    }
    DeleteFileA((folder + kProbeName).c_str());
    return seen == mounted;
}

} // namespace

// Under Wine the Linux bindfs mounts the mirror, started as a Linux program; the Windows side
// reaches it through the Z: drive. There is no mount namespace of the test's own here, so the
// destructor unmounts it again with fusermount. The mirror must not lie inside folder: Wine
// reads the attributes of every entry it lists, and bindfs would wait for itself at its own
// mount point.
FuseMirror::FuseMirror(const std::string& folder, const std::string& mirror)
    : folder_(folder), mirror_(mirror) {
    CreateDirectoryA(mirror.c_str(), nullptr);
    const std::string from = unix_path(folder), to = unix_path(mirror);
    if (from.empty() || to.empty()) {
        reason_ = "FUSE mirrors need Wine, whose Unix side mounts them";
        return;
    }
    if (!exists(from_unix_path("/usr/bin/bindfs"))) {
        reason_ = "no bindfs (it is in the setup's packages)";
        return;
    }
    // bindfs puts itself in the background once the mount is in place.
    ChildProcess bindfs("/usr/bin/bindfs", {"--no-allow-other", from, to}, true);
    bindfs.wait_for(10000);
    mounted_ = true;
    if (!await_mirror(folder, from_unix_path(to), true))
        reason_ = "bindfs cannot mount (it needs root and FUSE)";
}

FuseMirror::~FuseMirror() {
    if (mounted_) {
        const std::string to = unix_path(mirror_);
        ChildProcess unmount("/usr/bin/fusermount", {"-u", to}, true);
        unmount.wait_for(10000);
        await_mirror(folder_, from_unix_path(to), false);
    }
    RemoveDirectoryA(mirror_.c_str());
}

OverlayPair::OverlayPair(const std::string& folder)
    : folder_(folder), reason_("overlay mounts are a Linux test device") {}
OverlayPair::~OverlayPair() {}
std::string OverlayPair::merged(int which) const {
    return folder_ + "\\merged" + std::to_string(which);
}

BindMount::BindMount(const std::string&, const std::string& to)
    : to_(to), reason_("bind mounts are a Linux test device") {}
BindMount::~BindMount() {}

} // namespace tandrel::test

#else

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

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
    rmdir(mirror_.c_str());
}

OverlayPair::OverlayPair(const std::string& folder) : folder_(folder) {
    std::error_code ignored;
    for (const char* part : {"lower", "upper0", "work0", "merged0", "upper1", "work1", "merged1"})
        std::filesystem::create_directories(folder + "/" + part, ignored);
    if (!private_mount_namespace()) {
        reason_ = std::string("no mount namespace of our own (needs root): ") + strerror(errno);
        return;
    }
    for (int which = 0; which < 2; ++which) {
        const std::string n = std::to_string(which);
        const std::string options = "lowerdir=" + folder + "/lower,upperdir=" + folder + "/upper" +
                                    n + ",workdir=" + folder + "/work" + n;
        if (mount("tandrel-overlay", merged(which).c_str(), "overlay", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount an overlay: ") + strerror(errno);
            return;
        }
        ++mounted_;
    }
}

OverlayPair::~OverlayPair() {
    while (mounted_ > 0)
        umount2(merged(--mounted_).c_str(), MNT_DETACH);
}

std::string OverlayPair::merged(int which) const {
    return folder_ + "/merged" + std::to_string(which);
}

BindMount::BindMount(const std::string& from, const std::string& to) : to_(to) {
    std::error_code ignored;
    std::filesystem::create_directories(to, ignored);
    if (!private_mount_namespace()) {
        reason_ = std::string("no mount namespace of our own (needs root): ") + strerror(errno);
        return;
    }
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        reason_ = std::string("cannot bind-mount: ") + strerror(errno);
        return;
    }
    mounted_ = true;
}

BindMount::~BindMount() {
    if (mounted_) umount2(to_.c_str(), MNT_DETACH);
}

} // namespace tandrel::test

#endif
