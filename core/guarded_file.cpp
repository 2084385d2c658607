// The guarded-file object as a whole: construction, Reset, copying, destruction, the kind and
// user-data accessors and the two existence tests.
#include <string.h>

#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/file_set.h"
#include "core/mutex_hold.h"
#include "core/text.h"
#include "locking/heartbeat.h"
#include "outside/archive.h"
#include "outside/settings.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

CzuTandrel::CzuTandrel(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt)
    : m_bLocked(0), m_hLockMutex(nullptr), m_hCopyMutex(nullptr), m_hLockFile(nullptr),
      m_eFileType(eFileType), m_dwUserData(0) {
    tandrel::outside::select_current_product();
    m_hCopyMutex = os().open_mutex(tandrel::kCopyMutexName);
    m_hLockMutex = os().open_mutex(tandrel::kLockMutexName);
    CzuTandrel::Reset(pszFilePath, eFileType, pszLockExt);
    m_hLockFile = nullptr;
}

// Each copy holds handles of its own to the same mutexes and lock file, so every handle is
// closed exactly once, whichever object goes first.
CzuTandrel::CzuTandrel(const CzuTandrel& other)
    : m_bLocked(other.m_bLocked), m_hLockMutex(os().duplicate_mutex(other.m_hLockMutex)),
      m_hCopyMutex(os().duplicate_mutex(other.m_hCopyMutex)),
      m_hLockFile(os().duplicate_file(other.m_hLockFile)), m_eFileType(other.m_eFileType),
      m_dwUserData(other.m_dwUserData) {
    memcpy(m_szFilePath, other.m_szFilePath, sizeof m_szFilePath);
    memcpy(m_szLockFilePath, other.m_szLockFilePath, sizeof m_szLockFilePath);
    memcpy(m_szCopyFilePath, other.m_szCopyFilePath, sizeof m_szCopyFilePath);
    tandrel::keep_as(this, &other);
    // The duplicate holds the lock as long as the original does, and may outlive it: it is
    // renewed as well, or its lock would read as left behind once the original goes.
    tandrel::heartbeat::watch_copy(other.m_hLockFile, m_hLockFile);
}

CzuTandrel& CzuTandrel::operator=(const CzuTandrel& other) {
    if (this == &other) return *this;
    os().close_mutex(m_hLockMutex);
    os().close_mutex(m_hCopyMutex);
    tandrel::heartbeat::forget(m_hLockFile);
    os().close_file(m_hLockFile);
    m_bLocked = other.m_bLocked;
    memcpy(m_szFilePath, other.m_szFilePath, sizeof m_szFilePath);
    memcpy(m_szLockFilePath, other.m_szLockFilePath, sizeof m_szLockFilePath);
    memcpy(m_szCopyFilePath, other.m_szCopyFilePath, sizeof m_szCopyFilePath);
    tandrel::keep_as(this, &other);
    m_hLockMutex = os().duplicate_mutex(other.m_hLockMutex);
    m_hCopyMutex = os().duplicate_mutex(other.m_hCopyMutex);
    m_hLockFile = os().duplicate_file(other.m_hLockFile);
    tandrel::heartbeat::watch_copy(other.m_hLockFile, m_hLockFile);
    m_eFileType = other.m_eFileType;
    m_dwUserData = other.m_dwUserData;
    return *this;
}

CzuTandrel::~CzuTandrel() {
    tandrel::forget_paths(this);
    os().close_mutex(m_hLockMutex);
    os().close_mutex(m_hCopyMutex);
    if (m_hLockFile != nullptr) {
        tandrel::heartbeat::forget(m_hLockFile);
        os().close_file(m_hLockFile);
        m_hLockFile = nullptr;
    }
}

namespace {

// The guarded path as its folder spells it, for a single file; a set's path, which names no file
// of its own, is looked up by its members, and stays as given (its lookup would read the folder
// every time an object is made).
bool found_as_held(const char* spelt, enumFileType type, char (&found)[tandrel::kPathCapacity]) {
    if (spelt[0] == '\0' || type == FILE_TYPE_MULTIPART || type == FILE_TYPE_ARCHIVE)
        return tandrel::copy_text(found, sizeof found, spelt);
    return os().found_spelling(spelt, found, sizeof found) != 0;
}

} // namespace

// A guarded path over 511 characters is not kept, and a path that cannot be split gets no lock
// path: a lock path made of the empty parts would lie in the current folder, shared by
// unrelated files. Nor does a lock path that names one of the guarded files themselves (a lock
// extension equal to the file's own, a member's extension for a set): nothing may ever take a
// data file for a lock file and delete it. Every operation on an empty path then finds nothing to
// act on.
//
// The lock path is formed from the one spelling that every spelling of the file shares
// ("f.dat." and the short name of f.dat are f.dat on Windows; "PROJ.DAT" of proj.dat is
// proj.dat on Linux, looked up once here), so that they all meet at one lock file, and the
// exclusive creation decides between them without a look at the folder; a path that names a
// device or a stream, on the guarded side or the lock side, has no lock path at all. The guarded
// path itself stays as the host gave it.
//
// A relative path, and the lock path formed from it, are resolved against the current folder here
// and now: that is what the host meant by them, wherever its current folder is later.
void CzuTandrel::Reset(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt) {
    const bool kept = tandrel::copy_text(m_szFilePath, sizeof m_szFilePath, pszFilePath);
    m_bLocked = 0;
    m_eFileType = eFileType;
    m_szLockFilePath[0] = '\0';
    m_szCopyFilePath[0] = '\0';
    char spelt[tandrel::kPathCapacity] = "";
    char found[tandrel::kPathCapacity] = "";
    struct Resolve {
        CzuTandrel* file;
        const char* spelt;
        const char* found;
        ~Resolve() {
            // The object acts on the guarded file as its folder spells it only where the letter
            // case was what differed; elsewhere on the path as the host gave it.
            const bool other_case = found[0] != '\0' && strcmp(found, spelt) != 0;
            tandrel::keep_guarded(file, file->m_szFilePath, file->m_szLockFilePath,
                                  other_case ? found : nullptr);
        }
    } resolve{this, spelt, found};
    char lock[tandrel::kPathCapacity];
    tandrel::PathParts parts;
    if (!kept ||
        (m_szFilePath[0] != '\0' && os().lock_spelling(m_szFilePath, spelt, sizeof spelt) == 0) ||
        !found_as_held(spelt, eFileType, found) || !tandrel::split_path(found, &parts) ||
        !tandrel::make_path(lock, sizeof lock, parts, pszLockExt) ||
        os().lock_spelling(lock, m_szLockFilePath, sizeof m_szLockFilePath) == 0) {
        m_szLockFilePath[0] = '\0';
        return;
    }
    // A set's path stands for its members, not for a file of its own name: "proj" with a null
    // extension locks at "proj", which is no member of proj.d01 to proj.d05. A single file (or a
    // kind unknown here) is its path itself.
    const bool is_set = m_eFileType == FILE_TYPE_MULTIPART || m_eFileType == FILE_TYPE_ARCHIVE;
    tandrel::FileSet set;
    bool guarded = !is_set && tandrel::equal_ignoring_case(m_szLockFilePath, found);
    if (tandrel::name_file_set(found, m_eFileType, &set))
        for (int i = 0; i < set.count; ++i)
            guarded = guarded || tandrel::equal_ignoring_case(m_szLockFilePath, set.names[i]);
    if (guarded) m_szLockFilePath[0] = '\0';
}

enumFileType CzuTandrel::GetFileType() const {
    return m_eFileType;
}

DWORD CzuTandrel::GetUserData() const {
    return m_dwUserData;
}

void CzuTandrel::SetUserData(DWORD dwUserData) {
    m_dwUserData = dwUserData;
}

int CzuTandrel::DoesFileExists(char* pszPath) const {
    tandrel::FailureScope scope;
    if (pszPath == nullptr || pszPath[0] == '\0')
        return scope.failed(tandrel::platform::Cause::kInvalidArgument, pszPath);
    if (os().exists(pszPath) || tandrel::outside::archive_knows(pszPath)) return scope.succeeded(1);
    return scope.failed(pszPath);
}

int CzuTandrel::IsFilePathValid() const {
    const tandrel::Acting at(*this);
    tandrel::FileSet set;
    switch (m_eFileType) {
    case FILE_TYPE_SINGLE:
        return at.file[0] != '\0' && os().exists(at.file);
    case FILE_TYPE_MULTIPART:
        if (!tandrel::name_file_set(at.file, m_eFileType, &set)) return 0;
        for (int i = 0; i < set.count; ++i)
            if (!os().exists(set.names[i])) return 0;
        return 1;
    case FILE_TYPE_ARCHIVE:
        return tandrel::name_file_set(at.file, m_eFileType, &set) && DoesFileExists(set.names[0]);
    default:
        return 0;
    }
}
