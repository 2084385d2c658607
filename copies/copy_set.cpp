// Writing the files of a working copy; see copy_set.h.
#include "copies/copy_set.h"

#include "platform/cause.h"
#include "platform/platform.h"

using tandrel::platform::os;
using tandrel::platform::Outcome;

namespace tandrel {
namespace {

constexpr int kPartialAttempts = 8; // fresh partial names tried for one file of the copy

struct Progress {
    bool present[kMemberCount] = {};
    bool staged[kMemberCount] = {};
    bool named[kMemberCount] = {};
    char partial[kMemberCount][kPartialCapacity];
};

// A source that is no plain file (a folder, a FIFO, a link) is no member to copy: that is the
// cause. One that could not be looked at keeps the cause of the look.
Written refuse_source(const char* path) {
    platform::FileInfo info;
    if (os().file_info(path, &info) && !info.regular)
        platform::set_failure(platform::Cause::kNotRegularFile, 0, path);
    return Written::kFailed;
}

Written undo(const CopyNames& names, const Progress& done, Written result) {
    for (int i = 0; i < names.sources.count; ++i) {
        if (done.staged[i] && !done.named[i]) os().delete_file(done.partial[i]);
        if (done.named[i]) os().delete_file(names.targets[i]);
    }
    os().flush_folder(names.folder);
    return result;
}

// The files of the copy, written and named; the reservation goes with the folder's flush, once
// the names that it held are the copy's own.
Written fill(const CopyNames& names, CopyPlan* plan) {
    Progress done;
    for (int i = 0; i < names.sources.count; ++i) {
        const Source source = source_at(names.sources.names[i]);
        if (source == Source::kOther) return refuse_source(names.sources.names[i]);
        done.present[i] = source == Source::kFile;
    }
    for (int i = 0; i < names.sources.count; ++i) {
        if (!done.present[i]) continue;
        // A partial name that is taken was planted, as a fresh tag names no file yet: the next
        // one is drawn.
        Outcome copied = Outcome::kExists;
        for (int n = 0; n < kPartialAttempts && copied == Outcome::kExists; ++n)
            copied = partial_name(names.targets[i], done.partial[i])
                         ? os().copy_new(names.sources.names[i], done.partial[i], nullptr)
                         : Outcome::kFailed;
        if (copied != Outcome::kDone) return undo(names, done, Written::kFailed);
        done.staged[i] = true;
    }
    for (int i = 0; i < names.sources.count; ++i) {
        if (!done.present[i]) continue;
        const Outcome renamed = os().rename_new(done.partial[i], names.targets[i]);
        if (renamed != Outcome::kDone)
            return undo(names, done,
                        renamed == Outcome::kExists ? Written::kTaken : Written::kFailed);
        done.named[i] = true;
    }
    drop_reservation(plan);
    if (!os().flush_folder(names.folder)) return undo(names, done, Written::kFailed);
    return Written::kDone;
}

} // namespace

Source source_at(const char* path) {
    platform::FileInfo info;
    if (os().file_info(path, &info)) return info.regular ? Source::kFile : Source::kOther;
    // Something that cannot be looked at is no member to pass over.
    return os().exists(path) ? Source::kOther : Source::kMissing;
}

Written plan_copy_set(const CopyNames& names, CopyPlan* plan) {
    plan->reservation[0] = '\0';
    char partial[kPartialCapacity];
    for (int i = 0; i < names.sources.count; ++i) {
        if (!partial_name(names.targets[i], partial)) {
            platform::set_failure(platform::Cause::kNameTooLong, 0, names.targets[i]);
            return Written::kFailed;
        }
        if (source_at(names.targets[i]) != Source::kMissing) return Written::kTaken;
        if (source_at(names.sources.names[i]) == Source::kOther)
            return refuse_source(names.sources.names[i]);
    }
    return copy_being_written(names) ? Written::kTaken : Written::kDone;
}

bool reserve_copy_set(const CopyNames& names, CopyPlan* plan) {
    // A reservation's name that is taken was planted, as a fresh tag names no file yet.
    Outcome made = Outcome::kExists;
    for (int n = 0; n < kPartialAttempts && made == Outcome::kExists; ++n)
        made = partial_name(names.targets[0], plan->reservation)
                   ? os().create_new(plan->reservation)
                   : Outcome::kFailed;
    if (made != Outcome::kDone) plan->reservation[0] = '\0';
    return made == Outcome::kDone;
}

void drop_reservation(CopyPlan* plan) {
    if (plan->reservation[0] != '\0') os().delete_file(plan->reservation);
    plan->reservation[0] = '\0';
}

Written fill_copy_set(const CopyNames& names, CopyPlan* plan) {
    const Written written = fill(names, plan);
    drop_reservation(plan);
    return written;
}

Written write_copy_set(const CopyNames& names) {
    CopyPlan plan;
    const Written planned = plan_copy_set(names, &plan);
    return planned == Written::kDone ? fill_copy_set(names, &plan) : planned;
}

void remove_copy_set(const CopyNames& names) {
    for (int i = 0; i < names.sources.count; ++i)
        if (source_at(names.sources.names[i]) == Source::kFile) os().delete_file(names.targets[i]);
    os().flush_folder(names.folder);
}

} // namespace tandrel
