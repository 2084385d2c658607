// The heartbeat: see heartbeat.h.
#include "locking/heartbeat.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/acting_paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/process_lock.h"

using tandrel::platform::os;

namespace tandrel::heartbeat {
namespace {

// The thread sleeps in short steps, so that it ends soon after the last lock goes (or the
// library unloads) without a condition variable, which std would bring winpthread for.
constexpr uint32_t kStepMs = 50;

struct Watched {
    HANDLE holder;
    char path[kPathCapacity];
    int64_t made;     // the lock file's modification time at the Lock, by the file server's clock
    uint64_t since;   // this computer's uptime then
    uint64_t renewed; // the uptime at which the last stamp written was reckoned
    bool lost;
    bool busy; // being renewed, outside the lock: forget waits for it
    Watched* next;
};

void forget_parents();

// Defined before the state it guards, so that it is destroyed after it.
platform::ProcessLock g_lock(forget_parents);

Watched* g_watched = nullptr;
std::atomic<int> g_count{0};     // entries in g_watched, read without the lock
HANDLE g_thread = nullptr;       // the thread, running or ended and not yet let go of
bool g_running = false;          // the thread has not yet decided to end
std::atomic<bool> g_stop{false}; // the library unloads

// In a child of fork: the entries are the parent's locks, the thread is the parent's alone.
void forget_parents() {
    while (g_watched != nullptr) {
        Watched* next = g_watched->next;
        delete g_watched;
        g_watched = next;
    }
    g_count.store(0);
    g_thread = nullptr;
    g_running = false;
}

// The time a renewal stamps: the file server's time now, as the time that has passed here since
// the Lock tells it from the server's own stamp then, so that this computer's clock, however far
// off, is never stamped. Until that time lies far enough past the Lock to be a sign of its own,
// the stamp stays where the Lock put it.
int64_t beat_time(const Watched& entry, uint64_t at) {
    const int64_t passed = static_cast<int64_t>((at - entry.since) / 1000);
    return passed >= ahead_after(os().heartbeat_interval()) ? entry.made + passed
                                                            : entry.made - kBack;
}

// Whether the last stamp lies so far back that a reader may have judged the holder left behind:
// the window's intervals, in whole seconds as the reader counts them. Its stamps stand at most two
// seconds behind the server's time (both are whole seconds), and the Lock's kBack more, which the
// reader's window gives back with kBack and ahead_after, so this comes two seconds or more before
// any reader can see the heartbeat stopped.
bool lapsed(const Watched& entry, uint64_t at) {
    const uint64_t window = kWindowIntervals * os().heartbeat_interval();
    const uint64_t whole = (window + 999) / 1000 * 1000;
    return at - entry.renewed >= (whole > 0 ? whole : 1000);
}

// Stamps one entry, outside the lock that hold holds, so that a slow share keeps no Lock, Unlock
// or fork of another file waiting; with look, only while the name still holds the holder's file.
// A holder that wakes after the window (suspended, asleep) stamps nothing: the file at the name
// may be the next holder's by now.
void stamp(std::unique_lock<platform::ProcessLock>& hold, Watched& entry, bool look) {
    const uint64_t at = os().uptime_ms();
    if (lapsed(entry, at)) {
        entry.lost = true;
        return;
    }
    entry.busy = true;
    const int64_t when = beat_time(entry, at);
    hold.unlock();
    const bool kept = (!look || os().is_file_at(entry.holder, entry.path)) &&
                      os().set_modified(entry.holder, when);
    hold.lock();
    entry.busy = false;
    if (kept)
        entry.renewed = at;
    else
        entry.lost = true;
}

// Renews every entry once.
void renew_all() {
    std::unique_lock<platform::ProcessLock> hold(g_lock);
    for (Watched* entry = g_watched; entry != nullptr; entry = entry->next)
        if (!entry->lost) stamp(hold, *entry, true);
}

// Whether the thread is to end: no entry is left, or the library unloads. Decided under the lock,
// so that a watch that comes at the same moment starts a thread of its own.
bool ending() {
    if (g_stop.load()) return true;
    if (g_count.load() != 0) return false;
    std::lock_guard<platform::ProcessLock> hold(g_lock);
    if (g_watched != nullptr) return false;
    g_running = false;
    return true;
}

void run(void*) {
    for (;;) {
        const uint32_t interval = os().heartbeat_interval();
        for (uint32_t slept = 0; slept < interval; slept += kStepMs) {
            if (ending()) return;
            os().pause(interval - slept < kStepMs ? interval - slept : kStepMs);
        }
        renew_all();
    }
}

// At unload: a thread that still runs (a host that unloads the library while it holds a lock on
// such a share) is told to end and let go of.
struct Unload {
    ~Unload() {
        g_stop.store(true);
        if (g_thread != nullptr) os().end_thread(g_thread);
        g_thread = nullptr;
    }
} g_unload;

} // namespace

void watch(HANDLE holder, const char* path) {
    if (holder == nullptr || path == nullptr || os().locks_reach_all(holder, path)) return;
    const uint64_t since = os().uptime_ms();
    Watched* entry = new (std::nothrow) Watched{holder, "", 0, since, since, false, false, nullptr};
    if (entry == nullptr || !copy_text(entry->path, sizeof entry->path, path)) {
        delete entry;
        return;
    }
    // A lock that cannot show its sign cannot show that it lives: others will take it for left
    // behind, and so it is lost from the start.
    entry->lost = !os().modified_time(holder, &entry->made, nullptr) ||
                  !os().set_modified(holder, entry->made - kBack);
    std::lock_guard<platform::ProcessLock> hold(g_lock);
    if (!g_running) {
        // A thread that has decided to end touches nothing of the state any more: it is let go of
        // here, under the lock, and a new one starts.
        if (g_thread != nullptr) os().end_thread(g_thread);
        g_thread = os().start_thread(run, nullptr);
        if (g_thread == nullptr) {
            delete entry;
            return;
        }
        g_running = true;
    }
    entry->next = g_watched;
    g_watched = entry;
    g_count.fetch_add(1);
}

void watch_copy(HANDLE from, HANDLE to) {
    if (from == nullptr || to == nullptr || g_count.load() == 0) return;
    std::lock_guard<platform::ProcessLock> hold(g_lock);
    for (const Watched* entry = g_watched; entry != nullptr; entry = entry->next) {
        if (entry->holder != from) continue;
        // The thread runs: the original's entry keeps it from ending.
        Watched* copy = new (std::nothrow) Watched(*entry);
        if (copy == nullptr) return;
        copy->holder = to;
        copy->busy = false;
        copy->next = g_watched;
        g_watched = copy;
        g_count.fetch_add(1);
        return;
    }
}

void stamp_again(HANDLE holder) {
    if (holder == nullptr || g_count.load() == 0) return;
    std::unique_lock<platform::ProcessLock> hold(g_lock);
    Watched* entry = g_watched;
    while (entry != nullptr && entry->holder != holder)
        entry = entry->next;
    if (entry == nullptr || entry->lost || entry->busy) return; // a renewal stamps it meanwhile
    stamp(hold, *entry, false);
}

bool forget(HANDLE holder) {
    if (holder == nullptr || g_count.load() == 0) return false;
    std::unique_lock<platform::ProcessLock> hold(g_lock);
    for (Watched** at = &g_watched; *at != nullptr; at = &(*at)->next) {
        if ((*at)->holder != holder) continue;
        // The renewal of this very entry ends in a moment; the handle stays open until it has.
        while ((*at)->busy) {
            hold.unlock();
            os().pause(1);
            hold.lock();
            for (at = &g_watched; *at != nullptr && (*at)->holder != holder; at = &(*at)->next) {
            }
            if (*at == nullptr) return false;
        }
        Watched* gone = *at;
        const bool lapsed_then = lapsed(*gone, os().uptime_ms());
        *at = gone->next;
        delete gone;
        g_count.fetch_sub(1);
        return lapsed_then;
    }
    return false;
}

bool lost(HANDLE holder) {
    if (holder == nullptr || g_count.load() == 0) return false;
    std::lock_guard<platform::ProcessLock> hold(g_lock);
    for (Watched* entry = g_watched; entry != nullptr; entry = entry->next) {
        if (entry->holder != holder) continue;
        // Asked before the thread's next step after a wake: a call finds the lapse at once.
        if (!entry->lost && lapsed(*entry, os().uptime_ms())) entry->lost = true;
        return entry->lost;
    }
    return false;
}

bool running() {
    std::lock_guard<platform::ProcessLock> hold(g_lock);
    return g_running;
}

void renew_now() {
    renew_all();
}

} // namespace tandrel::heartbeat
