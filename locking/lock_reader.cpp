// The one reader of a lock file by its own path: what lies there, what its text says, and
// whether its holder is still there, all of one open of one file.
#include "locking/lock_reader.h"

#include <string.h>

#include "core/failure_scope.h"
#include "core/text.h"
#include "locking/lock_file_format.h"
#include "locking/lock_text.h"
#include "platform/platform.h"
#include "tandrel/lock_info.h"

namespace platform = tandrel::platform;
using platform::Cause;
using platform::os;
using tandrel::platform::PathKind;

namespace {

constexpr uint32_t kReadLimit = 1000; // what a reader takes of a lock file
constexpr int kEmptyRereads = 20;     // a millisecond apart
constexpr int kLooks = 3; // a name released and taken anew that often is busy: it is said so

// The text of the open file from its start, read again for a moment while it is empty: a reader
// can meet a lock file between its creation and its text where the file system cannot make it
// whole first (Windows; a folder without hard links). The handle's position is never moved.
bool read_text(HANDLE file, char (&text)[kReadLimit + 1], uint32_t* got) {
    for (int attempt = 0;; ++attempt) {
        memset(text, 0, sizeof text);
        *got = 0;
        if (os().read_at(file, 0, text, kReadLimit, got) == 0) return false;
        if (*got > 0 || attempt == kEmptyRereads) return true;
        os().pause(1);
    }
}

// What the text says, the entries read as every reader of the library reads them.
void parse(const char* text, TRLockInfo* out) {
    tandrel::copy_lock_value(text, tandrel::kUserNameKey, out->holder, sizeof out->holder);
    tandrel::copy_lock_value(text, tandrel::kLockTimeKey, out->lock_time, sizeof out->lock_time);
    tandrel::first_copy_path(text, out->copy_path, sizeof out->copy_path);
    const char* dollar = strrchr(out->holder, '$');
    const size_t user =
        dollar != nullptr ? static_cast<size_t>(dollar - out->holder) : strlen(out->holder);
    memcpy(out->user, out->holder, user);
    out->user[user] = '\0';
    tandrel::copy_text(out->computer, sizeof out->computer, dollar != nullptr ? dollar + 1 : "");
    size_t line = strcspn(text, "\n");
    if (line > sizeof out->first_line - 1) line = sizeof out->first_line - 1;
    memcpy(out->first_line, text, line);
    out->first_line[line] = '\0';
    out->what =
        out->holder[0] == '\0' || out->lock_time[0] == '\0' ? TR_LOCK_DAMAGED : TR_LOCK_FILE;
}

// What is no lock file, told by its kind alone: nothing else of it is read.
bool no_lock_file(PathKind kind, TRLockInfo* out) {
    switch (kind) {
    case PathKind::kNone:
        out->what = TR_LOCK_NONE;
        out->state = LS_NONE;
        return true;
    case PathKind::kTooLong:
        // Nothing can be there, so nothing locks; a Lock fails all the same, for the name.
        out->what = TR_LOCK_TOO_LONG;
        out->state = LS_NONE;
        return true;
    case PathKind::kLink:
        out->what = TR_LOCK_LINK;
        break;
    case PathKind::kFolder:
        out->what = TR_LOCK_FOLDER;
        break;
    case PathKind::kOther:
        out->what = TR_LOCK_OTHER;
        break;
    case PathKind::kSeveral:
        out->what = TR_LOCK_SPELLINGS;
        break;
    default:
        return false;
    }
    // Something stands where a Lock would make its file, and no mark of it can be looked at.
    out->state = LS_UNKNOWN;
    return true;
}

// A read that could not be done, with the cause that the failure left: nothing of it is told.
int unread(int failed, TRLockInfo* out) {
    platform::Failure why;
    platform::get_failure(&why);
    out->what = TR_LOCK_NONE;
    out->state = LS_NONE;
    out->cause = static_cast<int>(why.cause);
    out->system_error = static_cast<int>(why.system_error);
    return failed;
}

} // namespace

extern "C" int TRReadLockFile(const char* pszLockFilePath, TRLockInfo* out) {
    tandrel::FailureScope scope;
    if (out == nullptr) return scope.failed(Cause::kInvalidArgument, nullptr);
    memset(out, 0, sizeof *out);
    out->held_here = -1;
    if (pszLockFilePath == nullptr || pszLockFilePath[0] == '\0')
        return unread(scope.failed(Cause::kInvalidArgument, pszLockFilePath), out);
    for (int look = 0; look < kLooks; ++look) {
        int error = 0;
        const PathKind kind =
            os().path_kind(pszLockFilePath, out->spelt, sizeof out->spelt, &error);
        if (kind == PathKind::kTooLong) out->system_error = error;
        if (no_lock_file(kind, out)) return scope.succeeded(1);
        if (kind != PathKind::kFile) return unread(scope.failed(pszLockFilePath), out);
        const uint64_t opening = tandrel::FailureScope::mark();
        HANDLE file = os().open_to_read(pszLockFilePath);
        if (file == nullptr) {
            // Removed or replaced meanwhile, it is looked at afresh; anything else is its cause.
            platform::Failure why;
            if (!tandrel::FailureScope::recorded_since(opening) || !platform::get_failure(&why) ||
                (why.cause != Cause::kNotFound && why.cause != Cause::kNotRegularFile))
                return unread(scope.failed(pszLockFilePath), out);
            continue;
        }
        char text[kReadLimit + 1];
        uint32_t got = 0;
        if (!read_text(file, text, &got)) {
            os().close_file(file);
            return unread(scope.failed(pszLockFilePath), out);
        }
        bool gone = false;
        const enumLockState state = tandrel::lock_state_of(file, pszLockFilePath, &gone);
        if (gone) {
            os().close_file(file);
            continue;
        }
        int64_t made = 0;
        out->made_from = tandrel::lock_made_of(file, text, &made);
        out->made = out->made_from != 0 ? static_cast<long long>(made) : 0;
        const int here = os().mark_held_here(file);
        os().close_file(file);
        out->held_here = here < 0 ? -1 : here > 0 ? 1 : 0;
        out->state = state;
        out->size = got;
        parse(text, out);
        return scope.succeeded(1);
    }
    // A regular file that would not stay long enough to be read: a name released and taken anew
    // again and again.
    return unread(scope.failed(Cause::kBusy, pszLockFilePath), out);
}
