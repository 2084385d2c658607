// Making the working copy, and whether the recorded one exists.
//
// Temporary mode (no path): the copy goes into the user's copy folder as TempN, N taken from the
// user's copy counter under the copy mutex, never below one past the highest TempN in the folder;
// a number whose names are taken (a copy made meanwhile) is passed over. Explicit mode: into the
// folder of the caller's path, under its base name, over nothing but an earlier copy of the same
// files (see explicit_target.h), once partial files there that nobody writes any more are removed.
// Either way the copy is recorded, and written into the lock file when this object holds the lock,
// only once every file that exists has been copied and has reached the disk with its name, and only
// once the lock file names it on the disk too: a copy that failed records nothing and leaves
// nothing, so no host edits a file whose backup is missing.
#include <string.h>

#include <new>

#include "copies/copy_folder.h"
#include "copies/copy_names.h"
#include "copies/copy_set.h"
#include "copies/explicit_target.h"
#include "copies/journal.h"
#include "copies/lock_entry.h"
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/mutex_hold.h"
#include "core/text.h"
#include "locking/inherited.h"
#include "locking/messages.h"
#include "outside/archive.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::Cause;
using tandrel::platform::os;

namespace {

// Numbers that other processes may take while one copy is made, past those that the folder
// showed: far more than one user's sessions make at once.
constexpr uint64_t kConcurrentCopies = 1000;

// kReserved: the names are held for this process, and the files not yet written.
// kMutexNotHeld: the copy mutex did not come for the lock file's entry; kUnnamed: the lock file
// could not be made to name the copy.
enum class Made {
    kCopied,
    kReserved,
    kRefused,
    kArchiveUnopened,
    kTaken,
    kFailed,
    kMutexNotHeld,
    kUnnamed
};

// Sets the counter past the highest TempN of the folder and gives how many numbers a copy may try.
// A counter that started again (a restart, or a user's counter of their own) would otherwise walk
// through every older copy that Rollback left, one number at a time. A number taken after that was
// taken by a copy made since the listing, so the search ends however many older copies lie there;
// the bound only stops a folder that somebody keeps filling from taking numbers for ever.
uint64_t first_attempts(const char* folder, volatile DWORD* counter) {
    uint32_t highest = 0, entries = 0;
    if (!tandrel::highest_temp_number(folder, &highest, &entries)) highest = entries = 0;
    for (uint32_t seen = os().counter_load(counter); highest < UINT32_MAX && seen <= highest;) {
        if (os().counter_compare_exchange(counter, seen, highest + 1)) break;
        seen = os().counter_load(counter);
    }
    return uint64_t{entries} + kConcurrentCopies;
}

// A copy mutex that another process or thread held for the whole wait: the host's handler is
// told, as Lock tells of its own mutex, so that a copy that never came is not a silent 0.
int copy_mutex_timed_out(tandrel::FailureScope& scope, uint64_t waited) {
    char place[256];
    os().mutex_place(tandrel::kCopyMutexName, place, sizeof place);
    char text[sizeof place + 128];
    tandrel::copy_text(text, sizeof text, "The copy mutex ");
    tandrel::append_text(text, sizeof text, place);
    tandrel::append_text(text, sizeof text,
                         " was not obtained within 10 seconds: another process or thread of this "
                         "user holds it.");
    tandrel::show_message(text, "Error");
    return scope.failed(Cause::kCopyMutexTimedOut, place, waited);
}

// A copy mutex that did not come: the time-out is the library's to tell, with where the mutex
// lives; a wait that failed keeps the system's cause.
int copy_mutex_not_held(tandrel::FailureScope& scope, const tandrel::MutexHold& hold,
                        uint64_t waited) {
    char place[256];
    os().mutex_place(tandrel::kCopyMutexName, place, sizeof place);
    if (hold.timed_out()) return copy_mutex_timed_out(scope, waited);
    return tandrel::FailureScope::recorded_since(waited) ? scope.failed()
                                                         : scope.failed(Cause::kOther, place);
}

} // namespace

int CzuTandrel::HasMyCopy() const {
    const tandrel::Acting at(*this);
    return at.copy[0] != '\0' && os().exists(at.copy);
}

// An explicit path relative to the current folder is resolved once, here: the files are made
// through the resolved names, the object and its lock file keep the path as the host gave it, and
// the journal records where the copy is from the root, so that it is found from any folder.

int CzuTandrel::CreateCopy(const char* pszCopyPath) {
    tandrel::FailureScope scope;
    tandrel::Acting at(*this);
    if (tandrel::inherited_lock(m_bLocked, m_hLockFile))
        return scope.failed(Cause::kNotHolder, at.lock);
    const uint64_t looked = tandrel::FailureScope::mark();
    if (!DoesFileExists(at.file)) {
        tandrel::platform::Failure why;
        if (tandrel::FailureScope::recorded_since(looked) && tandrel::platform::get_failure(&why) &&
            why.cause != Cause::kNotFound)
            return scope.failed();
        return scope.failed(Cause::kNotFound, at.file, looked);
    }
    if (HasMyCopy()) return scope.succeeded(1);
    // Set by the copy's steps where the library knows the cause better than the step's call.
    bool mutex_timed_out = false;
    uint64_t waited = 0;

    // The copy folder, whose journal records every copy, explicit ones too.
    tandrel::CopyFolder folder;
    // Copies the files of a planned copy and records it; serialised: the entry is appended to the
    // lock file under the copy mutex, as temporary copies are numbered under it. given: the names
    // as the host's path spells them, for the path that the object keeps.
    const auto make = [this, &folder, &at, &mutex_timed_out,
                       &waited](const tandrel::CopyNames& names, const tandrel::CopyNames& given,
                                tandrel::CopyPlan* plan, bool serialised) {
        m_szCopyFilePath[0] = '\0';
        // The archive's file on disk is brought up to date before it is copied; anything but a
        // plain file of its name is no archive, and is not handed to the archive library, which
        // would open it whatever it is.
        if (m_eFileType == FILE_TYPE_ARCHIVE &&
            tandrel::source_at(names.sources.names[0]) == tandrel::Source::kOther) {
            tandrel::drop_reservation(plan);
            return Made::kFailed;
        }
        if (m_eFileType == FILE_TYPE_ARCHIVE &&
            !tandrel::outside::store_archive(names.sources.names[0])) {
            tandrel::drop_reservation(plan);
            return Made::kArchiveUnopened;
        }
        const tandrel::Written written = tandrel::fill_copy_set(names, plan);
        if (written != tandrel::Written::kDone)
            return written == tandrel::Written::kTaken ? Made::kTaken : Made::kFailed;
        // The recorded path of a multipart or archive copy is the long form of its first file.
        const bool first_file =
            m_eFileType == FILE_TYPE_MULTIPART || m_eFileType == FILE_TYPE_ARCHIVE;
        const auto recorded = [first_file](const tandrel::CopyNames& of, char* out) {
            tandrel::copy_text(out, tandrel::kPathCapacity, of.recorded);
            char long_form[tandrel::kPathCapacity];
            const uint32_t length =
                first_file ? os().long_path(of.targets[0], long_form, sizeof long_form) : 0;
            if (length >= 1 && length < sizeof long_form)
                tandrel::copy_text(out, tandrel::kPathCapacity, long_form);
        };
        char full[tandrel::kPathCapacity];
        recorded(names, full);
        recorded(given, m_szCopyFilePath);
        // Recorded in the journal before anyone can learn of it, so that recovery can tell it
        // for the user's own.
        if (!tandrel::keep_copy(this, m_szCopyFilePath, full) ||
            !tandrel::journal::record(folder.path, full, m_szCopyFilePath, at.file, at.lock,
                                      m_eFileType, names)) {
            tandrel::remove_copy_set(names);
            m_szCopyFilePath[0] = '\0';
            return Made::kFailed;
        }
        bool entered = true;
        if (serialised) {
            waited = tandrel::FailureScope::mark();
            const tandrel::MutexHold hold(m_hCopyMutex);
            entered = hold.held();
            mutex_timed_out = hold.timed_out();
            if (entered) AddCopyEntry();
        } else {
            AddCopyEntry();
        }
        // Checked once the mutex is let go: the lock file's flush may take as long as the disk.
        if (!entered || (IsLockedByMe() && !tandrel::lock_file_names_copy(*this, m_hLockFile))) {
            // A copy that the lock file does not name is no backup that anyone could find.
            DelCopyEntry();
            tandrel::remove_copy_set(names);
            tandrel::journal::forget(folder.path, full);
            m_szCopyFilePath[0] = '\0';
            return entered ? Made::kUnnamed : Made::kMutexNotHeld;
        }
        return Made::kCopied;
    };
    // Why a copy that was planned is not there.
    const auto made_failed = [&](Made made, const char* path) {
        switch (made) {
        case Made::kMutexNotHeld: {
            char place[256];
            os().mutex_place(tandrel::kCopyMutexName, place, sizeof place);
            return mutex_timed_out ? copy_mutex_timed_out(scope, waited) : scope.failed(place);
        }
        case Made::kUnnamed:
            // The lock file could not be made to name the copy: its own step said why.
            return scope.failed(at.lock);
        case Made::kArchiveUnopened:
            return scope.failed(Cause::kUnavailable, path);
        default:
            return scope.failed(path);
        }
    };

    tandrel::CopyNames names;
    tandrel::CopyPlan plan;
    if (pszCopyPath != nullptr) {
        // A path without a folder is refused, as it always was; either separator ends a folder.
        char parent[tandrel::kPathCapacity] = "", given_parent[tandrel::kPathCapacity] = "";
        char full[tandrel::kPathCapacity];
        tandrel::PathParts caller;
        if (strlen(pszCopyPath) >= tandrel::kPathCapacity)
            return scope.failed(Cause::kNameTooLong, pszCopyPath);
        // A path without a folder, or one that cannot be resolved from the current folder.
        if (!tandrel::split_path(pszCopyPath, &caller) || caller.folder[0] == '\0' ||
            !tandrel::resolve_path(pszCopyPath, full) ||
            !tandrel::folder_of(pszCopyPath, given_parent) || !tandrel::folder_of(full, parent))
            return scope.failed(Cause::kInvalidArgument, pszCopyPath);
        TrimRight(parent, tandrel::platform::path_separator());
        TrimRight(given_parent, tandrel::platform::path_separator());
        tandrel::CopyNames* given = new (std::nothrow) tandrel::CopyNames;
        if (given == nullptr) return scope.failed(Cause::kOutOfMemory, pszCopyPath);
        const bool named =
            tandrel::name_copy(at.file, m_eFileType, parent, caller.name, full, &names) &&
            tandrel::name_copy(at.file, m_eFileType, given_parent, caller.name, pszCopyPath, given);
        if (!named) {
            delete given;
            return scope.failed(Cause::kNameTooLong, pszCopyPath);
        }
        Made made = Made::kFailed;
        const tandrel::Written planned = tandrel::choose_copy_folder(&folder) &&
                                                 CreateDir(parent) &&
                                                 tandrel::free_explicit_targets(names, at.lock)
                                             ? tandrel::plan_copy_set(names, &plan)
                                             : tandrel::Written::kFailed;
        if (planned == tandrel::Written::kDone) made = make(names, *given, &plan, false);
        delete given;
        if (made == Made::kCopied) return scope.succeeded(1);
        // A copy of that name that is not an earlier copy of these files is in the way.
        if (planned == tandrel::Written::kTaken) return scope.failed(Cause::kExists, full);
        return made_failed(made, full);
    }

    // The copy mutex is held only while a number is taken and its names are reserved, and again
    // while the entry is appended to the lock file: never while bytes are copied or flushed, so
    // that a copy that is slow, or stopped, keeps no other copy of the user waiting. The names
    // are held meanwhile by a partial file that is created exclusively (see reserve_copy_set).
    // The number itself is taken with one indivisible read and advance, since processes of other
    // sessions share the counter but not the mutex.
    uint64_t attempts = 0;
    for (uint64_t attempt = 0; attempt == 0 || attempt < attempts; ++attempt) {
        uint32_t number = 0;
        Made made = Made::kRefused;
        {
            const uint64_t asked = tandrel::FailureScope::mark();
            const tandrel::MutexHold hold(m_hCopyMutex);
            if (!hold.held()) return copy_mutex_not_held(scope, hold, asked);
            if (attempt == 0) {
                if (!tandrel::choose_copy_folder(&folder)) return scope.failed(nullptr);
                attempts = first_attempts(folder.path, &m_dwNextCookie);
            }
            number = os().counter_fetch_add(&m_dwNextCookie);
            const tandrel::TempName base(number);
            if (tandrel::name_copy(at.file, m_eFileType, folder.path, base.text, nullptr, &names)) {
                const tandrel::Written planned = tandrel::plan_copy_set(names, &plan);
                made = planned == tandrel::Written::kTaken       ? Made::kTaken
                       : planned != tandrel::Written::kDone      ? Made::kFailed
                       : tandrel::reserve_copy_set(names, &plan) ? Made::kReserved
                                                                 : Made::kFailed;
            }
        }
        if (made == Made::kReserved) made = make(names, names, &plan, true);
        if (made == Made::kTaken) continue; // the counter has moved on past it
        // A number that made nothing goes back, unless another process has taken one since.
        if (made == Made::kRefused || made == Made::kArchiveUnopened)
            os().counter_compare_exchange(&m_dwNextCookie, number + 1, number);
        if (made == Made::kCopied) return scope.succeeded(1);
        return made_failed(made, made == Made::kRefused ? at.file : names.targets[0]);
    }
    return scope.failed(Cause::kExists, folder.path);
}
