// The folder index: see folder_index.h.
//
// Each index is a set of the names of its folder, each name kept as two hashes of 96 bits in all:
// 32 of the name in lower case, which place it, and 64 of the name as spelt, which tell its
// spellings apart. A set, not a count: a report applied twice, or a name that the scan saw as
// well as reported, changes nothing, so reports that arrive while the folder is scanned are
// applied after the scan instead of spoiling it. The hashes are keyed anew in each process, so
// that names that someone made to collide in one process collide in no other.
//
// Memory: 12 bytes per place in a table that is at most 4/5 full, so 15 to 30 bytes per name
// (786,432 bytes for a folder of 50,000 names, 3 MiB for 200,000); at most kMostPlaces places
// (12 MiB) per folder, kAllPlaces (24 MiB) in all the indexes together, and kFolders folders,
// the one used longest ago making room. A folder too large for an index is asked every time.
//
// The inotify queue belongs to the process that made it, and a report read from it is gone for
// everyone else who shares it. A child that fork made starts afresh with a queue of its own (the
// fork handler); any other process that finds the indexes in its memory (a clone() child, which
// may share the parent's memory and descriptors, or copies of them made without fork's handlers)
// leaves them alone, touching neither the queue nor the memory, and asks the folder instead.
#include "platform/posix/folder_index.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/posix/case_resolution.h"
#include "platform/posix/file_systems.h"
#include "platform/process_lock.h"

namespace tandrel::platform::posix {
namespace {

constexpr int kFolders = 32;
constexpr int kRemembered = 8; // spellings per folder
constexpr int kUntrusted = 16;
constexpr int kOversized = 8;
constexpr size_t kFewestPlaces = 64;
constexpr size_t kMostPlaces = size_t{1} << 20;
constexpr size_t kAllPlaces = size_t{1} << 21;
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;

// Keyed by the process's own key: each step is a bijection of the state, so two names of one
// length collide only through the key-dependent states in between.
uint64_t hash_bytes(const unsigned char* bytes, size_t length, uint64_t key) {
    uint64_t h = key ^ (length * 0x9E3779B97F4A7C15ull);
    for (size_t at = 0; at < length; at += 8) {
        uint64_t word = 0;
        memcpy(&word, bytes + at, length - at < 8 ? length - at : 8);
        h = (h ^ word) * 0x9FB21C651E98DF25ull;
        h ^= h >> 29;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

// Eight ASCII bytes in lower case at once.
uint64_t ascii_lower(uint64_t word) {
    const uint64_t from_a = word + 0x3F3F3F3F3F3F3F3Full; // a byte of 'A' or more sets its top bit
    const uint64_t past_z = word + 0x2525252525252525ull; // a byte past 'Z' sets its top bit
    return word | ((from_a & ~past_z & 0x8080808080808080ull) >> 2);
}

struct Hashes {
    uint64_t folded; // alike for names equal ignoring case (same_ignoring_case)
    uint64_t exact;
};

// The folded hash is taken over the characters as folded_char folds them, written out as bytes
// that no two sequences of characters share: ASCII as itself, anything else as 0xFF and three
// bytes of its value. A name of ASCII alone is that already once it is in lower case.
Hashes hashes_of(const char* name, size_t length, uint64_t key) {
    unsigned char folded[4 * (NAME_MAX + 1)];
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
    uint64_t high = 0;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        memcpy(&word, bytes + at, 8);
        high |= word;
        word = ascii_lower(word & 0x7F7F7F7F7F7F7F7Full);
        memcpy(folded + at, &word, 8);
    }
    for (; at < length; ++at) {
        high |= bytes[at];
        folded[at] = static_cast<unsigned char>(
            bytes[at] >= 'A' && bytes[at] <= 'Z' ? bytes[at] - 'A' + 'a' : bytes[at]);
    }
    size_t folded_length = length;
    if ((high & 0x8080808080808080ull) != 0) {
        folded_length = 0;
        for (size_t i = 0; i < length && folded_length + 4 <= sizeof folded;) {
            const uint32_t c = folded_char(name, length, &i);
            if (c < 0x80) {
                folded[folded_length++] = static_cast<unsigned char>(c);
                continue;
            }
            folded[folded_length++] = 0xFF;
            folded[folded_length++] = static_cast<unsigned char>(c >> 16);
            folded[folded_length++] = static_cast<unsigned char>(c >> 8);
            folded[folded_length++] = static_cast<unsigned char>(c);
        }
    }
    return {hash_bytes(folded, folded_length, key), hash_bytes(bytes, length, key ^ 1)};
}

// A set of names by their hashes: open addressing, looked up from a name's place onwards until
// an empty place. Tags are never 0, which marks a place as empty.
struct Names {
    uint32_t* tags = nullptr;
    uint64_t* exact = nullptr;
    size_t places = 0;
    size_t count = 0;

    static uint32_t tag_of(uint64_t folded) { return static_cast<uint32_t>(folded >> 32) | 1u; }
    size_t home(uint32_t tag) const { return (tag >> 1) & (places - 1); }

    void release() {
        free(exact); // tags live in the same block
        tags = nullptr;
        exact = nullptr;
        places = count = 0;
    }

    // Puts a name known to be absent into a table with room.
    void place(uint32_t tag, uint64_t spelt) {
        size_t at = home(tag);
        while (tags[at] != 0)
            at = (at + 1) & (places - 1);
        tags[at] = tag;
        exact[at] = spelt;
        ++count;
    }

    // The table anew with the given number of places; false when there is no memory for it.
    bool resize(size_t wanted) {
        void* block = calloc(wanted, sizeof(uint64_t) + sizeof(uint32_t));
        if (block == nullptr) return false;
        Names bigger;
        bigger.exact = static_cast<uint64_t*>(block);
        bigger.tags = reinterpret_cast<uint32_t*>(bigger.exact + wanted);
        bigger.places = wanted;
        for (size_t i = 0; i < places; ++i)
            if (tags[i] != 0) bigger.place(tags[i], exact[i]);
        release();
        *this = bigger;
        return true;
    }

    size_t find(uint32_t tag, uint64_t spelt) const {
        for (size_t at = home(tag); tags[at] != 0; at = (at + 1) & (places - 1))
            if (tags[at] == tag && exact[at] == spelt) return at;
        return places;
    }

    // Removing shifts back the names after it that would otherwise be cut off from their place.
    void remove(uint32_t tag, uint64_t spelt) {
        if (places == 0) return;
        size_t hole = find(tag, spelt);
        if (hole == places) return;
        const size_t mask = places - 1;
        for (size_t at = (hole + 1) & mask; tags[at] != 0; at = (at + 1) & mask) {
            if (((at - home(tags[at])) & mask) < ((at - hole) & mask)) continue;
            tags[hole] = tags[at];
            exact[hole] = exact[at];
            hole = at;
        }
        tags[hole] = 0;
        --count;
    }
};

struct Remembered {
    size_t length = 0;
    char name[NAME_MAX + 1] = "";
};

struct Index {
    int watch = -1; // -1: the slot is free
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t used = 0;
    Names names;
    Remembered remembered[kRemembered];
    int next_remembered = 0;
};

void start_afresh();

struct Indexes {
    ~Indexes() {
        if (home != getpid()) return; // a copy of another process's memory
        if (notify >= 0) close(notify);
        for (Index& index : folders)
            index.names.release();
    }

    platform::ProcessLock lock{start_afresh};
    // The process that the queue and the indexes belong to; read before the lock is taken.
    std::atomic<pid_t> home{getpid()};
    int notify = -1;
    bool unavailable = false;
    uint64_t key = 0;
    Index folders[kFolders];
    size_t places = 0; // of all the indexes' tables
    dev_t untrusted[kUntrusted] = {};
    int untrusted_count = 0;
    struct Folder {
        dev_t device;
        ino_t inode;
    } oversized[kOversized] = {};
    int next_oversized = 0;
    uint64_t clock = 0;
};

// Made as the library loads, not on first use: a fork in the middle of a first use would leave
// the child waiting for ever on the run-time's guard of a local static.
Indexes g_indexes;

// forget alone leaves the watch to the queue it belongs to, which may be a parent's.
void forget(Indexes& all, Index& index) {
    index.watch = -1;
    for (Remembered& spelling : index.remembered)
        spelling.length = 0;
    all.places -= index.names.places;
    index.names.release();
}

void drop(Indexes& all, Index& index) {
    if (index.watch >= 0) inotify_rm_watch(all.notify, index.watch);
    forget(all, index);
}

void drop_all(Indexes& all) {
    for (Index& index : all.folders)
        drop(all, index);
}

// Room in index for one more name, within the index's own limit and that of all of them, which
// the indexes used longest ago make by going. False when there is none: then the index must go.
bool make_room(Indexes& all, Index& index) {
    Names& names = index.names;
    if (names.places != 0 && (names.count + 1) * 5 <= names.places * 4) return true;
    const size_t wanted = names.places == 0 ? kFewestPlaces : names.places * 2;
    if (wanted > kMostPlaces) {
        Indexes::Folder& slot = all.oversized[all.next_oversized];
        all.next_oversized = (all.next_oversized + 1) % kOversized;
        slot = {index.device, index.inode};
        return false;
    }
    while (all.places - names.places + wanted > kAllPlaces) {
        Index* oldest = nullptr;
        for (Index& other : all.folders)
            if (&other != &index && other.names.places != 0 &&
                (oldest == nullptr || other.used < oldest->used))
                oldest = &other;
        if (oldest == nullptr) return false;
        drop(all, *oldest);
    }
    const size_t had = names.places;
    if (!names.resize(wanted)) return false;
    all.places += wanted - had;
    return true;
}

// False when the name could not be added: then the index must go.
bool add(Indexes& all, Index& index, const char* name, size_t length) {
    const Hashes h = hashes_of(name, length, all.key);
    const uint32_t tag = Names::tag_of(h.folded);
    if (index.names.places != 0 && index.names.find(tag, h.exact) != index.names.places)
        return true;
    if (!make_room(all, index)) return false;
    index.names.place(tag, h.exact);
    return true;
}

void apply(Indexes& all, const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) return drop_all(all);
    for (Index& index : all.folders) {
        if (index.watch != event.wd) continue;
        if ((event.mask & IN_IGNORED) != 0) index.watch = -1; // the kernel has removed it
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
            return drop(all, index);
        const size_t length = event.len > 0 ? strlen(event.name) : 0;
        if (length == 0 || index.names.places == 0) return;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            if (!add(all, index, event.name, length)) drop(all, index);
        } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
            const Hashes h = hashes_of(event.name, length, all.key);
            index.names.remove(Names::tag_of(h.folded), h.exact);
        }
        return;
    }
}

// Applies every change reported so far; false when the reports could not be read. A read that
// leaves room for one more report has emptied the queue as it stood at that moment.
bool catch_up(Indexes& all) {
    constexpr size_t kLargest = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char reports[8192];
    for (;;) {
        const ssize_t n = read(all.notify, reports, sizeof reports);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return false;
        for (ssize_t at = 0; at < n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(reports + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            apply(all, *event);
        }
        if (static_cast<size_t>(n) + kLargest <= sizeof reports) return true;
    }
}

// In a forked child, under the lock that the fork took: the child's descriptor of the parent's
// queue is a copy of its own, so closing it leaves the parent's queue and watches be.
void start_afresh() {
    Indexes& all = g_indexes;
    if (all.notify >= 0) close(all.notify);
    all.notify = -1;
    for (Index& index : all.folders)
        forget(all, index);
    all.home = getpid();
}

uint64_t fresh_key() {
    uint64_t key = 0;
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now); // no randomness yet: still a key of this process's own
    return static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           static_cast<uint64_t>(getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&key);
}

bool ready(Indexes& all) {
    if (all.notify >= 0) return true;
    if (all.unavailable) return false;
    all.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (all.notify < 0) {
        all.unavailable = true; // no inotify, or the user's instances used up
        return false;
    }
    all.key = fresh_key();
    return true;
}

bool known_untrusted(const Indexes& all, const struct stat& st) {
    for (int i = 0; i < all.untrusted_count; ++i)
        if (all.untrusted[i] == st.st_dev) return true;
    for (const Indexes::Folder& folder : all.oversized)
        if (folder.device == st.st_dev && folder.inode == st.st_ino && folder.inode != 0)
            return true;
    return false;
}

// Asked only of a device not yet known to be untrusted (with_index).
// The file system's facts decide, as they decide for liveness and for the host tool's check.
bool trusted(Indexes& all, int folder, dev_t device) {
    FileSystemFacts facts;
    if (facts_of(folder, &facts) != 0 && facts.index_trusted) return true;
    if (all.untrusted_count < kUntrusted) all.untrusted[all.untrusted_count++] = device;
    return false;
}

bool scan(Indexes& all, Index& index, int folder) {
    alignas(dirent64) char entries[32768];
    ssize_t n;
    while ((n = getdents64(folder, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (!add(all, index, name, strlen(name))) return false;
        }
    }
    return n == 0;
}

// The watch comes first, so that no change after the scan goes unreported; the changes reported
// while the scan ran are applied after it, which leaves each name as its last change left it.
Index* build(Indexes& all, const char* folder, const struct stat& st) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !trusted(all, fd, st.st_dev)) {
        close(fd);
        return nullptr;
    }
    Index* slot = &all.folders[0]; // a free one, else the one used longest ago
    for (Index& index : all.folders) {
        if (index.watch < 0) {
            slot = &index;
            break;
        }
        if (index.used < slot->used) slot = &index;
    }
    drop(all, *slot);
    const int watch = inotify_add_watch(all.notify, folder, kChanges);
    if (watch < 0) {
        close(fd);
        return nullptr;
    }
    slot->watch = watch;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->used = ++all.clock; // not the first to make room for another
    const bool scanned = make_room(all, *slot) && scan(all, *slot, fd);
    close(fd);
    if (!scanned) {
        drop(all, *slot);
        return nullptr;
    }
    if (!catch_up(all)) {
        drop_all(all);
        return nullptr;
    }
    return slot->watch == watch ? slot : nullptr; // else dropped meanwhile
}

// Runs answer on the current index of folder, under the lock; fallback when there is none.
template <class Answer, class Result>
Result with_index(const char* folder, Answer answer, Result fallback) {
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return fallback;
    Indexes& all = g_indexes;
    // Another process in this memory, or with a copy of it that no fork handler put right: what
    // it changed here, or read from the queue, would be the parent's loss.
    if (all.home != getpid()) return fallback;
    const std::lock_guard<platform::ProcessLock> guard(all.lock);
    if (known_untrusted(all, st) || !ready(all)) return fallback;
    if (!catch_up(all)) {
        drop_all(all);
        return fallback;
    }
    Index* index = nullptr;
    for (Index& candidate : all.folders)
        if (candidate.watch >= 0 && candidate.device == st.st_dev && candidate.inode == st.st_ino)
            index = &candidate;
    if (index == nullptr && (index = build(all, folder, st)) == nullptr) return fallback;
    index->used = ++all.clock;
    return answer(all, *index);
}

// The names of index that equal name ignoring case, other than name itself: how many, and the
// exact hash of the last one met.
struct Others {
    int count = 0;
    uint64_t exact = 0;
};

Others others_of(const Indexes& all, const Index& index, const char* name, size_t length) {
    const Names& names = index.names;
    const Hashes h = hashes_of(name, length, all.key);
    const uint32_t tag = Names::tag_of(h.folded);
    Others others;
    for (size_t at = names.home(tag); names.tags[at] != 0; at = (at + 1) & (names.places - 1))
        if (names.tags[at] == tag && names.exact[at] != h.exact) {
            ++others.count;
            others.exact = names.exact[at];
        }
    return others;
}

} // namespace

Spelling other_spelling(const char* folder, const char* name, size_t length, char* spelt) {
    if (length == 0 || length > NAME_MAX) return Spelling::kAsk;
    return with_index(
        folder,
        [&](const Indexes& all, const Index& index) {
            const Others others = others_of(all, index, name, length);
            if (others.count == 0) return Spelling::kNoOther;
            if (others.count > 1) return Spelling::kAsk;
            // One name only, of a tag that an unrelated name may share: a remembered spelling
            // that equals name ignoring case, and is that one name, answers for it.
            for (const Remembered& known : index.remembered)
                if (known.length == length && same_ignoring_case(known.name, name, length) &&
                    hashes_of(known.name, length, all.key).exact == others.exact) {
                    memcpy(spelt, known.name, length);
                    return Spelling::kKnown;
                }
            return Spelling::kAsk;
        },
        Spelling::kAsk);
}

void remember_spelling(const char* folder, const char* spelt, size_t length) {
    if (length == 0 || length > NAME_MAX) return;
    with_index(
        folder,
        [&](const Indexes& all, Index& index) {
            // Only while it is still there: the folder may have changed since it was asked.
            const Hashes h = hashes_of(spelt, length, all.key);
            if (index.names.find(Names::tag_of(h.folded), h.exact) == index.names.places)
                return false;
            Remembered& slot = index.remembered[index.next_remembered];
            index.next_remembered = (index.next_remembered + 1) % kRemembered;
            slot.length = length;
            memcpy(slot.name, spelt, length);
            slot.name[length] = '\0';
            return true;
        },
        false);
}

} // namespace tandrel::platform::posix
