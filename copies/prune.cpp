// Listing and pruning the user's working copies; see TRPruneCopies in tandrel/copies.h.
//
// Only what is a copy is ever looked at: TempN with a guarded file's extension and partial files
// in the copy folder, and the copies the journal records. A copy that the journal records goes
// only when its lock file can be read now and records no file of it (compared by identity, not by
// spelling), and the journal's time of its making is old enough; one that the journal lacks (the
// files a Rollback leaves, which it forgets) by its own change time, which is no earlier than its
// making. A partial file goes once its writer, a process of this computer, is gone.
#include <string.h>

#include <vector>

#include "copies/copy_folder.h"
#include "copies/copy_names.h"
#include "copies/journal.h"
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/text.h"
#include "locking/lock_text.h"
#include "outside/settings.h"
#include "platform/platform.h"
#include "tandrel/copies.h"

using tandrel::platform::Entry;
using tandrel::platform::FileInfo;
using tandrel::platform::os;

namespace tandrel {
namespace {

constexpr uint32_t kLockReadLimit = 1000; // what a reader takes of a lock file
constexpr int64_t kDay = 86400;

struct Identity {
    uint64_t volume, index;
};

struct Prune {
    int days;
    bool dry_run;
    TRCopyVisitor visit;
    void* context;
    int64_t now;
    char folder[kPathCapacity];
    char journal[kPathCapacity];
    char computer[kComputerCapacity]; // this computer, as partial names carry it
    std::vector<Identity> journaled; // the files of the copies that the journal records
};

// TempN, then nothing or one extension: what a temporary copy's files are named.
bool is_temp_name(const char* name) {
    if (strncmp(name, "Temp", 4) != 0) return false;
    const char* at = name + 4;
    const char* digits = at;
    while (*at >= '0' && *at <= '9')
        ++at;
    if (at == digits || at - digits > 10) return false;
    if (*at == '\0') return true;
    return *at == '.' && at[1] != '\0' && strchr(at + 1, '.') == nullptr;
}

bool ends_with(const char* text, const char* suffix) {
    const size_t length = strlen(text), tail = strlen(suffix);
    return length > tail && strcmp(text + length - tail, suffix) == 0;
}

// Whether the lock file names one of the record's files, by identity. TR_RECORDED_UNCHECKED when
// it cannot be told now: a folder that is not there (a share not mounted), a lock file that cannot
// be read, or something else at its name.
int recorded_by_lock(const journal::Record& record) {
    char folder[kPathCapacity];
    if (!folder_of(record.lock_file, folder)) return TR_RECORDED_UNCHECKED;
    const Entry entry = os().lock_entry(record.lock_file);
    if (entry == Entry::kNone) return os().exists(folder) ? TR_RECORDED_NO : TR_RECORDED_UNCHECKED;
    char text[kLockReadLimit + 1];
    if (entry != Entry::kFile || !read_lock_text(record.lock_file, text, kLockReadLimit))
        return TR_RECORDED_UNCHECKED;
    char copy[kPathCapacity];
    if (!first_copy_path(text, copy, sizeof copy)) return TR_RECORDED_NO;
    // A relative entry was written by a session in another current folder: it names this copy
    // when it is the path that the session was given for it, and nothing that can be found here
    // otherwise.
    if (!from_root(copy)) {
        if (strcmp(copy, record.given) != 0) return TR_RECORDED_NO;
        memcpy(copy, record.copy, sizeof copy);
    }
    FileSet named, own;
    if (!name_file_set(copy, record.kind, &named) ||
        !name_file_set(record.copy, record.kind, &own))
        return TR_RECORDED_NO;
    for (int i = 0; i < record.count; ++i) {
        const journal::Member& member = record.members[i];
        FileInfo info;
        if (member.number <= named.count &&
            os().file_info(named.names[member.number - 1], &info) &&
            info.volume == member.volume && info.index == member.index)
            return TR_RECORDED_YES;
    }
    return TR_RECORDED_NO;
}

int removal(const Prune& prune, bool goes, const char* const* paths, int count) {
    if (!goes) return TR_COPY_KEPT;
    if (prune.dry_run) return TR_COPY_WOULD_GO;
    bool all = true;
    for (int i = 0; i < count; ++i)
        all = os().delete_file(paths[i]) != 0 && all;
    return all ? TR_COPY_REMOVED : TR_COPY_NOT_REMOVED;
}

void show(const Prune& prune, const char* path, const FileInfo& info, int64_t made,
          const journal::Record* record, const char* recorded_by, int recorded, bool partial,
          int action) {
    TRCopyInfo shown = {};
    shown.path = path;
    shown.size = info.size;
    shown.made = made;
    shown.file_path = record != nullptr ? record->file : nullptr;
    shown.lock_file_path = record != nullptr ? record->lock_file : nullptr;
    shown.recorded_by = recorded_by;
    shown.recorded = recorded;
    shown.partial = partial ? 1 : 0;
    shown.action = action;
    prune.visit(&shown, prune.context);
}

void each_record(const journal::Record& record, const char* record_path, void* context) {
    Prune& prune = *static_cast<Prune*>(context);
    FileSet set;
    if (!name_file_set(record.copy, record.kind, &set)) return;
    const char* files[kMemberCount];
    FileInfo infos[kMemberCount];
    int count = 0;
    for (int i = 0; i < record.count; ++i) {
        const journal::Member& member = record.members[i];
        FileInfo info;
        if (member.number > set.count || !os().file_info(set.names[member.number - 1], &info) ||
            !info.regular || info.volume != member.volume || info.index != member.index)
            continue; // gone, or another file by now
        files[count] = set.names[member.number - 1];
        infos[count++] = info;
        prune.journaled.push_back({info.volume, info.index});
    }
    if (count == 0) {
        // Nothing of the copy is left: the record speaks of nothing.
        if (prune.days >= 0 && !prune.dry_run && os().delete_file(record_path))
            os().flush_folder(prune.journal);
        return;
    }
    const int recorded = recorded_by_lock(record);
    const bool goes = prune.days >= 0 && recorded == TR_RECORDED_NO &&
                      prune.now - record.made >= prune.days * kDay;
    const int action = removal(prune, goes, files, count);
    if (action == TR_COPY_REMOVED && os().delete_file(record_path))
        os().flush_folder(prune.journal);
    for (int i = 0; i < count; ++i)
        show(prune, files[i], infos[i], record.made, &record,
             recorded == TR_RECORDED_YES ? record.lock_file : nullptr, recorded, false, action);
}

// A partial file goes once its writer is gone: a process of this computer that no longer runs.
// One that names no writer goes when it is as old as a copy that goes.
bool writer_gone(const Prune& prune, const char* name, const FileInfo& info) {
    char computer[kComputerCapacity];
    uint32_t process = 0;
    if (!partial_writer(name, computer, &process))
        return prune.now - info.changed >= prune.days * kDay;
    return strcmp(computer, prune.computer) == 0 && !os().process_alive(process);
}

void each_file(const char* folder, const char* name, Prune& prune, bool copies_too) {
    const bool partial = ends_with(name, kPartialSuffix);
    if (!partial && !(copies_too && is_temp_name(name))) return;
    char path[kPathCapacity];
    FileInfo info;
    if (!make_path(path, sizeof path, nullptr, folder, name, nullptr) ||
        !os().file_info(path, &info) || !info.regular)
        return;
    if (!partial) {
        for (const Identity& seen : prune.journaled)
            if (seen.volume == info.volume && seen.index == info.index) return;
    }
    const bool goes = prune.days >= 0 && (partial ? writer_gone(prune, name, info)
                                                  : prune.now - info.changed >= prune.days * kDay);
    const char* const paths[1] = {path};
    show(prune, path, info, info.changed, nullptr, nullptr, TR_RECORDED_NO, partial,
         removal(prune, goes, paths, 1));
}

bool prune_copies(Prune& prune) {
    outside::select_current_product();
    CopyFolder in_use;
    if (!choose_copy_folder(&in_use) || !copy_text(prune.folder, kPathCapacity, in_use.path))
        return false;
    partial_computer(prune.computer);
    prune.now = os().now();
    if (journal::folder(prune.folder, prune.journal)) {
        journal::each(prune.folder, each_record, &prune);
        os().list_folder(
            prune.journal,
            [](const char* name, void* at) {
                Prune& prune = *static_cast<Prune*>(at);
                each_file(prune.journal, name, prune, false);
            },
            &prune);
    }
    return os().list_folder(
               prune.folder,
               [](const char* name, void* at) {
                   Prune& prune = *static_cast<Prune*>(at);
                   each_file(prune.folder, name, prune, true);
               },
               &prune) != 0;
}

} // namespace
} // namespace tandrel

int TRPruneCopies(int days, int dry_run, TRCopyVisitor visit, void* context) {
    tandrel::FailureScope scope;
    if (visit == nullptr) return scope.failed(tandrel::platform::Cause::kInvalidArgument, nullptr);
    try {
        tandrel::Prune prune{days, dry_run != 0, visit, context, 0, "", "", "", {}};
        // A copy that could not be pruned is shown as such; only the copy folder fails the call.
        return tandrel::prune_copies(prune) ? scope.succeeded(1) : scope.failed(prune.folder);
    } catch (...) { // no memory for the list of journaled files
        return scope.failed(tandrel::platform::Cause::kOutOfMemory, nullptr);
    }
}
