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
std::once_flag g_watching;

} // namespace

ProcessLock::ProcessLock(void (*in_child)()) : in_child_(in_child) {
    std::call_once(g_watching, [] {
        backend::watch_forks(before_fork, after_fork_in_parent, after_fork_in_child);
    });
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
        if (slot.compare_exchange_strong(mine, nullptr)) return;
    }
}

void ProcessLock::before_fork() {
    for (int i = 0; i < kMost; ++i) {
        g_taken[i] = g_locks[i].load();
        if (g_taken[i] != nullptr) g_taken[i]->mutex_.lock();
    }
}

void ProcessLock::after_fork_in_parent() {
    for (int i = kMost - 1; i >= 0; --i)
        if (g_taken[i] != nullptr) g_taken[i]->mutex_.unlock();
}

void ProcessLock::after_fork_in_child() {
    for (int i = kMost - 1; i >= 0; --i) {
        if (g_taken[i] == nullptr) continue;
        if (g_taken[i]->in_child_ != nullptr) g_taken[i]->in_child_();
        g_taken[i]->mutex_.unlock();
    }
}

} // namespace tandrel::platform
