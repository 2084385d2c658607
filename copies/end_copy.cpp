// Ending a working copy: Commit deletes it, Rollback puts it back over the guarded file and
// forgets it, ReplacedByCopy puts it back and keeps it. Putting back reports 0 when a file of the
// copy that exists could not be copied over its target; the copy then stays recorded, with its
// lock-file entry, so that the host can try again and the only backup is never forgotten.
#include "core/file_set.h"
#include "outside/archive.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

namespace {

enum class PutBack { kDone, kRefused, kFailed };

// Member i of the copy goes to member i of the guarded set; a member missing from the copy is
// skipped. For an archive, the copy's archive is stored first and, when forget is set, the
// archive library drops what it holds of the guarded one afterwards.
PutBack put_back(const char* copy_path, const char* guarded_path, int kind, bool forget) {
    tandrel::FileSet sources, targets;
    if (!tandrel::name_file_set(copy_path, kind, &sources) ||
        !tandrel::name_file_set(guarded_path, kind, &targets))
        return PutBack::kRefused;
    if (kind == FILE_TYPE_ARCHIVE && !tandrel::outside::store_archive(sources.names[0]))
        return PutBack::kRefused;
    bool failed = false;
    for (int i = 0; i < sources.count; ++i)
        if (os().exists(sources.names[i]) && !os().copy_file(sources.names[i], targets.names[i]))
            failed = true;
    if (kind == FILE_TYPE_ARCHIVE && forget) tandrel::outside::forget_archive(targets.names[0]);
    return failed ? PutBack::kFailed : PutBack::kDone;
}

} // namespace

// Always 1: a backup that cannot be deleted harms no data.
int CzuTandrel::Commit() {
    tandrel::outside::close_all_archives();
    tandrel::FileSet set;
    if (m_szCopyFilePath[0] != '\0' && tandrel::name_file_set(m_szCopyFilePath, m_eFileType, &set))
        for (int i = 0; i < set.count; ++i)
            os().delete_file(set.names[i]);
    m_szCopyFilePath[0] = '\0';
    DelCopyEntry();
    return 1;
}

// A holder whose lock file is no longer its own touches nothing: the guarded file may hold the
// next holder's work by now. The copy stays where it is.
int CzuTandrel::Rollback() {
    if (m_bLocked && !IsLockedByMe()) return 0;
    if (!DoesFileExists(m_szFilePath) || !DoesFileExists(m_szCopyFilePath)) return 0;
    if (put_back(m_szCopyFilePath, m_szFilePath, m_eFileType, true) != PutBack::kDone) return 0;
    m_szCopyFilePath[0] = '\0';
    DelCopyEntry();
    return 1;
}

int CzuTandrel::ReplacedByCopy() {
    if (m_bLocked && !IsLockedByMe()) return 0;
    if (!DoesFileExists(m_szFilePath) || !DoesFileExists(m_szCopyFilePath)) return 0;
    return put_back(m_szCopyFilePath, m_szFilePath, m_eFileType, false) == PutBack::kDone;
}
