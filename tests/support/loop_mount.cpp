// Loop-mounted file systems for the tests; see loop_mount.h.
#include "tests/support/loop_mount.h"

#include <filesystem>

#if defined(_WIN32)

namespace tandrel::test {

// The reason is set from the start, so ready() is false and a test can skip itself.
LoopMount::LoopMount(const std::string&, const std::string&, const std::string& image,
                     const std::string& folder, int)
    : image_(image), folder_(folder), reason_("loop mounts are a POSIX test device") {}

LoopMount::~LoopMount() {}

bool LoopMount::remount() {
    return false;
}

} // namespace tandrel::test

#else

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/read_only.h"

namespace tandrel::test {
namespace {

// Makes one shell word of text. A quote inside closes the word, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A free loop device bound to image, open as *loop. The kernel lets it go once nothing has it
// open or mounted any more (autoclear): once *loop is closed after the unmount, or when this
// process ends before that.
std::string attach(const std::string& image, int* loop) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string device;
    // Kept apart from errno, which the closes below may overwrite before the caller turns it into
    // a reason. If either open failed, the loop does not run.
    int error = errno;
    *loop = -1;
    // Another process may take the free device between the question and the binding.
    for (int attempt = 0; attempt < 8 && control >= 0 && backing >= 0 && device.empty();
         ++attempt) {
        // Only names a device that is free now and reserves nothing; the binding below decides who
        // gets it.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        const std::string name = "/dev/loop" + std::to_string(number);
        const int fd = number < 0 ? -1 : open(name.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        // The fields left at zero mean the whole file from its start. Backing file and autoclear
        // flag are set in one call, so the device is never bound without the flag.
        struct loop_config config = {};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            device = name;
            *loop = fd;
            break;
        }
        error = errno;
        close(fd);
        // Busy means that another process bound the device first, so the next round asks for
        // another, up to 8 times. Other errors would only repeat.
        if (error != EBUSY) break;
    }
    // The bound device keeps its own hold on the image, so this descriptor is no longer needed.
    if (backing >= 0) close(backing);
    if (control >= 0) close(control);
    errno = error;
    return device;
}

} // namespace

// Each step that fails sets reason_ and returns, which makes ready() false; the steps after it
// rely on those before.
LoopMount::LoopMount(const std::string& kind, const std::string& mkfs_options,
                     const std::string& image, const std::string& folder, int size_mib)
    : kind_(kind), image_(image), folder_(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (geteuid() != 0) {
        reason_ = "loop mounts need root";
        return;
    }
    const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Growing the file this way writes no data, so it stays sparse. The shift is done in off_t:
    // 320 gives 335544320 bytes, while in an int 2048 would already overflow.
    const bool sized = fd >= 0 && ftruncate(fd, off_t{size_mib} << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized) {
        reason_ = "cannot make the image file: " + std::string(strerror(errno));
        return;
    }
    // The options stay unquoted so that the shell splits them into separate arguments; the image
    // path must remain one word.
    const std::string mkfs =
        "mkfs." + kind + " " + mkfs_options + " " + quoted(image) + " >/dev/null 2>&1";
    // The shell exits with 127 when it cannot find the command, which tells a missing mkfs from
    // one that failed.
    const int made = system(mkfs.c_str());
    if (made != 0) {
        reason_ = "mkfs." + kind + " " + mkfs_options +
                  (WIFEXITED(made) && WEXITSTATUS(made) == 127 ? " is not installed" : " failed");
        return;
    }
    // Must come before the first mount, which would otherwise show up outside this process.
    if (!private_mount_namespace()) {
        reason_ = std::string("no mount namespace of our own: ") + strerror(errno);
        return;
    }
    // Nothing is mounted yet, so this skips the unmounting and does the first mount; a failure is
    // left in reason_.
    remount();
}

bool LoopMount::remount() {
    // A plain unmount, not a lazy one: the old mount must be gone before the image is bound again,
    // or two devices would serve the same image.
    if (mounted_ && umount2(folder_.c_str(), 0) != 0) {
        reason_ = "cannot unmount " + folder_ + ": " + strerror(errno);
        return false;
    }
    mounted_ = false;
    int loop = -1;
    // The earlier device went with its mount, so a new one is bound, perhaps under another number.
    device_ = attach(image_, &loop);
    if (device_.empty()) {
        reason_ = std::string("no loop device: ") + strerror(errno);
        return false;
    }
    mounted_ = mount(device_.c_str(), folder_.c_str(), kind_.c_str(), 0, nullptr) == 0;
    if (!mounted_) reason_ = "cannot mount " + kind_ + " from " + device_ + ": " + strerror(errno);
    // Closed only after the mount, since autoclear would free a device that nothing holds. If the
    // mount failed, this close lets it go.
    close(loop); // from here the mount alone holds the device
    return mounted_;
}

LoopMount::~LoopMount() {
    // If something still uses the mount, it is detached from the folder now and ends when its last
    // user does.
    if (mounted_ && umount2(folder_.c_str(), 0) != 0) umount2(folder_.c_str(), MNT_DETACH);
    unlink(image_.c_str());
}

} // namespace tandrel::test

#endif
