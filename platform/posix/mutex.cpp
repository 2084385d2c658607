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

#include "platform/posix/descriptor.h"
#include "platform/posix/libc_calls.h"

namespace tandrel::platform::backend {
namespace {

using posix::open_retrying;

// Set only in an object that is whole: a file of any other content is not used.
constexpr uint32_t kReady = 0x584d5254; // "TRMX"

struct SharedMutex {
    uint32_t state;
    pthread_mutex_t mutex;
};

// Duplicates share the mapping, as Windows' duplicates share the object: a duplicate made after
// the user's folder changed (see above) is still the same mutex. Each handle is its own, and is
// closed once.
struct Mapping {
    SharedMutex* shared;
    uint32_t references;
};

struct MutexHandle {
    SharedMutex* shared;
    Mapping* mapping;
};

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

SharedMutex* map_shared(int fd) {
    void* map = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(map);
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
SharedMutex* make_object(int folder, const char* name) {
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
    SharedMutex* shared = ftruncate(fd, sizeof(SharedMutex)) == 0 ? map_shared(fd) : nullptr;
    bool linked = shared != nullptr && initialise(shared) &&
                  (unnamed ? link_unnamed(fd, folder, name)
                           : linkat(folder, temporary, folder, name, 0) == 0);
    const int error = errno;
    if (!unnamed) unlinkat(folder, temporary, 0);
    close(fd);
    if (!linked && shared != nullptr) {
        munmap(shared, sizeof(SharedMutex));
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
SharedMutex* map_object(int folder, const char* name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (SharedMutex* made = make_object(folder, name)) return made;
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
        SharedMutex* shared = nullptr;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size == static_cast<off_t>(sizeof(SharedMutex)))
            shared = map_shared(fd);
        if (shared != nullptr && __atomic_load_n(&shared->state, __ATOMIC_ACQUIRE) == kReady) {
            close(fd);
            return shared;
        }
        if (shared != nullptr) munmap(shared, sizeof(SharedMutex));
        close(fd);
        remove_unusable(folder, name, st);
    }
    return nullptr;
}

MutexHandle* open_object(const char* object_name) {
    char folder_path[kFolderCapacity];
    const int folder = open_folder(folder_path, sizeof folder_path);
    if (folder < 0) return posix::failed<MutexHandle*>(nullptr, folder_path);
    SharedMutex* shared = map_object(folder, object_name);
    const int error = errno;
    close(folder);
    if (shared == nullptr) {
        char place[kFolderCapacity + NAME_MAX + 2];
        snprintf(place, sizeof place, "%s/%s", folder_path, object_name);
        return posix::failed<MutexHandle*>(nullptr, place, error);
    }
    Mapping* mapping = new (std::nothrow) Mapping{shared, 1};
    MutexHandle* handle =
        mapping != nullptr ? new (std::nothrow) MutexHandle{shared, mapping} : nullptr;
    if (handle == nullptr) {
        delete mapping;
        munmap(shared, sizeof(SharedMutex));
        return posix::failed<MutexHandle*>(nullptr, object_name, ENOMEM);
    }
    return handle;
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
    MutexHandle* twin = new (std::nothrow) MutexHandle{from(mutex)->shared, from(mutex)->mapping};
    if (twin == nullptr) return posix::failed<HANDLE>(nullptr, nullptr, ENOMEM);
    __atomic_fetch_add(&twin->mapping->references, 1u, __ATOMIC_RELAXED);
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

void close_mutex(HANDLE mutex) {
    if (mutex == nullptr) return;
    Mapping* const mapping = from(mutex)->mapping;
    delete from(mutex);
    if (__atomic_sub_fetch(&mapping->references, 1u, __ATOMIC_ACQ_REL) != 0) return;
    munmap(mapping->shared, sizeof(SharedMutex));
    delete mapping;
}

} // namespace tandrel::platform::backend
