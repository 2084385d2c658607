// A small file system of its own at a folder, in a mount namespace of this test process alone: a
// tmpfs that is made read-only after it was filled (root ignores file permissions, so chmod would
// not do), or one small enough to be filled up. Where it cannot be had (not root, no namespaces,
// Windows), reason() says why.
#ifndef TANDREL_TESTS_SUPPORT_READ_ONLY_H
#define TANDREL_TESTS_SUPPORT_READ_ONLY_H

#include <functional>
#include <string>

namespace tandrel::test {

// Puts this process in a mount namespace of its own, once: mounts made from then on stay in it
// and its children, and go when it ends. False where that cannot be had (not root, Windows).
bool private_mount_namespace();

class MountedFolder {
public:
    // Creates folder, mounts a tmpfs of size_kib on it, lets fill write into it, then makes it
    // read-only if asked to.
    MountedFolder(const std::string& folder, int size_kib, bool read_only,
                  const std::function<void(const std::string&)>& fill);
    ~MountedFolder(); // unmounts it again
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string folder_, reason_;
    bool mounted_ = false;
};

// A folder that nobody may write once fill has written it.
struct ReadOnlyFolder : MountedFolder {
    ReadOnlyFolder(const std::string& folder, const std::function<void(const std::string&)>& fill)
        : MountedFolder(folder, 1024, true, fill) {}
};

// Another folder seen through FUSE (bindfs) at mirror, as a shared folder whose byte-range locks
// stay on this computer looks: the kind of file system that cannot tell whether a holder is
// there. mirror is a folder of its own, outside folder, which goes again at the end. Needs root
// and bindfs (under Wine: a Linux bindfs); reason() says why not.
class FuseMirror {
public:
    FuseMirror(const std::string& folder, const std::string& mirror);
    ~FuseMirror(); // unmounts it, which ends bindfs
    FuseMirror(const FuseMirror&) = delete;
    FuseMirror& operator=(const FuseMirror&) = delete;

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string folder_, mirror_, reason_;
    bool mounted_ = false;
};

// Two overlays over one lower folder, as two containers that share a folder see it: inside
// folder, the lower folder, an upper and a work folder for each, and the two merged folders, in
// this process's own mount namespace. Needs root and overlayfs; reason() says why not.
class OverlayPair {
public:
    explicit OverlayPair(const std::string& folder);
    ~OverlayPair(); // unmounts both
    OverlayPair(const OverlayPair&) = delete;
    OverlayPair& operator=(const OverlayPair&) = delete;

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    std::string merged(int which) const; // 0 or 1

private:
    std::string folder_, reason_;
    int mounted_ = 0;
};

// A bind mount of the folder from at the folder to (made when missing), in this process's own
// mount namespace. Needs root; reason() says why not.
class BindMount {
public:
    BindMount(const std::string& from, const std::string& to);
    ~BindMount(); // unmounts it
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string to_, reason_;
    bool mounted_ = false;
};

} // namespace tandrel::test

#endif
