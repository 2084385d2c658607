// Where an explicit copy may go; see explicit_target.h.
#include "copies/explicit_target.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "copies/lock_entry.h"
#include "copies/same_content.h"
#include "core/acting_paths.h"
#include "core/text.h"
#include "locking/lock_text.h"
#include "platform/platform.h"

using tandrel::platform::FileInfo;
using tandrel::platform::os;

namespace tandrel {
namespace {

constexpr uint32_t kLockFileLimit = 4096; // a lock file is its two lines and a few entries
constexpr uint32_t kHeadLimit = 1000;     // what a reader of a lock file takes of it
constexpr const char* kHolderKey = "UserName:";

// Folder and base name of a path, which every file of a copy shares whatever its kind.
bool stem(const char* path, char* out) {
    PathParts parts;
    return split_path(path, &parts) && make_path(out, kPathCapacity, parts, "");
}

// The part of a folder entry's name before its last dot (all of it when it has none), which a
// lock file shares with the file it guards: "report.lck" beside "report.txt", "proj.lck" beside
// "proj.d01". Hashed with ASCII letters in either case alike, as names are compared.
uint64_t stem_hash(const char* name) {
    const char* dot = strrchr(name, '.');
    const char* end = dot != nullptr && dot != name ? dot : name + strlen(name);
    uint64_t hash = 14695981039346656037ull;
    for (const char* at = name; at < end; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        hash = (hash ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 1099511628211ull;
    }
    return hash;
}

// The stems of a folder's entries, sorted, from one listing; complete false when they could not
// all be kept, and every entry then counts as one that may be a lock file.
class Stems {
public:
    Stems() = default;
    Stems(const Stems&) = delete;
    Stems& operator=(const Stems&) = delete;
    ~Stems() { delete[] hashes_; }

    bool gather(const char* folder) {
        complete_ = os().list_folder(folder, add, this) && complete_;
        std::sort(hashes_, hashes_ + count_);
        return complete_;
    }
    bool complete() const { return complete_; }
    // Whether two entries or more have this stem.
    bool shared(uint64_t hash) const {
        const uint64_t* at = std::lower_bound(hashes_, hashes_ + count_, hash);
        return at + 1 < hashes_ + count_ && at[0] == hash && at[1] == hash;
    }

private:
    static void add(const char* name, void* context) {
        Stems& stems = *static_cast<Stems*>(context);
        if (!stems.complete_) return;
        if (stems.count_ == stems.capacity_) {
            const size_t capacity = stems.capacity_ == 0 ? 256 : 2 * stems.capacity_;
            uint64_t* grown = new (std::nothrow) uint64_t[capacity];
            if (grown == nullptr) {
                stems.complete_ = false;
                return;
            }
            if (stems.count_ > 0) memcpy(grown, stems.hashes_, stems.count_ * sizeof *grown);
            delete[] stems.hashes_;
            stems.hashes_ = grown;
            stems.capacity_ = capacity;
        }
        stems.hashes_[stems.count_++] = stem_hash(name);
    }

    uint64_t* hashes_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
    bool complete_ = true;
};

struct Search {
    const CopyNames* names;
    char stem[kPathCapacity];
    const char* lock_ext; // the lock extension of the object that copies, dot included; or ""
    Stems stems;
    bool recorded = false;
};

// Whether the entry names a copy of the stem.
bool names_stem(const CopyEntry& entry, const char* wanted) {
    char path[kPathCapacity];
    if (entry.length == 0 || entry.length >= sizeof path) return false;
    memcpy(path, entry.path, entry.length);
    path[entry.length] = '\0';
    char found[kPathCapacity];
    if (!stem(path, found)) return false;
    if (from_root(path)) return equal_ignoring_case(found, wanted);
    // A relative entry is relative to its writer's current folder, which nobody knows: the same
    // base name counts, so that a copy that may be recorded is never taken for a free one.
    PathParts named, target;
    return split_path(found, &named) && split_path(wanted, &target) &&
           equal_ignoring_case(named.name, target.name);
}

// Whether a folder entry may be a lock file, by its name alone: one of the lock extension that
// this object's sessions use, or one that shares its stem with another entry, as every lock file
// does with the file that it guards. Only those are read. A folder holds the files of others as
// well as copies, and reading every small one of them made an explicit copy cost as much as the
// folder held, for nothing.
bool may_be_lock_file(const Search& search, const char* name) {
    const char* dot = strrchr(name, '.');
    if (search.lock_ext[0] != '\0' && dot != nullptr && equal_ignoring_case(dot, search.lock_ext))
        return true;
    return !search.stems.complete() || search.stems.shared(stem_hash(name));
}

void look_into(const char* name, void* context) {
    Search& search = *static_cast<Search*>(context);
    if (search.recorded || !may_be_lock_file(search, name)) return;
    char path[kPathCapacity];
    const char separator[2] = {platform::path_separator(), '\0'};
    FileInfo info;
    if (!copy_text(path, sizeof path, search.names->folder) ||
        !append_text(path, sizeof path, separator) || !append_text(path, sizeof path, name) ||
        !os().file_info(path, &info) || !info.regular || info.size > kLockFileLimit)
        return;
    char text[kHeadLimit + 1];
    if (!read_lock_text(path, text, kHeadLimit) ||
        strncmp(text, kHolderKey, strlen(kHolderKey)) != 0)
        return;
    // Every entry counts: one follows another directly when a copy was recorded while another
    // stood.
    const char* cursor = text;
    for (CopyEntry entry; !search.recorded && next_copy_entry(&cursor, &entry);)
        search.recorded = names_stem(entry, search.stem);
}

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.volume == b.volume && a.index == b.index;
}

} // namespace

bool free_explicit_targets(const CopyNames& names, const char* lock_path) {
    bool taken[kMemberCount] = {};
    FileInfo guarded[kMemberCount];
    bool guarded_there[kMemberCount];
    for (int i = 0; i < names.sources.count; ++i)
        guarded_there[i] = os().file_info(names.sources.names[i], &guarded[i]) != 0;

    // A copy being written under one of these names is another's copy in the making; one whose
    // writer here has ended will never be completed, and would refuse every later copy to the
    // fixed path that hosts reuse, so it goes first.
    remove_left_partials(names);
    if (copy_being_written(names)) return false;
    bool any = false;
    for (int i = 0; i < names.sources.count; ++i) {
        char partial[kPartialCapacity];
        if (!partial_name(names.targets[i], partial)) return false;
        FileInfo target;
        if (!os().file_info(names.targets[i], &target)) continue;
        for (int j = 0; j < names.sources.count; ++j)
            if (guarded_there[j] && same_file(target, guarded[j])) return false;
        if (!target.regular || !guarded_there[i] || target.size != guarded[i].size ||
            target.modified != guarded[i].modified ||
            !same_content(names.targets[i], names.sources.names[i]))
            return false;
        taken[i] = any = true;
    }
    if (!any) return true;

    Search search;
    search.names = &names;
    PathParts lock;
    search.lock_ext = lock_path != nullptr && split_path(lock_path, &lock) ? lock.ext : "";
    if (!stem(names.targets[0], search.stem)) return false;
    search.stems.gather(names.folder);
    os().list_folder(names.folder, look_into, &search);
    if (search.recorded) return false;

    for (int i = 0; i < names.sources.count; ++i)
        if (taken[i] && !os().delete_file(names.targets[i])) return false;
    os().flush_folder(names.folder);
    return true;
}

} // namespace tandrel
