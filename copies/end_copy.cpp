// Ending a working copy: Commit deletes it, Rollback puts it back over the guarded files and
// forgets it, ReplacedByCopy puts it back and keeps it.
//
// Putting back goes file by file through put_back_file, so that a crash at any instant leaves
// each guarded file as it was or as the copy has it. It gives 1 only when every file that the
// copy has is back, a guarded file that the edit deleted included; otherwise 0, and the copy
// stays recorded, with its lock-file entry, so that the host can try again and the only backup
// is never forgotten. Commit takes the entry out of the lock file, on the disk, before it
// deletes a file, so that no lock file ever names a copy that is gone. Commit and a Rollback
// that succeeded take the copy's record out of the user's journal last.
#include "copies/copy_names.h"
#include "copies/copy_set.h"
#include "copies/journal.h"
#include "copies/lock_entry.h"
#include "copies/put_back.h"
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/file_set.h"
#include "core/object_access.h"
#include "locking/inherited.h"
#include "outside/archive.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::Cause;
using tandrel::platform::os;

namespace {

// Member i of the copy goes to member i of the guarded set; a member missing from the copy is
// skipped, and one that is no plain file there (a link, a FIFO) is no copy to put back. For an
// archive the copy's archive is stored first and, when forget is set and everything is back, the
// archive library drops what it holds of the guarded one. A guarded member without a mode of its
// own (missing, or replaced by a link) takes that of the first plain member of the set.
bool put_back(const char* copy_path, const char* guarded_path, int kind, bool forget) {
    using tandrel::Source;
    tandrel::FileSet sources, targets;
    if (!tandrel::name_file_set(copy_path, kind, &sources) ||
        !tandrel::name_file_set(guarded_path, kind, &targets))
        return false;
    if (kind == FILE_TYPE_ARCHIVE && (tandrel::source_at(sources.names[0]) == Source::kOther ||
                                      !tandrel::outside::store_archive(sources.names[0])))
        return false;
    tandrel::platform::FileInfo member;
    const tandrel::platform::FileInfo* fallback = nullptr;
    for (int i = 0; i < targets.count && fallback == nullptr; ++i)
        if (os().file_info(targets.names[i], &member) && member.regular) fallback = &member;
    bool back = true;
    for (int i = 0; i < sources.count; ++i) {
        const Source source = tandrel::source_at(sources.names[i]);
        if (source == Source::kOther ||
            (source == Source::kFile &&
             !tandrel::put_back_file(sources.names[i], targets.names[i], fallback)))
            back = false;
    }
    if (back && kind == FILE_TYPE_ARCHIVE && forget)
        tandrel::outside::forget_archive(targets.names[0]);
    return back;
}

// Whether every plain guarded file of the set, and their folder, are on the disk: editors seldom
// flush what they write, and a backup that goes before the edit is durable leaves a power cut
// nothing to go back to.
bool edit_on_disk(const char* guarded_path, int kind) {
    tandrel::FileSet set;
    if (!tandrel::name_file_set(guarded_path, kind, &set)) return false;
    for (int i = 0; i < set.count; ++i) {
        tandrel::platform::FileInfo info;
        if (os().file_info(set.names[i], &info) && info.regular && !os().flush_path(set.names[i]))
            return false;
    }
    char folder[tandrel::kPathCapacity];
    return set.count == 0 ||
           (tandrel::folder_of(set.names[0], folder) && os().flush_folder(folder));
}

// Why there is no copy to put back: none recorded (and, after a takeover, the lock file names one
// that the journal does not record as the user's), or the recorded one is gone.
int no_copy_to_put_back(tandrel::FailureScope& scope, const CzuTandrel& file,
                        const tandrel::Acting& at, uint64_t looked) {
    if (at.copy[0] != '\0') return scope.failed(Cause::kNotFound, at.copy, looked);
    char entry[tandrel::kPathCapacity + 2] = "";
    if (file.IsLockedByMe()) file.GetLockFileInfo(entry, sizeof entry, LF_ENTRY_COPYFILE);
    const char* named = entry[0] == ' ' ? entry + 1 : entry;
    if (named[0] != '\0') return scope.failed(Cause::kCopyNotRecorded, named);
    return scope.failed(Cause::kNoCopy, at.file);
}

} // namespace

// 0 when the edit could not be brought to the disk, or the lock file to name no copy; the copy
// then stays, and stays recorded. A file of the copy that cannot be deleted harms no data.
int CzuTandrel::Commit() {
    tandrel::FailureScope scope;
    const tandrel::Acting at(*this);
    if (tandrel::inherited_lock(m_bLocked, m_hLockFile))
        return scope.failed(Cause::kNotHolder, at.lock);
    // A lock taken away keeps its copy, as a Rollback does: whoever took the lock over may have
    // taken the copy with it, for a recovery of its own.
    if (m_bLocked && m_hLockFile != nullptr && !IsLockedByMe())
        return scope.failed(Cause::kLockTakenAway, at.lock);
    tandrel::outside::close_all_archives();
    if (m_szCopyFilePath[0] != '\0' && !edit_on_disk(at.file, m_eFileType))
        return scope.failed(at.file);
    DelCopyEntry();
    if (IsLockedByMe() && !tandrel::lock_file_names_no_copy(*this, m_hLockFile))
        return scope.failed(at.lock);
    tandrel::FileSet set;
    if (at.copy[0] != '\0' && tandrel::name_file_set(at.copy, m_eFileType, &set) && set.count > 0) {
        for (int i = 0; i < set.count; ++i)
            os().delete_file(set.names[i]);
        char folder[tandrel::kPathCapacity];
        if (tandrel::folder_of(set.names[0], folder)) os().flush_folder(folder);
        tandrel::journal::forget(nullptr, at.copy);
    }
    m_szCopyFilePath[0] = '\0';
    return scope.succeeded(1);
}

// A holder whose lock file is no longer its own touches nothing: the guarded file may hold the
// next holder's work by now. The copy stays where it is.
namespace {

// What Rollback and ReplacedByCopy check before a copy is put back: the lock is still this
// object's, if it held one (locked), the guarded path (given) resolved, and there is a copy. 0
// with the cause when not; 1 to go on.
int may_put_back(tandrel::FailureScope& scope, const CzuTandrel& file, bool locked,
                 const char* given, tandrel::Acting& at) {
    if (locked && !file.IsLockedByMe()) return scope.failed(Cause::kLockTakenAway, at.lock);
    if (at.file[0] == '\0') return scope.failed(Cause::kInvalidArgument, given);
    const uint64_t looked = tandrel::FailureScope::mark();
    if (!file.DoesFileExists(at.copy)) return no_copy_to_put_back(scope, file, at, looked);
    return 1;
}

} // namespace

int CzuTandrel::Rollback() {
    tandrel::FailureScope scope;
    tandrel::Acting at(*this);
    if (!may_put_back(scope, *this, m_bLocked, m_szFilePath, at)) return 0;
    if (!put_back(at.copy, at.file, m_eFileType, true)) return scope.failed(at.file);
    DelCopyEntry();
    if (IsLockedByMe() && !tandrel::lock_file_names_no_copy(*this, m_hLockFile))
        return scope.failed(at.lock);
    tandrel::journal::forget(nullptr, at.copy);
    m_szCopyFilePath[0] = '\0';
    return scope.succeeded(1);
}

int CzuTandrel::ReplacedByCopy() {
    tandrel::FailureScope scope;
    tandrel::Acting at(*this);
    if (!may_put_back(scope, *this, m_bLocked, m_szFilePath, at)) return 0;
    return put_back(at.copy, at.file, m_eFileType, false) ? scope.succeeded(1)
                                                          : scope.failed(at.file);
}

namespace tandrel {

// Only the user's own regular files are read, never through a link: the path comes from a lock
// file, which anyone who can write the shared folder writes, and the user has only looked at it.
int ObjectAccess::rollback_from(CzuTandrel& file, const char* given) {
    FailureScope scope;
    const Acting at(file);
    if (!file.IsLockedByMe()) return scope.failed(Cause::kNotHolder, at.lock);
    char copy[kPathCapacity];
    if (at.file[0] == '\0') return scope.failed(Cause::kInvalidArgument, file.m_szFilePath);
    if (!resolve_path(given, copy)) return scope.failed(Cause::kInvalidArgument, given);
    FileSet set;
    if (!name_file_set(copy, file.m_eFileType, &set))
        return scope.failed(Cause::kNameTooLong, copy);
    int found = 0;
    for (int i = 0; i < set.count; ++i) {
        platform::FileInfo info;
        if (!os().file_info(set.names[i], &info)) continue;
        if (!info.regular) return scope.failed(Cause::kNotRegularFile, set.names[i]);
        // Somebody else's file, or one that others may change: nothing the user has checked.
        if (os().ownership(set.names[i], 0) != platform::Ownership::kOwn)
            return scope.failed(Cause::kPermissionDenied, set.names[i]);
        ++found;
    }
    if (found == 0) return scope.failed(Cause::kNotFound, copy);
    if (!put_back(copy, at.file, file.m_eFileType, true)) return scope.failed(at.file);
    file.DelCopyEntry();
    if (!lock_file_names_no_copy(file, file.m_hLockFile)) return scope.failed(at.lock);
    journal::forget(nullptr, copy);
    file.m_szCopyFilePath[0] = '\0';
    return scope.succeeded(1);
}

} // namespace tandrel

int TRRollbackFrom(CzuTandrel* pFile, const char* pszCopyPath) {
    if (pFile == nullptr || pszCopyPath == nullptr) {
        tandrel::platform::set_failure(Cause::kInvalidArgument, 0, pszCopyPath);
        return 0;
    }
    return tandrel::ObjectAccess::rollback_from(*pFile, pszCopyPath);
}
