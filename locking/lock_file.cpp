// The lock file beside the guarded file: the tests of its presence, its readers, and the copy
// entry that the holder appends and removes.
//
//     UserName:<holder>\n LockTime:<Www Mmm dd hh:mm:ss yyyy>\n [CopyFile: <working copy>]
//
// LF line ends, no terminator. Only the holder writes, only through its held handle, whose
// position is therefore always the end of the file.
#include <string.h>

#include "core/acting_paths.h"
#include "core/mutex_hold.h"
#include "core/text.h"
#include "locking/heartbeat.h"
#include "locking/lock_file_format.h"
#include "locking/lock_text.h"
#include "outside/archive.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

namespace {

constexpr uint32_t kReadLimit = 1000;   // what a reader takes of a lock file
constexpr uint32_t kRewriteLimit = 500; // what the removal of the copy entry takes

} // namespace

namespace tandrel {

// The file is opened for reading only and shares everything, so that no reader keeps its
// holder from deleting it; it is closed again before this returns. The empty file that a reader
// can meet where the file system cannot make a lock file whole first (Windows; a folder without
// hard links) is read again for a moment before it counts as empty.
bool read_lock_text(const char* path, char* text, uint32_t limit) {
    constexpr int kEmptyRereads = 20; // a millisecond apart
    memset(text, 0, limit + 1);
    for (int attempt = 0;; ++attempt) {
        HANDLE file = os().open_to_read(path);
        if (file == nullptr) return false;
        uint32_t got = 0;
        const bool read = os().read_file(file, text, limit, &got) != 0;
        os().close_file(file);
        if (!read || got > 0 || attempt == kEmptyRereads) return read;
        os().pause(1);
    }
}

} // namespace tandrel

namespace {

// The holder reads its own lock file through the handle it holds, from the start and without
// moving the handle's position, which stays at the end where it writes; its file is always whole.
// Nothing is opened anew: under Wine each open of a file that somebody has byte-range locked
// keeps a descriptor of the wine server until the lock ends, and a host that polls its own lock
// would use up the server's descriptors.
bool read_held_text(HANDLE file, char* text, uint32_t limit) {
    memset(text, 0, limit + 1);
    uint32_t got = 0;
    return os().read_at(file, 0, text, limit, &got) != 0;
}

// The text of the object's lock file: the holder's through its handle, anyone else's by path.
bool read_own_lock_text(const CzuTandrel& file, HANDLE held, const char* path, char* text,
                        uint32_t limit) {
    return file.IsLockedByMe() ? read_held_text(held, text, limit)
                               : tandrel::read_lock_text(path, text, limit);
}

} // namespace

// Anything of the lock file's name counts, a link or a FIFO too: that is no lock file to read,
// but nobody may make one there either.
int CzuTandrel::IsLocked() const {
    const tandrel::Acting at(*this);
    return at.lock[0] != '\0' && os().lock_entry(at.lock) != tandrel::platform::Entry::kNone;
}

// The flag is asked first: a non-holder has no need to look at the disk. A holder holds the lock
// only while the name still holds the very file that it created (or that the object it was
// copied from created): a lock file that someone removed and another holder made anew is not
// its own. A child of fork holds nothing through the handle it inherited.
int CzuTandrel::IsLockedByMe() const {
    return m_bLocked && m_hLockFile != nullptr && os().own_handle(m_hLockFile) &&
           os().is_file_at(m_hLockFile, tandrel::Acting(*this).lock) &&
           !tandrel::heartbeat::lost(m_hLockFile);
}

void CzuTandrel::GetLockFileInfo(char* pszInfo, int nLen, enumLFEntryType eEntryType) const {
    switch (eEntryType) {
    case LF_ENTRY_USERNAME:
        return GetLockFileInfo(pszInfo, nLen, tandrel::kUserNameKey);
    case LF_ENTRY_LOCKTIME:
        return GetLockFileInfo(pszInfo, nLen, tandrel::kLockTimeKey);
    case LF_ENTRY_COPYFILE:
        return GetLockFileInfo(pszInfo, nLen, tandrel::kCopyFileKey);
    default:
        return;
    }
}

// The key is found anywhere in the first 1000 bytes, also inside another entry's value; its
// value starts one character behind it (the colon, or whatever stands there) and runs to the
// next LF. Every failure leaves an empty value.
void CzuTandrel::GetLockFileInfo(char* pszInfo, int nLen, const char* pszKey) const {
    if (pszInfo == nullptr || nLen <= 0 || pszKey == nullptr) return;
    pszInfo[0] = '\0';
    char text[kReadLimit + 1];
    if (!read_own_lock_text(*this, m_hLockFile, tandrel::Acting(*this).lock, text, kReadLimit))
        return;
    tandrel::copy_lock_value(text, pszKey, pszInfo, static_cast<size_t>(nLen));
}

void CzuTandrel::AddCopyEntry() {
    tandrel::outside::close_all_archives();
    if (!IsLockedByMe() || m_hLockFile == nullptr) return;
    char entry[tandrel::kCopyEntryCapacity];
    tandrel::copy_text(entry, sizeof entry, tandrel::kCopyEntryPrefix);
    tandrel::append_text(entry, sizeof entry, m_szCopyFilePath);
    uint32_t written = 0;
    os().write_file(m_hLockFile, entry, static_cast<uint32_t>(strlen(entry)), &written);
    tandrel::heartbeat::stamp_again(m_hLockFile);
}

// Everything from the first "CopyFile:" on goes. The file is cut to the kept text through the
// held handle, so that no reader, crash or full disk ever meets a lock file without its holder,
// the mark stays, and no path is opened anew for writing (a lock file replaced by a link since
// Lock cannot make the removal truncate another file).
void CzuTandrel::DelCopyEntry() {
    tandrel::outside::close_all_archives();
    if (!IsLockedByMe()) return;
    const tandrel::Acting at(*this);
    tandrel::MutexHold hold(os().path_mutex(m_hLockMutex, at.lock));
    if (!hold.held()) return;

    char text[kRewriteLimit + 1];
    if (!read_held_text(m_hLockFile, text, kRewriteLimit))
        return; // the file and the held handle stay as they are

    if (char* entry = strstr(text, tandrel::kCopyEntryKey)) *entry = '\0'; // everything from it
    os().truncate_file(m_hLockFile, static_cast<uint32_t>(strlen(text)));
    tandrel::heartbeat::stamp_again(m_hLockFile);
}
