// Named mutexes on POSIX: a robust, process-shared, recursive pthread mutex in a small file of the
// user's own, which is the nearest thing to a Windows session. A mutex whose owner died is handed
// to the next waiter as abandoned, as on Windows.
//
// Where the files live: a folder that only the user can put names in, chosen by one rule that
// reads nothing of the environment, so that every process of the user meets every other, whether
// it has XDG_RUNTIME_DIR or not (a cron job or su has none, and that folder goes away at the
// user's last logout while processes that outlive the session still hold objects in it):
//   1. <home>/.cache/tandrel/mutexes-<boot id>, when it exists: the user fell back to it earlier
//      in this boot, and stays there, even once the name that made it fall back is free again;
//   2. else /dev/shm/tandrel-<uid>, made by the user: a real folder, the user's own, mode 0700;
//   3. else (another user took that name first; /dev/shm is missing or full) the folder of 1,
//      made now. The boot id keeps two computers that share the home folder apart, and a
//      mutex's state from one boot from the next.
// A mutex file is made whole under no name and linked into place, so whatever has a name is
// ready; one that is not (cut short, made by hand or by an older maker that died half-way) is
// made again, under the folder's lock, so that two openers never replace each other's.
//
// A process maps each mutex file once, at its first open, and keeps the mapping in one table
// until the library unloads, however many objects open and close it meanwhile: an object's life
// then costs no system call for its mutexes. The folder is chosen at that first open and stays
// the process's for that name, as an object's mapping always stayed its own for its whole life.
// The lock file's own serialisation is striped (path_mutex): a file of kStripes mutexes beside
// the named lock mutex, one picked by the lock path's identity.
#include "platform/backend.h"
#include "platform/posix/failure.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/posix/case_resolution.h" // folded_char
#include "platform/posix/descriptor.h"
#include "platform/posix/libc_calls.h"
#include "platform/process_lock.h"

namespace tandrel::platform::backend {
namespace {

using posix::open_retrying;

// Set only in an object that is whole: a file of any other content is not used.
constexpr uint32_t kReady = 0x584d5254; // "TRMX"

struct SharedMutex {
    uint32_t state;
    pthread_mutex_t mutex;
};

// How the mutexes lie in one file: count of them, stride bytes apart. A named mutex is one, as
// every older maker made it; the stripes each take a cache line, so that two cores that take two
// of them at once do not pass one line back and forth.
struct Layout {
    size_t count;
    size_t stride;
    size_t size() const { return count * stride; }
};
constexpr Layout kNamedLayout{1, sizeof(SharedMutex)};
constexpr uint32_t kStripes = 1024;
constexpr Layout kStripesLayout{kStripes, 64};
static_assert(sizeof(SharedMutex) <= 64, "a stripe fits its cache line");

SharedMutex* at(unsigned char* base, const Layout& layout, size_t i) {
    return reinterpret_cast<SharedMutex*>(base + i * layout.stride);
}

struct MutexHandle;

// One mutex file as this process has it mapped, shared by every handle of it: duplicates share
// it as Windows' duplicates share the object. Each handle is its own, and is closed once.
struct Mapping {
    Mapping* next;
    uid_t user;
    char name[NAME_MAX + 1];
    unsigned char* base;
    Layout layout;
    // Open handles; for stripes, the named handles that picked a stripe of them. A mapping that
    // none uses stays, for the next object, until the library unloads.
    uint32_t references;
    MutexHandle* stripes; // a stripes file's own handles, one a stripe, lent by path_mutex
    // A named mutex's stripes, once a handle of it was lent one, for the next handle: every
    // object opens the named mutex anew, and finding its stripes again would cost a look at
    // the user and a search of the table for each Lock.
    Mapping* beside;
};

struct MutexHandle {
    SharedMutex* shared;
    Mapping* mapping;
    Mapping* stripes; // the stripes that path_mutex lent this handle, which it references
};

// Every mapping of the process. The lock is a ProcessLock, which a fork never leaves taken in the
// child; the child shares the mappings themselves (MAP_SHARED), and so the very mutexes, whose
// state the kernel keeps per owner thread: one that a thread of the parent holds stays the
// parent's to release, and the child waits for it as any other process would. No system call
// is made under the lock. The list's head is initialised before anything runs, so that an
// object that a host makes while the library's objects are still being made finds it whole.
Mapping* g_first = nullptr;
platform::ProcessLock g_mappings_lock;

// The library unloads: every mapping that no handle uses goes. One that a handle still uses (an
// object that the host never destroyed) is left as it is, since a thread of the host may still
// be inside it.
struct Unmapper {
    ~Unmapper() {
        for (Mapping** link = &g_first; *link != nullptr;) {
            Mapping* const mapping = *link;
            if (mapping->references != 0) {
                link = &mapping->next;
                continue;
            }
            *link = mapping->next;
            munmap(mapping->base, mapping->layout.size());
            delete[] mapping->stripes;
            delete mapping;
        }
        for (Mapping* kept = g_first; kept != nullptr; kept = kept->next)
            kept->beside = nullptr; // its stripes may have gone
    }
};
Unmapper g_unmapper; // after the lock, so that it goes first

Mapping* find_mapping(uid_t user, const char* name) {
    for (Mapping* m = g_first; m != nullptr; m = m->next)
        if (m->user == user && strcmp(m->name, name) == 0) return m;
    return nullptr;
}

unsigned g_serial = 0; // of the temporary names below

constexpr size_t kFolderCapacity = PATH_MAX;

// The mutex's file name within the folder.
void make_object_name(const char* name, char* out, size_t capacity) {
    size_t i = 0;
    for (; *name != '\0' && i + 1 < capacity; ++name, ++i) {
        const char c = *name;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        out[i] = plain ? c : '_';
    }
    out[i] = '\0';
    if (out[0] == '.') out[0] = '_'; // never ".", "..", nor a hidden name
}

void shm_folder(char* out, size_t capacity) {
    snprintf(out, capacity, "/dev/shm/tandrel-%u", static_cast<unsigned>(geteuid()));
}

// <home>/.cache/tandrel/mutexes-<boot id>, from the user database rather than $HOME; false when
// the home folder or the boot id cannot be had.
bool find_home_folder(char* out, size_t capacity) {
    char boot[64] = "";
    const int id = open_retrying("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC, 0);
    if (id < 0) return false;
    const ssize_t got = read(id, boot, sizeof boot - 1);
    close(id);
    if (got <= 0) return false;
    boot[got] = '\0';
    boot[strcspn(boot, "\n")] = '\0';
    for (const char* c = boot; *c != '\0'; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || *c == '-')) return false;
    char scratch[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    {
        const std::lock_guard<ProcessLock> inside(posix::g_libc_calls);
        if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0) found = nullptr;
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return false;
    const int length = snprintf(out, capacity, "%s/.cache/tandrel/mutexes-%s",
                                strcmp(found->pw_dir, "/") == 0 ? "" : found->pw_dir, boot);
    return length > 0 && static_cast<size_t>(length) < capacity;
}

// The home folder of 1 for the first effective user that asked, found once per process: every
// open of a mutex needs it, and the user database is a file read each time. Threads that race
// each find it; the first one keeps it, without a lock, which a fork could catch taken. A child
// of fork keeps it too: its user and boot are the parent's.
enum : uint32_t { kNotFound = 0, kFinding = 1, kFound = 2 };
std::atomic<uint32_t> g_home_state{kNotFound};
uid_t g_home_user;
char g_home[kFolderCapacity];

bool home_folder(char* out, size_t capacity) {
    if (g_home_state.load(std::memory_order_acquire) == kFound && g_home_user == geteuid())
        return snprintf(out, capacity, "%s", g_home) < static_cast<int>(capacity);
    if (!find_home_folder(out, capacity)) return false;
    uint32_t expected = kNotFound;
    if (strlen(out) < sizeof g_home &&
        g_home_state.compare_exchange_strong(expected, kFinding, std::memory_order_acquire)) {
        g_home_user = geteuid();
        snprintf(g_home, sizeof g_home, "%s", out);
        g_home_state.store(kFound, std::memory_order_release);
    }
    return true;
}

// Opens path as a folder of the user's own that nobody else may enter: a real folder (a link is
// not followed), owned by the user; mode 0700, which the user's own folder is given when it has
// another. -1 for anything else.
int open_own_folder(const char* path) {
    const int fd = open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
    if (ok) return fd;
    close(fd);
    errno = EACCES;
    return -1;
}

// Makes each missing folder of path from the home folder on (the part before "/.cache"), the
// last one for the user alone, and opens it. The folders on the way must be the user's own and
// writable by nobody else (a group of the user alone aside, as user_folders judges), or another
// user could swap them.
int make_home_folder(char* path) {
    char* const below = strstr(path, "/.cache/tandrel/");
    if (below == nullptr) return -1;
    for (char* at = below;; at = strchr(at + 1, '/')) {
        if (at == path) continue; // the home folder is the root
        if (at != nullptr) *at = '\0';
        const bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
        struct stat st;
        const bool own = made && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
                         st.st_uid == geteuid() && (st.st_mode & S_IWOTH) == 0 &&
                         ((st.st_mode & S_IWGRP) == 0 || st.st_gid == getegid());
        if (at == nullptr) break;
        *at = '/';
        if (!own) return -1;
    }
    return open_own_folder(path);
}

// The folder of the user's mutexes, by the rule at the head of this file, opened; its path in
// folder. -1 when none can be had.
int open_folder(char* folder, size_t capacity) {
    char home[kFolderCapacity];
    const bool have_home = home_folder(home, sizeof home);
    if (have_home) {
        struct stat st;
        if (lstat(home, &st) == 0) {
            snprintf(folder, capacity, "%s", home);
            return open_own_folder(home);
        }
    }
    shm_folder(folder, capacity);
    int fd = open_own_folder(folder);
    if (fd < 0 && errno == ENOENT && (mkdir(folder, 0700) == 0 || errno == EEXIST))
        fd = open_own_folder(folder);
    if (fd >= 0) return fd;
    if (!have_home) return -1;
    snprintf(folder, capacity, "%s", home);
    return make_home_folder(home);
}

bool initialise(SharedMutex* shared) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&shared->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (ok) __atomic_store_n(&shared->state, kReady, __ATOMIC_RELEASE);
    return ok;
}

unsigned char* map_shared(int fd, const Layout& layout) {
    void* map = mmap(nullptr, layout.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

bool initialise_all(unsigned char* base, const Layout& layout) {
    for (size_t i = 0; i < layout.count; ++i)
        if (!initialise(at(base, layout, i))) return false;
    return true;
}

bool all_ready(unsigned char* base, const Layout& layout) {
    for (size_t i = 0; i < layout.count; ++i)
        if (__atomic_load_n(&at(base, layout, i)->state, __ATOMIC_ACQUIRE) != kReady) return false;
    return true;
}

// Links the unnamed file fd under name in the folder: by the descriptor where the kernel lets
// its opener, else through its name in /proc.
bool link_unnamed(int fd, int folder, const char* name) {
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// A new, ready mutex file linked under name; its mapping, or null with errno (EEXIST: another
// opener linked one first). A file system without unnamed files (NFS) gets a temporary name of
// this process's instead, which a process killed at that moment leaves behind, unused.
unsigned char* make_object(int folder, const char* name, const Layout& layout) {
    bool unnamed = true;
    char temporary[64];
    int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        snprintf(temporary, sizeof temporary, ".new.%u.%u", static_cast<unsigned>(getpid()),
                 __atomic_fetch_add(&g_serial, 1u, __ATOMIC_RELAXED));
        fd = openat(folder, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        unnamed = false;
    }
    if (fd < 0) return nullptr;
    unsigned char* shared =
        ftruncate(fd, static_cast<off_t>(layout.size())) == 0 ? map_shared(fd, layout) : nullptr;
    bool linked = shared != nullptr && initialise_all(shared, layout) &&
                  (unnamed ? link_unnamed(fd, folder, name)
                           : linkat(folder, temporary, folder, name, 0) == 0);
    const int error = errno;
    if (!unnamed) unlinkat(folder, temporary, 0);
    close(fd);
    if (!linked && shared != nullptr) {
        munmap(shared, layout.size());
        shared = nullptr;
    }
    errno = error;
    return shared;
}

// Takes the object of that name away when it is still the file that was judged unusable (same
// device and inode), under the folder's lock: another opener may have put a new one there.
void remove_unusable(int folder, const char* name, const struct stat& judged) {
    if (flock(folder, LOCK_EX) != 0) return;
    struct stat now;
    if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == judged.st_dev &&
        now.st_ino == judged.st_ino)
        unlinkat(folder, name, 0);
    flock(folder, LOCK_UN);
}

// The ready mutex file of that name in the folder, made or made again as need be.
unsigned char* map_object(int folder, const char* name, const Layout& layout) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (unsigned char* made = make_object(folder, name, layout)) return made;
            if (errno != EEXIST) return nullptr;
            continue;
        }
        struct stat st;
        if (fd < 0) {
            // A link or something else that no mutex file is.
            if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                return nullptr;
            remove_unusable(folder, name, st);
            continue;
        }
        unsigned char* shared = nullptr;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size == static_cast<off_t>(layout.size()))
            shared = map_shared(fd, layout);
        if (shared != nullptr && all_ready(shared, layout)) {
            close(fd);
            return shared;
        }
        if (shared != nullptr) munmap(shared, layout.size());
        close(fd);
        remove_unusable(folder, name, st);
    }
    return nullptr;
}

// The process's mapping of the mutex file of that name, mapped now when it has none yet; null
// with the failure recorded. The file is found and mapped outside the table's lock; of two
// threads that map it at once, the first to come back keeps its mapping.
Mapping* mapping_of(const char* object_name, const Layout& layout) {
    const uid_t user = geteuid();
    {
        const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
        if (Mapping* known = find_mapping(user, object_name)) return known;
    }
    char folder_path[kFolderCapacity];
    const int folder = open_folder(folder_path, sizeof folder_path);
    if (folder < 0) return posix::failed<Mapping*>(nullptr, folder_path);
    unsigned char* base = map_object(folder, object_name, layout);
    const int error = errno;
    close(folder);
    if (base == nullptr) {
        char place[kFolderCapacity + NAME_MAX + 2];
        snprintf(place, sizeof place, "%s/%s", folder_path, object_name);
        return posix::failed<Mapping*>(nullptr, place, error);
    }
    Mapping* made = new (std::nothrow) Mapping{};
    MutexHandle* stripes = nullptr;
    if (made != nullptr && layout.count > 1) {
        stripes = new (std::nothrow) MutexHandle[layout.count];
        if (stripes == nullptr) {
            delete made;
            made = nullptr;
        }
    }
    if (made == nullptr) {
        munmap(base, layout.size());
        return posix::failed<Mapping*>(nullptr, object_name, ENOMEM);
    }
    made->user = user;
    snprintf(made->name, sizeof made->name, "%s", object_name);
    made->base = base;
    made->layout = layout;
    made->stripes = stripes;
    for (size_t i = 0; stripes != nullptr && i < layout.count; ++i)
        stripes[i] = MutexHandle{at(base, layout, i), made, nullptr};
    Mapping* kept = nullptr;
    {
        const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
        kept = find_mapping(user, object_name);
        if (kept == nullptr) {
            made->next = g_first;
            g_first = made;
            return made;
        }
    }
    munmap(base, layout.size());
    delete[] stripes;
    delete made;
    return kept;
}

MutexHandle* open_object(const char* object_name) {
    Mapping* mapping = mapping_of(object_name, kNamedLayout);
    if (mapping == nullptr) return nullptr;
    MutexHandle* handle =
        new (std::nothrow) MutexHandle{at(mapping->base, kNamedLayout, 0), mapping, nullptr};
    if (handle == nullptr) return posix::failed<MutexHandle*>(nullptr, object_name, ENOMEM);
    const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
    ++mapping->references;
    return handle;
}

// Mixes the bytes of value into the hash (FNV-1a).
void mix(uint64_t* hash, const void* value, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < size; ++i) {
        *hash ^= bytes[i];
        *hash *= 0x100000001b3ull;
    }
}

void mix_folded(uint64_t* hash, const char* text, size_t length) {
    for (size_t i = 0; i < length;) {
        const uint32_t folded = posix::folded_char(text, length, &i);
        mix(hash, &folded, sizeof folded);
    }
}

// The stripe of a lock path: a hash of the path from the root as the object acts on it, folded as
// the letter-case lookup folds it, so that every letter case of one lock file meets at one
// stripe. Nothing is asked of the file system: a Lock on a share that stalls stalls no other
// Lock before its own creation, and the cycle costs no look at the folder. Two spellings of one
// file that differ beyond letter case (a link to its folder, "a/../b") may pick two stripes; the
// exclusive creation decides between them, as it always decided between two users, who never
// shared a mutex, and between two computers.
uint32_t stripe_of(const char* path) {
    uint64_t hash = 0xcbf29ce484222325ull;
    mix_folded(&hash, path, strlen(path));
    hash ^= hash >> 29; // the low bits pick the stripe: let the high ones reach them
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 32;
    return static_cast<uint32_t>(hash % kStripes);
}

MutexHandle* from(HANDLE mutex) {
    return static_cast<MutexHandle*>(mutex);
}

} // namespace

// Every mutex of the library has a name; an unnamed one is not offered.
HANDLE open_mutex(const char* name) {
    if (name == nullptr) return posix::failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, name);
    char object_name[NAME_MAX + 1];
    make_object_name(name, object_name, sizeof object_name);
    return open_object(object_name);
}

WaitResult wait_mutex(HANDLE mutex, uint32_t milliseconds) {
    if (mutex == nullptr)
        return posix::failed_as(Cause::kInvalidArgument, WaitResult::kFailed, nullptr);
    pthread_mutex_t* m = &from(mutex)->shared->mutex;
    int rc;
    if (milliseconds == 0xFFFFFFFFu) {
        rc = pthread_mutex_lock(m);
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        return WaitResult::kObtained;
    case EOWNERDEAD:
        pthread_mutex_consistent(m);
        return WaitResult::kAbandoned;
    case ETIMEDOUT:
        return posix::failed(WaitResult::kTimedOut, nullptr, ETIMEDOUT);
    default:
        return posix::failed(WaitResult::kFailed, nullptr, rc);
    }
}

int release_mutex(HANDLE mutex) {
    if (mutex == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    const int rc = pthread_mutex_unlock(&from(mutex)->shared->mutex);
    return rc == 0 ? 1 : posix::failed(0, nullptr, rc);
}

HANDLE duplicate_mutex(HANDLE mutex) {
    if (mutex == nullptr) return nullptr;
    MutexHandle* twin =
        new (std::nothrow) MutexHandle{from(mutex)->shared, from(mutex)->mapping, nullptr};
    if (twin == nullptr) return posix::failed<HANDLE>(nullptr, nullptr, ENOMEM);
    const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
    ++twin->mapping->references;
    return twin;
}

// The mutex's file in the folder that open_mutex would use now; in /dev/shm when none can be had.
void mutex_place(const char* name, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return;
    char object_name[NAME_MAX + 1];
    make_object_name(name != nullptr ? name : "", object_name, sizeof object_name);
    char folder_path[kFolderCapacity];
    const int folder = open_folder(folder_path, sizeof folder_path);
    if (folder >= 0)
        close(folder);
    else
        shm_folder(folder_path, sizeof folder_path);
    snprintf(out, capacity, "%s/%s", folder_path, object_name);
}

// The mapping stays for the next object: see Mappings.
void close_mutex(HANDLE mutex) {
    if (mutex == nullptr) return;
    MutexHandle* const handle = from(mutex);
    {
        const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
        --handle->mapping->references;
        if (handle->stripes != nullptr) --handle->stripes->references;
    }
    delete handle;
}

HANDLE path_mutex(HANDLE named, const char* path) {
    if (named == nullptr || path == nullptr)
        return posix::failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    MutexHandle* const handle = from(named);
    if (handle->stripes == nullptr) {
        const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
        if (Mapping* const known = handle->mapping->beside) {
            handle->stripes = known;
            ++known->references;
        }
    }
    if (handle->stripes == nullptr) {
        // Beside the named mutex's file, under its name: whatever named it, the same stripes.
        char object_name[NAME_MAX + 1];
        const int length = snprintf(object_name, sizeof object_name, "%s.stripes",
                                    handle->mapping->name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof object_name)
            return posix::failed_as<HANDLE>(Cause::kNameTooLong, nullptr, handle->mapping->name);
        Mapping* stripes = mapping_of(object_name, kStripesLayout);
        if (stripes == nullptr) return nullptr;
        const std::lock_guard<platform::ProcessLock> hold(g_mappings_lock);
        if (handle->mapping->beside == nullptr && stripes->user == handle->mapping->user)
            handle->mapping->beside = stripes;
        if (handle->stripes == nullptr) {
            handle->stripes = stripes;
            ++stripes->references;
        }
    }
    return &handle->stripes->stripes[stripe_of(path)];
}

} // namespace tandrel::platform::backend
