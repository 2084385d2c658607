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
// the one used longest ago making room; beside them 66 KiB of remembered spellings, and while
// an index is built, 12 bytes per name of the scan's own list (at most 12 MiB). A folder too
// large for an index (838,861 names or more) is asked every time.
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
uint64_t hash_start(size_t length, uint64_t key) {
    return key ^ (length * 0x9E3779B97F4A7C15ull);
}

uint64_t hash_step(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9FB21C651E98DF25ull;
    return h ^ (h >> 29);
}

uint64_t hash_end(uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

// The eight bytes at at (fewer at the end, the rest 0).
uint64_t word_at(const unsigned char* bytes, size_t length, size_t at) {
    uint64_t word = 0;
    memcpy(&word, bytes + at, length - at < 8 ? length - at : 8);
    return word;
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
// bytes of its value. A name of ASCII alone is that already once it is in lower case, so both
// hashes are taken in one pass, and only a name beyond ASCII is folded character by character.
Hashes hashes_of(const char* name, size_t length, uint64_t key) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
    uint64_t exact = hash_start(length, key ^ 1), folded = hash_start(length, key), high = 0;
    for (size_t at = 0; at < length; at += 8) {
        const uint64_t word = word_at(bytes, length, at);
        high |= word;
        exact = hash_step(exact, word);
        folded = hash_step(folded, ascii_lower(word & 0x7F7F7F7F7F7F7F7Full));
    }
    if ((high & 0x8080808080808080ull) == 0) return {hash_end(folded), hash_end(exact)};
    unsigned char text[4 * (NAME_MAX + 1)];
    size_t text_length = 0;
    for (size_t i = 0; i < length && text_length + 4 <= sizeof text;) {
        const uint32_t c = folded_char(name, length, &i);
        if (c < 0x80) {
            text[text_length++] = static_cast<unsigned char>(c);
            continue;
        }
        text[text_length++] = 0xFF;
        text[text_length++] = static_cast<unsigned char>(c >> 16);
        text[text_length++] = static_cast<unsigned char>(c >> 8);
        text[text_length++] = static_cast<unsigned char>(c);
    }
    folded = hash_start(text_length, key);
    for (size_t at = 0; at < text_length; at += 8)
        folded = hash_step(folded, word_at(text, text_length, at));
    return {hash_end(folded), hash_end(exact)};
}

// One name: 32 bits of its folded hash (never 0, which marks an empty place) and its exact hash,
// in 12 bytes, so that a lookup meets both in one cache line.
struct Slot {
    uint32_t tag;
    uint32_t low, high;

    static Slot of(const Hashes& h) {
        return {static_cast<uint32_t>(h.folded >> 32) | 1u, static_cast<uint32_t>(h.exact),
                static_cast<uint32_t>(h.exact >> 32)};
    }
    bool operator==(const Slot& other) const {
        return tag == other.tag && low == other.low && high == other.high;
    }
};

// Room for count names, at most 4/5 full.
size_t places_for(size_t count) {
    size_t places = kFewestPlaces;
    while (count * 5 > places * 4)
        places *= 2;
    return places;
}

// A set of names: open addressing, looked up from a name's place onwards until an empty place.
struct Names {
    Slot* slots = nullptr;
    size_t places = 0;
    size_t count = 0;

    size_t home(uint32_t tag) const { return (tag >> 1) & (places - 1); }
    size_t after(size_t at) const { return (at + 1) & (places - 1); }

    void release() {
        free(slots);
        slots = nullptr;
        places = count = 0;
    }

    // Adds the name unless it is there already; the table has room for one more.
    void insert(const Slot& name) {
        size_t at = home(name.tag);
        for (; slots[at].tag != 0; at = after(at))
            if (slots[at] == name) return;
        slots[at] = name;
        ++count;
    }

    // The table anew with the given number of places; false when there is no memory for it.
    bool resize(size_t wanted) {
        Names bigger;
        bigger.slots = static_cast<Slot*>(calloc(wanted, sizeof(Slot)));
        if (bigger.slots == nullptr) return false;
        bigger.places = wanted;
        for (size_t i = 0; i < places; ++i)
            if (slots[i].tag != 0) bigger.insert(slots[i]);
        release();
        *this = bigger;
        return true;
    }

    size_t find(const Slot& name) const {
        for (size_t at = home(name.tag); slots[at].tag != 0; at = after(at))
            if (slots[at] == name) return at;
        return places;
    }

    // Removing shifts back the names after it that would otherwise be cut off from their place.
    void remove(const Slot& name) {
        if (places == 0) return;
        size_t hole = find(name);
        if (hole == places) return;
        const size_t mask = places - 1;
        for (size_t at = after(hole); slots[at].tag != 0; at = after(at)) {
            if (((at - home(slots[at].tag)) & mask) < ((at - hole) & mask)) continue;
            slots[hole] = slots[at];
            hole = at;
        }
        slots[hole].tag = 0;
        --count;
    }
};

// The names that a scan meets, in the order it meets them, put into the table once they are all
// known: one table of the right size, made once.
struct Gathered {
    ~Gathered() { free(slots); }
    bool push(const Slot& name) {
        if (count == room) {
            const size_t more = room == 0 ? 1024 : room * 2;
            void* grown = realloc(slots, more * sizeof(Slot));
            if (grown == nullptr) return false;
            slots = static_cast<Slot*>(grown);
            room = more;
        }
        slots[count++] = name;
        return true;
    }
    Slot* slots = nullptr;
    size_t count = 0, room = 0;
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

void mark_oversized(Indexes& all, const Index& index) {
    Indexes::Folder& slot = all.oversized[all.next_oversized];
    all.next_oversized = (all.next_oversized + 1) % kOversized;
    slot = {index.device, index.inode};
}

// A table of wanted places for index, within the index's own limit and that of all of them,
// which the indexes used longest ago make room for by going. False when there is none: then the
// index must go.
bool reserve(Indexes& all, Index& index, size_t wanted) {
    Names& names = index.names;
    if (wanted > kMostPlaces) {
        mark_oversized(all, index);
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
    all.places = all.places - had + wanted;
    return true;
}

// False when the name could not be added: then the index must go.
bool add(Indexes& all, Index& index, const char* name, size_t length) {
    Names& names = index.names;
    if ((names.count + 1) * 5 > names.places * 4 &&
        !reserve(all, index, names.places == 0 ? kFewestPlaces : names.places * 2))
        return false;
    names.insert(Slot::of(hashes_of(name, length, all.key)));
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
            index.names.remove(Slot::of(hashes_of(event.name, length, all.key)));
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

// Whether a device already holds an index: the same file system still, since had it been
// unmounted, the reports read just before would have dropped that index.
bool indexed_device(const Indexes& all, dev_t device) {
    for (const Index& index : all.folders)
        if (index.watch >= 0 && index.device == device) return true;
    return false;
}

// Asked only of a device not yet judged (with_index), and outside the lock: the facts of a share
// take the network's time, and a share that stalls must not keep the Locks of other folders
// waiting. The file system's facts decide, as they decide for liveness and for the host tool's
// check.
bool trusted(const char* folder) {
    const int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    FileSystemFacts facts;
    const bool told = facts_of(fd, &facts) != 0;
    close(fd);
    return told && facts.index_trusted;
}

void remember_untrusted(Indexes& all, dev_t device) {
    for (int i = 0; i < all.untrusted_count; ++i)
        if (all.untrusted[i] == device) return;
    if (all.untrusted_count < kUntrusted) all.untrusted[all.untrusted_count++] = device;
}

// The name that a lookup asks for, whose other spellings the scan that builds the index keeps,
// so that a first lookup under another case needs no scan of its own.
struct Wanted {
    const char* name;
    size_t length;
};

void remember(Index& index, const char* spelt, size_t length) {
    Remembered& slot = index.remembered[index.next_remembered];
    index.next_remembered = (index.next_remembered + 1) % kRemembered;
    slot.length = length;
    memcpy(slot.name, spelt, length);
    slot.name[length] = '\0';
}

bool scan(Indexes& all, Index& index, int folder, const Wanted& wanted, Gathered& names) {
    const Slot asked = Slot::of(hashes_of(wanted.name, wanted.length, all.key));
    alignas(dirent64) char entries[32768];
    ssize_t n;
    while ((n = getdents64(folder, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const size_t length = strlen(name);
            const Slot slot = Slot::of(hashes_of(name, length, all.key));
            if (!names.push(slot)) return false;
            if (slot.tag == asked.tag && length == wanted.length &&
                memcmp(name, wanted.name, length) != 0 &&
                same_ignoring_case(name, wanted.name, length))
                remember(index, name, length);
        }
        if (names.count * 5 > kMostPlaces * 4) {
            mark_oversized(all, index);
            return false;
        }
    }
    return n == 0;
}

// The watch comes first, so that no change after the scan goes unreported; the changes reported
// while the scan ran are applied after it, which leaves each name as its last change left it.
Index* build(Indexes& all, const char* folder, const struct stat& st, const Wanted& wanted) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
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
    Gathered names;
    bool scanned = scan(all, *slot, fd, wanted, names);
    close(fd);
    if (scanned && (scanned = reserve(all, *slot, places_for(names.count))))
        for (size_t i = 0; i < names.count; ++i)
            slot->names.insert(names.slots[i]);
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

// Runs answer on the current index of the folder that st describes (folder is its path, which
// only the building of an index opens, and checks to be that folder still), under the lock;
// fallback when there is none.
template <class Answer, class Result>
Result with_index(const char* folder, const struct stat& st, const Wanted& wanted, Answer answer,
                  Result fallback, pid_t caller = 0) {
    if (!S_ISDIR(st.st_mode)) return fallback;
    Indexes& all = g_indexes;
    // Another process in this memory, or with a copy of it that no fork handler put right: what
    // it changed here, or read from the queue, would be the parent's loss.
    if (all.home != (caller != 0 ? caller : getpid())) return fallback;
    std::unique_lock<platform::ProcessLock> guard(all.lock);
    for (bool judged = false;;) {
        if (known_untrusted(all, st) || !ready(all)) return fallback;
        if (!catch_up(all)) {
            drop_all(all);
            return fallback;
        }
        Index* index = nullptr;
        for (Index& candidate : all.folders)
            if (candidate.watch >= 0 && candidate.device == st.st_dev &&
                candidate.inode == st.st_ino)
                index = &candidate;
        if (index == nullptr && !judged && !indexed_device(all, st.st_dev)) {
            guard.unlock();
            const bool trust = trusted(folder);
            guard.lock();
            if (!trust) {
                remember_untrusted(all, st.st_dev);
                return fallback;
            }
            judged = true;
            continue; // another thread may have built it meanwhile, and changes came
        }
        if (index == nullptr && (index = build(all, folder, st, wanted)) == nullptr)
            return fallback;
        index->used = ++all.clock;
        return answer(all, *index);
    }
}

// The names of index that equal name ignoring case, other than name itself: how many, and the
// exact hash of the last one met.
struct Others {
    int count = 0;
    uint64_t exact = 0;
};

Others others_of(const Indexes& all, const Index& index, const char* name, size_t length) {
    const Names& names = index.names;
    const Slot asked = Slot::of(hashes_of(name, length, all.key));
    Others others;
    for (size_t at = names.home(asked.tag); names.slots[at].tag != 0; at = names.after(at)) {
        const Slot& met = names.slots[at];
        if (met.tag == asked.tag && !(met == asked)) {
            ++others.count;
            others.exact = met.low | static_cast<uint64_t>(met.high) << 32;
        }
    }
    return others;
}

} // namespace

Spelling other_spelling_in(const char* folder, const struct stat& identity, const char* name,
                           size_t length, char* spelt, pid_t caller) {
    if (length == 0 || length > NAME_MAX) return Spelling::kAsk;
    return with_index(
        folder, identity, {name, length},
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
        Spelling::kAsk, caller);
}

void remember_spelling_in(const char* folder, const struct stat& identity, const char* spelt,
                          size_t length) {
    if (length == 0 || length > NAME_MAX) return;
    with_index(
        folder, identity, {spelt, length},
        [&](const Indexes& all, Index& index) {
            // Only while it is still there: the folder may have changed since it was asked.
            if (index.names.find(Slot::of(hashes_of(spelt, length, all.key))) == index.names.places)
                return false;
            remember(index, spelt, length);
            return true;
        },
        false);
}

Spelling other_spelling(const char* folder, const char* name, size_t length, char* spelt,
                        pid_t caller) {
    struct stat st;
    if (length == 0 || length > NAME_MAX || stat(folder, &st) != 0) return Spelling::kAsk;
    return other_spelling_in(folder, st, name, length, spelt, caller);
}

void remember_spelling(const char* folder, const char* spelt, size_t length) {
    struct stat st;
    if (length == 0 || length > NAME_MAX || stat(folder, &st) != 0) return;
    remember_spelling_in(folder, st, spelt, length);
}

} // namespace tandrel::platform::posix
