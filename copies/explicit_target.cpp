// Where an explicit copy may go; see explicit_target.h.
#include "copies/explicit_target.h"

#include <string.h>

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

struct Search {
    const CopyNames* names;
    char stem[kPathCapacity];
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

void look_into(const char* name, void* context) {
    Search& search = *static_cast<Search*>(context);
    if (search.recorded) return;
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

bool free_explicit_targets(const CopyNames& names) {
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
    if (!stem(names.targets[0], search.stem)) return false;
    os().list_folder(names.folder, look_into, &search);
    if (search.recorded) return false;

    for (int i = 0; i < names.sources.count; ++i)
        if (taken[i] && !os().delete_file(names.targets[i])) return false;
    os().flush_folder(names.folder);
    return true;
}

} // namespace tandrel
