// The copy counter on POSIX: a 32-bit atomic in a shared-memory object of the user's own, which
// every process of that user opens. The object holds the counter less one, so that a new,
// zero-filled object reads as 1. It lives until the machine restarts.
//
// Anyone may create a name in /dev/shm, so an object of this name that another user made first is
// never used: the process then counts on its own. Either way numbers only say which name to try
// first; a copy is created exclusively, and a name that is taken is skipped.
#include "platform/backend.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "tandrel/tandrel.h"

// The class's own member stays the storage of Windows; here it only backs a process whose
// shared-memory object cannot be had.
DWORD CzuTandrel::m_dwNextCookie = 1;

namespace tandrel::platform::backend {
namespace {

uint32_t* map_counter() {
    char name[64];
    snprintf(name, sizeof name, "/tandrel.%u.copy-counter", static_cast<unsigned>(geteuid()));
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // Ours, but open to others (made so by hand, or by an older library): it is closed again.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0600) == 0;
    if (ok && st.st_size < static_cast<off_t>(sizeof(uint32_t)))
        ok = ftruncate(fd, sizeof(uint32_t)) == 0;
    void* map = ok ? mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<uint32_t*>(map);
}

// Mapped on first use without a lock: threads that race each map the object, and all but the
// first unmap theirs again. A local static would be guarded by a lock of the run-time, which a
// fork catches taken when another thread is mapping at that moment, and the child would wait on
// it for ever. A forked child keeps the mapping: the object is machine-wide anyway.
constexpr uintptr_t kNotYet = 0, kUnavailable = 1;
std::atomic<uintptr_t> g_counter{kNotYet};

uint32_t* shared_counter() {
    uintptr_t known = g_counter.load(std::memory_order_acquire);
    if (known == kNotYet) {
        uint32_t* const mapped = map_counter();
        const uintptr_t mine =
            mapped != nullptr ? reinterpret_cast<uintptr_t>(mapped) : kUnavailable;
        if (g_counter.compare_exchange_strong(known, mine, std::memory_order_acq_rel))
            known = mine;
        else if (mapped != nullptr)
            munmap(mapped, sizeof(uint32_t));
    }
    return known == kUnavailable ? nullptr : reinterpret_cast<uint32_t*>(known);
}

} // namespace

uint32_t counter_load(volatile DWORD* storage) {
    if (uint32_t* counter = shared_counter()) return __atomic_load_n(counter, __ATOMIC_SEQ_CST) + 1;
    return __atomic_load_n(storage, __ATOMIC_SEQ_CST);
}

uint32_t counter_fetch_add(volatile DWORD* storage) {
    if (uint32_t* counter = shared_counter())
        return __atomic_fetch_add(counter, 1u, __ATOMIC_SEQ_CST) + 1;
    return __atomic_fetch_add(storage, 1u, __ATOMIC_SEQ_CST);
}

int counter_compare_exchange(volatile DWORD* storage, uint32_t expected, uint32_t desired) {
    if (uint32_t* counter = shared_counter()) {
        uint32_t stored = expected - 1;
        return __atomic_compare_exchange_n(counter, &stored, desired - 1, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }
    DWORD local = expected;
    return __atomic_compare_exchange_n(storage, &local, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

} // namespace tandrel::platform::backend
