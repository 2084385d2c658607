// Putting one file of a working copy back; see put_back.h.
#include "copies/put_back.h"

#include "copies/copy_names.h"
#include "copies/same_content.h"
#include "platform/platform.h"

using tandrel::platform::FileInfo;
using tandrel::platform::os;
using tandrel::platform::Outcome;

namespace tandrel {
namespace {

// Others' partial files of the same target may lie there, and anyone may plant one; a fresh tag
// is drawn for each attempt, so that no planted name can keep a file from being put back.
constexpr int kPartialAttempts = 16;

} // namespace

bool put_back_file(const char* copy, const char* target, const FileInfo* fallback_like) {
    FileInfo from, to;
    if (!os().file_info(copy, &from) || !from.regular) return false;
    const bool there = os().file_info(target, &to) != 0;
    if (there && to.regular &&
        ((to.volume == from.volume && to.index == from.index) ||
         (to.size == from.size && to.modified == from.modified && same_content(copy, target))))
        return true;
    char folder[kPathCapacity];
    if (!folder_of(target, folder)) return false;

    const FileInfo* like = there && to.regular ? &to : nullptr;
    FileInfo member;
    if (like == nullptr && fallback_like != nullptr && fallback_like->regular) {
        member = *fallback_like;
        member.mode &= from.mode;
        like = &member;
    }
    char partial[kPartialCapacity];
    Outcome staged = Outcome::kExists;
    for (int n = 0; n < kPartialAttempts && staged == Outcome::kExists; ++n)
        staged =
            partial_name(target, partial) ? os().copy_new(copy, partial, like) : Outcome::kFailed;
    Outcome replaced = Outcome::kFailed;
    if (staged == Outcome::kDone) {
        replaced = os().replace_file(partial, target);
        if (replaced == Outcome::kDone) return os().flush_folder(folder) != 0;
        os().delete_file(partial);
    }
    // Only a plain file is written over, and only when it could not be replaced: a link is never
    // written through.
    const bool may_write_over = !there || to.regular;
    const bool atomic_impossible = staged == Outcome::kNoRoom || staged == Outcome::kFailed ||
                                   replaced == Outcome::kBusy || replaced == Outcome::kNoRoom;
    return may_write_over && atomic_impossible && os().copy_file(copy, target) != 0;
}

} // namespace tandrel
