// Making the working copy, and whether the recorded one exists.
//
// Temporary mode (no path): the copy goes into the user's copy folder as TempN, N reserved from
// the machine-wide counter under the copy mutex. Explicit mode: into the folder of the caller's
// path, under its base name. Either way the copy is recorded, and written into the lock file when
// this object holds the lock, only once every file that exists has been copied: a copy that
// failed records nothing, so no host edits a file whose backup is missing, and no older file of
// the same name is ever taken for this object's working copy.
#include <string.h>

#include "copies/copy_names.h"
#include "core/mutex_hold.h"
#include "core/text.h"
#include "outside/archive.h"
#include "outside/settings.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

namespace {

enum class Made { kCopied, kRefused, kArchiveUnopened, kCopyFailed };

// Copies each file of the set that exists; a member missing from the guarded set is skipped.
// When one that exists cannot be copied, the copies already made are removed again. The one that
// failed is not: it may be the guarded file itself under another name, and the platform's copy
// removes a target of its own making.
bool copy_files(const tandrel::CopyNames& names) {
    bool copied[tandrel::kMemberCount] = {};
    for (int i = 0; i < names.sources.count; ++i) {
        if (!os().exists(names.sources.names[i])) continue;
        copied[i] = os().copy_file(names.sources.names[i], names.targets[i]) != 0;
        if (copied[i]) continue;
        for (int j = 0; j < i; ++j)
            if (copied[j]) os().delete_file(names.targets[j]);
        return false;
    }
    return true;
}

} // namespace

int CzuTandrel::HasMyCopy() const {
    return os().exists(m_szCopyFilePath);
}

int CzuTandrel::CreateCopy(const char* pszCopyPath) {
    if (!DoesFileExists(m_szFilePath)) return 0;
    if (HasMyCopy()) return 1;

    // Copies the files and records the copy; names are checked before any file is touched.
    const auto make = [this](const tandrel::CopyNames& names) {
        m_szCopyFilePath[0] = '\0';
        // The archive's file on disk is brought up to date before it is copied.
        if (m_eFileType == FILE_TYPE_ARCHIVE &&
            !tandrel::outside::store_archive(names.sources.names[0]))
            return Made::kArchiveUnopened;
        if (!copy_files(names)) return Made::kCopyFailed;
        tandrel::copy_text(m_szCopyFilePath, sizeof m_szCopyFilePath, names.recorded);
        char long_form[tandrel::kPathCapacity];
        // The recorded path of a multipart or archive copy is the long form of its first file.
        const bool first_file =
            m_eFileType == FILE_TYPE_MULTIPART || m_eFileType == FILE_TYPE_ARCHIVE;
        const uint32_t length =
            first_file ? os().long_path(names.targets[0], long_form, sizeof long_form) : 0;
        if (length >= 1 && length < sizeof long_form)
            tandrel::copy_text(m_szCopyFilePath, sizeof m_szCopyFilePath, long_form);
        AddCopyEntry();
        return Made::kCopied;
    };

    tandrel::CopyNames names;
    char folder[tandrel::kPathCapacity] = "";
    if (pszCopyPath != nullptr) {
        tandrel::PathParts caller;
        if (strlen(pszCopyPath) >= tandrel::kPathCapacity ||
            !tandrel::split_path(pszCopyPath, &caller))
            return 0;
        GetParentDir(pszCopyPath, folder, sizeof folder);
        if (!tandrel::name_copy(m_szFilePath, m_eFileType, folder, caller.name, pszCopyPath,
                                &names) ||
            !CreateDir(folder))
            return 0;
        return make(names) == Made::kCopied;
    }

    // The copy mutex is held from before the copy folder is read until the copy is recorded. The
    // number itself is taken with one indivisible read and advance, since processes of other
    // sessions share the counter but not the mutex.
    tandrel::MutexHold hold(m_hCopyMutex);
    if (!hold.held() || !tandrel::outside::read_copy_folder(folder)) return 0;
    const uint32_t number = os().counter_fetch_add(&m_dwNextCookie);
    const tandrel::TempName base(number);
    const Made made =
        tandrel::name_copy(m_szFilePath, m_eFileType, folder, base.text, nullptr, &names)
            ? make(names)
            : Made::kRefused;
    // A number that made nothing goes back, unless another process has taken one since.
    if (made == Made::kRefused || made == Made::kArchiveUnopened)
        os().counter_compare_exchange(&m_dwNextCookie, number + 1, number);
    return made == Made::kCopied;
}
