// ProcessLock: see process_lock.h. The locks are kept in a fixed table that needs no lock of its
// own: they are made and destroyed as the library loads and unloads.
#include "platform/process_lock.h"

#include <atomic>
#include <exception>

#include "platform/backend.h"

namespace tandrel::platform {
namespace {

constexpr int kMost = 16; // the library has a handful

std::atomic<ProcessLock*> g_locks[kMost];
// Written by the forking thread alone, between its before_fork and its after_fork.
ProcessLock* g_taken[kMost];
// 0: the fork halves are not registered, 1: a thread registers them, 2: registered. Not
// std::call_once, whose state under mingw-w64 is thread-local storage that outlives an unload.
std::atomic<int> g_watching{0};

void watch_forks_once() {
    int state = 0;
    if (g_watching.compare_exchange_strong(state, 1)) {
        backend::watch_forks(ProcessLock::before_fork, ProcessLock::after_fork_in_parent,
                             ProcessLock::after_fork_in_child);
        g_watching.store(2);
        return;
    }
    // The locks are made as the library loads, so a second thread seldom waits here, and briefly.
    while (g_watching.load() != 2)
        backend::pause(1);
}

} // namespace

ProcessLock::ProcessLock(void (*in_child)()) : native_(), in_child_(in_child) {
    backend::native_lock_init(native_);
    watch_forks_once();
    for (std::atomic<ProcessLock*>& slot : g_locks) {
        ProcessLock* free = nullptr;
        if (slot.compare_exchange_strong(free, this)) return;
    }
    // More locks than the table holds is a mistake of ours that every test would show at once.
    std::terminate();
}

ProcessLock::~ProcessLock() {
    for (std::atomic<ProcessLock*>& slot : g_locks) {
        ProcessLock* mine = this;
        if (slot.compare_exchange_strong(mine, nullptr)) break;
    }
    backend::native_lock_end(native_);
}

void ProcessLock::lock() {
    backend::native_lock_take(native_);
}

void ProcessLock::unlock() {
    backend::native_lock_give(native_);
}

void ProcessLock::before_fork() {
    for (int i = 0; i < kMost; ++i) {
        g_taken[i] = g_locks[i].load();
        if (g_taken[i] != nullptr) g_taken[i]->lock();
    }
}

void ProcessLock::after_fork_in_parent() {
    for (int i = kMost - 1; i >= 0; --i)
        if (g_taken[i] != nullptr) g_taken[i]->unlock();
}

void ProcessLock::after_fork_in_child() {
    for (int i = kMost - 1; i >= 0; --i) {
        if (g_taken[i] == nullptr) continue;
        if (g_taken[i]->in_child_ != nullptr) g_taken[i]->in_child_();
        g_taken[i]->unlock();
    }
}

} // namespace tandrel::platform
