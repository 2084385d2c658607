// A file system of a given kind (xfs, btrfs) made in a sparse image file and mounted at a folder
// through a loop device, in the mount namespace of this test process alone. It records what it
// started (the loop device, the mount) and takes it down again; where it cannot be had (not root,
// no loop devices, no mkfs for the kind, Windows), reason() says why.
#ifndef TANDREL_TESTS_SUPPORT_LOOP_MOUNT_H
#define TANDREL_TESTS_SUPPORT_LOOP_MOUNT_H

#include <ostream>
#include <string>
#include <vector>

namespace tandrel::test {

// Where a test of copies runs: the ordinary test folder, or a file system that clones (XFS refuses
// an image below 300 MiB; neither writes more than its own records into the image).
struct Place {
    const char* name;
    const char* kind; // null for the ordinary test folder
    const char* mkfs_options;
    int size_mib;
};
inline const std::vector<Place>& places_that_may_clone() {
    static const std::vector<Place> places = {{"ordinary", nullptr, "", 0},
                                              {"xfs", "xfs", "-q -f -m reflink=1", 320},
                                              {"btrfs", "btrfs", "-q -f", 320}};
    return places;
}
// For the test's log, which would otherwise show the bytes of the struct.
inline void PrintTo(const Place& place, std::ostream* out) {
    *out << place.name;
}

class LoopMount {
public:
    // Writes the image at image (size_mib, sparse), makes the file system with mkfs_options and
    // mounts it at folder, which it creates.
    LoopMount(const std::string& kind, const std::string& mkfs_options, const std::string& image,
              const std::string& folder, int size_mib);
    ~LoopMount(); // unmounts, lets the loop device go, removes the image
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool ready() const { return reason_.empty(); }
    // Unmounts and mounts the image again, as a computer does after a power cut: the file system
    // replays its log. False, with reason() set, when it could not.
    bool remount();
    const std::string& reason() const { return reason_; }

private:
    std::string kind_, image_, folder_, device_, reason_;
    bool mounted_ = false;
};

} // namespace tandrel::test

#endif
