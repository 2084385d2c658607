// The resolved paths of guarded-file objects; see acting_paths.h.
//
// Only an object with a relative path, or a guarded path given in another letter case than its
// folder holds, has an entry, so hosts that give paths from the root as they are (most of them)
// never allocate. The array of entries is freed once the last one goes, so that a library
// unloaded after its objects leaves nothing behind. A forked child has the parent's table, and its
// objects are the parent's at the same addresses; a copy of an object gets an entry of its own.
#include "core/acting_paths.h"

#include <string.h>

#include <mutex>
#include <new>

#include "core/object_access.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/process_lock.h"

namespace tandrel {
namespace {

struct Slot {
    char given[kPathCapacity];    // the field's text that it was resolved from; empty: unused
    char resolved[kPathCapacity]; // empty when it could not be resolved: nothing to act on
};

struct Entry {
    const void* object;
    Slot file, lock, copy;
};

platform::ProcessLock g_lock;
Entry** g_entries = nullptr; // g_count of them in an array of g_capacity
size_t g_count = 0;
size_t g_capacity = 0;

bool relative(const char* path) {
    return path != nullptr && path[0] != '\0' && !from_root(path);
}

bool used(const Slot& slot) {
    return slot.given[0] != '\0';
}

void clear(Slot* slot) {
    slot->given[0] = slot->resolved[0] = '\0';
}

// A slot for a relative text, resolved now unless resolved is given; an unused one otherwise.
void fill(Slot* slot, const char* given, const char* resolved) {
    clear(slot);
    if (!relative(given) || !copy_text(slot->given, sizeof slot->given, given)) return;
    if (resolved != nullptr) {
        copy_text(slot->resolved, sizeof slot->resolved, resolved);
        return;
    }
    resolve_path(given, slot->resolved);
}

// Under g_lock: the index of object's entry, or g_count.
size_t find(const void* object) {
    size_t at = 0;
    while (at < g_count && g_entries[at]->object != object)
        ++at;
    return at;
}

// Puts entry in object's place (null: none), and gives the one it displaces, for the caller to
// free outside the lock. False when the array could not grow; entry is then the caller's still.
bool place(const void* object, Entry* entry, Entry** displaced) {
    *displaced = nullptr;
    const std::lock_guard<platform::ProcessLock> hold(g_lock);
    const size_t at = find(object);
    if (at < g_count) {
        *displaced = g_entries[at];
        if (entry != nullptr) {
            g_entries[at] = entry;
        } else {
            g_entries[at] = g_entries[--g_count];
            if (g_count == 0) {
                delete[] g_entries;
                g_entries = nullptr;
                g_capacity = 0;
            }
        }
        return true;
    }
    if (entry == nullptr) return true;
    if (g_count == g_capacity) {
        const size_t capacity = g_capacity == 0 ? 8 : g_capacity * 2;
        Entry** grown = new (std::nothrow) Entry*[capacity];
        if (grown == nullptr) return false;
        for (size_t i = 0; i < g_count; ++i)
            grown[i] = g_entries[i];
        delete[] g_entries;
        g_entries = grown;
        g_capacity = capacity;
    }
    g_entries[g_count++] = entry;
    return true;
}

// Keeps entry for object, or none when it has no used slot; false when it could not be kept.
bool keep(const void* object, Entry* entry) {
    if (entry != nullptr && !used(entry->file) && !used(entry->lock) && !used(entry->copy)) {
        delete entry;
        entry = nullptr;
    }
    Entry* displaced = nullptr;
    const bool kept = place(object, entry, &displaced);
    if (!kept) {
        delete entry;
        place(object, nullptr, &displaced); // no older resolution may outlive the new text
    }
    delete displaced;
    return kept;
}

// A copy of object's entry, or null when it has none (or none could be made).
Entry* copy_of(const void* object, bool* had) {
    const std::lock_guard<platform::ProcessLock> hold(g_lock);
    const size_t at = find(object);
    *had = at < g_count;
    if (!*had) return nullptr;
    Entry* entry = new (std::nothrow) Entry;
    if (entry != nullptr) *entry = *g_entries[at];
    return entry;
}

void pick(const Slot* slot, const char* field, char* out) {
    out[0] = '\0';
    if (field == nullptr) return;
    if (slot != nullptr && used(*slot) && strcmp(slot->given, field) == 0)
        copy_text(out, kPathCapacity, slot->resolved);
    else if (!relative(field))
        copy_text(out, kPathCapacity, field);
}

} // namespace

bool from_root(const char* path) {
    if (path == nullptr) return false;
    if (!platform::paths_have_drives()) return path[0] == '/';
    return (path[0] != '\0' && path[1] == ':' && platform::is_path_separator(path[2])) ||
           (platform::is_path_separator(path[0]) && platform::is_path_separator(path[1]));
}

bool resolve_path(const char* path, char (&out)[kPathCapacity]) {
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0') return false;
    if (from_root(path)) return copy_text(out, sizeof out, path);
    const uint32_t length = platform::os().absolute_path(path, out, sizeof out);
    if (length == 0 || length >= sizeof out) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool keep_guarded(const void* object, const char* file, const char* lock, const char* found) {
    Entry* entry = nullptr;
    const bool spelt_otherwise = found != nullptr && found[0] != '\0' && file != nullptr &&
                                 file[0] != '\0' && strcmp(found, file) != 0;
    if (relative(file) || relative(lock) || spelt_otherwise) {
        entry = new (std::nothrow) Entry;
        if (entry == nullptr) {
            keep(object, nullptr);
            return false;
        }
        entry->object = object;
        fill(&entry->file, file, nullptr);
        if (spelt_otherwise) {
            // The field's text is kept as the key, whether it starts from the root or not.
            clear(&entry->file);
            if (copy_text(entry->file.given, sizeof entry->file.given, file) &&
                !resolve_path(found, entry->file.resolved))
                clear(&entry->file);
        }
        fill(&entry->lock, lock, nullptr);
        clear(&entry->copy);
    }
    return keep(object, entry);
}

bool keep_copy(const void* object, const char* given, const char* resolved) {
    bool had = false;
    Entry* entry = copy_of(object, &had);
    if (had && entry == nullptr) {
        // No memory for the change: the old copy slot must not stay, whatever else goes.
        keep(object, nullptr);
        return !relative(given);
    }
    if (entry == nullptr) {
        if (!relative(given)) return true;
        entry = new (std::nothrow) Entry;
        if (entry == nullptr) return false;
        entry->object = object;
        clear(&entry->file);
        clear(&entry->lock);
    }
    fill(&entry->copy, given, resolved);
    return keep(object, entry);
}

void keep_as(const void* object, const void* original) {
    bool had = false;
    Entry* entry = copy_of(original, &had);
    if (entry != nullptr) entry->object = object;
    keep(object, entry);
}

void forget_paths(const void* object) {
    keep(object, nullptr);
}

void acting_paths(const void* object, const char* file, const char* lock, const char* copy,
                  ActingPaths* out) {
    const std::lock_guard<platform::ProcessLock> hold(g_lock);
    const size_t at = find(object);
    const Entry* entry = at < g_count ? g_entries[at] : nullptr;
    pick(entry != nullptr ? &entry->file : nullptr, file, out->file);
    pick(entry != nullptr ? &entry->lock : nullptr, lock, out->lock);
    pick(entry != nullptr ? &entry->copy : nullptr, copy, out->copy);
}

void ObjectAccess::acting_paths(const CzuTandrel& file, ActingPaths* out) {
    tandrel::acting_paths(&file, file.m_szFilePath, file.m_szLockFilePath, file.m_szCopyFilePath,
                          out);
}

} // namespace tandrel
