// Writing the files of a working copy; see copy_set.h.
#include "copies/copy_set.h"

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

Written undo(const CopyNames& names, const Progress& done, Written result) {
    for (int i = 0; i < names.sources.count; ++i) {
        if (done.staged[i] && !done.named[i]) os().delete_file(done.partial[i]);
        if (done.named[i]) os().delete_file(names.targets[i]);
    }
    os().flush_folder(names.folder);
    return result;
}

} // namespace

Source source_at(const char* path) {
    platform::FileInfo info;
    if (os().file_info(path, &info)) return info.regular ? Source::kFile : Source::kOther;
    // Something that cannot be looked at is no member to pass over.
    return os().exists(path) ? Source::kOther : Source::kMissing;
}

Written write_copy_set(const CopyNames& names) {
    Progress done;
    for (int i = 0; i < names.sources.count; ++i) {
        if (!partial_name(names.targets[i], done.partial[i])) return Written::kFailed;
        if (source_at(names.targets[i]) != Source::kMissing) return Written::kTaken;
        const Source source = source_at(names.sources.names[i]);
        if (source == Source::kOther) return Written::kFailed;
        done.present[i] = source == Source::kFile;
    }
    if (copy_being_written(names)) return Written::kTaken;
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
    if (!os().flush_folder(names.folder)) return undo(names, done, Written::kFailed);
    return Written::kDone;
}

void remove_copy_set(const CopyNames& names) {
    for (int i = 0; i < names.sources.count; ++i)
        if (source_at(names.sources.names[i]) == Source::kFile) os().delete_file(names.targets[i]);
    os().flush_folder(names.folder);
}

} // namespace tandrel
