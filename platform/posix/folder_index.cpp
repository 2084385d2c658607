// The folder index: see folder_index.h.
//
// Each index counts the names of its folder by the hash of the name in lower case, and keeps
// beside the count the exclusive or of the hashes of the names as they are spelt, so that a
// single name of a spelling is told from one of another spelling without keeping the names.
// A folder of 50,000 names costs about 3 MB; at most kFolders folders are indexed at a time.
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
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/posix/case_resolution.h"
#include "platform/posix/file_systems.h"
#include "platform/process_lock.h"

namespace tandrel::platform::posix {
namespace {

constexpr int kFolders = 8;
constexpr int kRemembered = 8; // spellings per folder
constexpr int kUntrusted = 16;
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;

// Folded, the hash is taken over characters, each folded as same_ignoring_case folds it, so that
// names equal ignoring case hash alike.
uint64_t hash(const char* name, size_t length, bool folded) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (size_t i = 0; i < length;) {
        h ^= folded ? folded_char(name, length, &i) : static_cast<unsigned char>(name[i++]);
        h *= 1099511628211ull;
    }
    return h;
}

struct Spellings {
    uint32_t count = 0;
    uint64_t exact = 0; // the exclusive or of the hashes of the names as spelt
};

struct Remembered {
    uint64_t folded = 0;
    size_t length = 0;
    char name[NAME_MAX + 1] = "";
};

struct Index {
    int watch = -1; // -1: the slot is free
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t used = 0;
    // Set by every change reported. One reported while the folder was being scanned spoils the
    // scan, which may have missed it, or seen it and been told of it again.
    bool spoiled = false;
    std::unordered_map<uint64_t, Spellings> names;
    Remembered remembered[kRemembered];
    int next_remembered = 0;

    void add(const char* name, size_t length) {
        Spellings& spellings = names[hash(name, length, true)];
        ++spellings.count;
        spellings.exact ^= hash(name, length, false);
    }
    // False when the name was not counted: then the index is wrong and must go.
    bool remove(const char* name, size_t length) {
        const auto found = names.find(hash(name, length, true));
        if (found == names.end() || found->second.count == 0) return false;
        found->second.exact ^= hash(name, length, false);
        if (--found->second.count == 0) names.erase(found);
        return true;
    }
};

void start_afresh();

struct Indexes {
    ~Indexes() {
        if (notify >= 0 && home == getpid()) close(notify);
    }

    platform::ProcessLock lock{start_afresh};
    // The process that the queue and the indexes belong to; read before the lock is taken.
    std::atomic<pid_t> home{getpid()};
    int notify = -1;
    bool unavailable = false;
    Index folders[kFolders];
    dev_t untrusted[kUntrusted] = {};
    int untrusted_count = 0;
    uint64_t clock = 0;
};

// Made as the library loads, not on first use: a fork in the middle of a first use would leave
// the child waiting for ever on the run-time's guard of a local static.
Indexes g_indexes;

// forget alone leaves the watch to the queue it belongs to, which may be a parent's.
void forget(Index& index) {
    index.watch = -1;
    for (Remembered& spelling : index.remembered)
        spelling.length = 0;
    std::unordered_map<uint64_t, Spellings>().swap(index.names); // its memory too
}

void drop(Indexes& all, Index& index) {
    if (index.watch >= 0) inotify_rm_watch(all.notify, index.watch);
    forget(index);
}

void drop_all(Indexes& all) {
    for (Index& index : all.folders)
        drop(all, index);
}

void apply(Indexes& all, const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) return drop_all(all);
    for (Index& index : all.folders) {
        if (index.watch != event.wd) continue;
        if ((event.mask & IN_IGNORED) != 0) index.watch = -1; // the kernel has removed it
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
            return drop(all, index);
        const size_t length = event.len > 0 ? strlen(event.name) : 0;
        if (length == 0) return;
        index.spoiled = true;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) index.add(event.name, length);
        if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && !index.remove(event.name, length))
            drop(all, index);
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
        forget(index);
    all.home = getpid();
}

bool ready(Indexes& all) {
    if (all.notify >= 0) return true;
    if (all.unavailable) return false;
    all.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (all.notify < 0) {
        all.unavailable = true; // no inotify, or the user's instances used up
        return false;
    }
    return true;
}

bool known_untrusted(const Indexes& all, dev_t device) {
    for (int i = 0; i < all.untrusted_count; ++i)
        if (all.untrusted[i] == device) return true;
    return false;
}

// Asked only of a device not yet known to be untrusted (with_index), and outside the lock: the
// facts of a share take the network's time, and a share that stalls must not keep the Locks of
// other folders waiting. The file system's facts decide, as they decide for liveness and for the
// host tool's check.
bool trusted(const char* folder) {
    const int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    FileSystemFacts facts;
    const bool told = facts_of(fd, &facts) != 0;
    close(fd);
    return told && facts.index_trusted;
}

void remember_untrusted(Indexes& all, dev_t device) {
    if (!known_untrusted(all, device) && all.untrusted_count < kUntrusted)
        all.untrusted[all.untrusted_count++] = device;
}

bool scan(Index& index, const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) char entries[32768];
    ssize_t n;
    while ((n = getdents64(fd, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) index.add(name, strlen(name));
        }
    }
    close(fd);
    return n == 0;
}

// The watch comes first, so that no change after the scan goes unreported; one reported while
// the scan ran spoils it, and the folder is asked instead until a later build succeeds.
Index* build(Indexes& all, const char* folder, const struct stat& st) {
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
    if (watch < 0) return nullptr;
    slot->watch = watch;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->spoiled = false;
    const bool scanned = scan(*slot, folder);
    if (!catch_up(all)) {
        drop_all(all);
        return nullptr;
    }
    if (slot->watch != watch) return nullptr; // dropped meanwhile
    if (!scanned || slot->spoiled) {
        drop(all, *slot);
        return nullptr;
    }
    return slot;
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
    std::unique_lock<platform::ProcessLock> guard(all.lock);
    try {
        for (bool judged = false;;) {
            if (known_untrusted(all, st.st_dev) || !ready(all)) return fallback;
            if (!catch_up(all)) {
                drop_all(all);
                return fallback;
            }
            Index* index = nullptr;
            for (Index& candidate : all.folders)
                if (candidate.watch >= 0 && candidate.device == st.st_dev &&
                    candidate.inode == st.st_ino)
                    index = &candidate;
            if (index == nullptr && !judged) {
                guard.unlock();
                const bool trust = trusted(folder);
                guard.lock();
                if (!trust) {
                    remember_untrusted(all, st.st_dev);
                    return fallback;
                }
                judged = true;
                continue; // another thread may have built it meanwhile, and events came
            }
            if (index == nullptr && (index = build(all, folder, st)) == nullptr) return fallback;
            index->used = ++all.clock;
            return answer(*index);
        }
    } catch (...) { // no memory: a change may be half applied, so every index goes
        if (!guard.owns_lock()) guard.lock();
        drop_all(all);
        return fallback;
    }
}

// The names of index that equal name ignoring case; none when there are none.
Spellings spellings_of(const Index& index, const char* name, size_t length) {
    const auto found = index.names.find(hash(name, length, true));
    return found == index.names.end() ? Spellings{} : found->second;
}

} // namespace

Spelling other_spelling(const char* folder, const char* name, size_t length, char* spelt) {
    return with_index(
        folder,
        [&](const Index& index) {
            const Spellings spellings = spellings_of(index, name, length);
            if (spellings.count == 0 ||
                (spellings.count == 1 && spellings.exact == hash(name, length, false)))
                return Spelling::kNoOther;
            if (spellings.count > 1) return Spelling::kAsk;
            const uint64_t folded = hash(name, length, true);
            for (const Remembered& known : index.remembered)
                if (known.length == length && known.folded == folded &&
                    hash(known.name, length, false) == spellings.exact &&
                    same_ignoring_case(known.name, name, length)) {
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
        [&](Index& index) {
            // Only while it is still the one: the folder may have changed since it was asked.
            const Spellings spellings = spellings_of(index, spelt, length);
            if (spellings.count != 1 || spellings.exact != hash(spelt, length, false)) return false;
            Remembered& slot = index.remembered[index.next_remembered];
            index.next_remembered = (index.next_remembered + 1) % kRemembered;
            slot.folded = hash(spelt, length, true);
            slot.length = length;
            memcpy(slot.name, spelt, length);
            slot.name[length] = '\0';
            return true;
        },
        false);
}

} // namespace tandrel::platform::posix
