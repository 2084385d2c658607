// The lock file on Windows. The holder's handle refuses delete sharing, as older holders' handles
// do, so that nobody deletes a held lock file; every reader shares read, write and delete, so
// that no reader keeps a holder from deleting its own file. The mark is a byte-range lock that
// a prober takes for an instant, which the holder waits out.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::win32 {

bool lock_mark(HANDLE file) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kMarkOffset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(kMarkOffset >> 32);
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_mark(HANDLE file) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kMarkOffset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(kMarkOffset >> 32);
    UnlockFileEx(file, 0, 1, 0, &at);
}

} // namespace tandrel::platform::win32

namespace tandrel::platform::backend {
namespace {

using win32::kShareAll;
using win32::lock_mark;

constexpr DWORD kHolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONGLONG kPendingDeletionMs = 1000; // a reader that still holds a deleted name
constexpr ULONGLONG kOlderReaderMs = 2000;     // a reader that does not share deletion
constexpr ULONGLONG kProbeMs = 200;            // a prober holds the mark for an instant only

// Takes the mark, waiting out probers for at most patience ms. False with the last error set:
// ERROR_LOCK_VIOLATION while somebody else holds it.
bool take_mark(HANDLE file, ULONGLONG patience) {
    const ULONGLONG until = GetTickCount64() + patience;
    for (;;) {
        if (lock_mark(file)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= until) return false;
        Sleep(1);
    }
}

// A name whose deletion is pending (some reader still has it open) refuses CREATE_NEW with
// access denied, as it refuses to be looked at; a name that does not exist is a real denial.
bool deletion_pending(const char* path) {
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

// The file's identity: its volume's serial number and its index there. Through
// GetFileInformationByHandle, of KERNEL32, so that the DLL needs nothing of ntdll's own interface.
// Under Wine it costs about 0.7 ms a call (it asks for the volume too), twice per Unlock; the
// KERNEL32 calls that would give the index alone (FileIdInfo) ask for the volume all the same.
struct FileIdentity {
    DWORD volume;
    DWORD high;
    DWORD low;
};

bool file_index(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

bool same_file(HANDLE a, HANDLE b) {
    FileIdentity first, second;
    return file_index(a, &first) && file_index(b, &second) && same_identity(first, second);
}

// A file on a disk that is neither a folder nor a link.
bool is_plain_file(HANDLE file) {
    FILE_BASIC_INFO info;
    return GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) &&
           (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// path opened with access, sharing everything, the name itself if it is a link.
HANDLE open_shared(const char* path, DWORD access) {
    HANDLE file = CreateFileA(path, access, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

} // namespace

HANDLE create_lock_file(const char* path, const void* text, uint32_t size) {
    if (path == nullptr || (text == nullptr && size != 0)) return nullptr;
    const ULONGLONG until = GetTickCount64() + kPendingDeletionMs;
    HANDLE file;
    for (;;) {
        file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kHolderSharing, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_ACCESS_DENIED || !deletion_pending(path) ||
            GetTickCount64() >= until)
            return nullptr;
        Sleep(5);
    }
    take_mark(file, kProbeMs); // without byte-range locks the refused deletion still tells
    DWORD written = 0;
    if (WriteFile(file, text, size, &written, nullptr) && written == size) return file;
    remove_lock_file(file, path);
    return nullptr;
}

HANDLE adopt_lock_file(const char* path) {
    if (path == nullptr) return nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kHolderSharing, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER end = {};
    if ((!take_mark(file, kProbeMs) && GetLastError() == ERROR_LOCK_VIOLATION) ||
        !is_plain_file(file) || !SetFilePointerEx(file, end, nullptr, FILE_END)) {
        CloseHandle(file);
        return nullptr;
    }
    return file;
}

// A link, a folder or a device is never a lock file; nor is a name that cannot be looked at.
Entry lock_entry(const char* path) {
    if (path == nullptr) return Entry::kNone;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME
                   ? Entry::kNone
                   : Entry::kOther;
    }
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & kNotAFile) != 0 ? Entry::kOther : Entry::kFile;
}

HANDLE open_to_read(const char* path) {
    if (path == nullptr) return nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (is_plain_file(file)) return file;
    CloseHandle(file);
    return nullptr;
}

// The holder's own handle refuses delete sharing, so it is closed first, and the name is opened
// again for deletion; the file index that the holder's handle had decides whether the name is still
// its file. Between the two the file is briefly unmarked; the index check keeps that moment from
// costing another holder its lock. An older reader that does not share deletion is waited out,
// for a bounded time.
int remove_lock_file(HANDLE holder, const char* path) {
    if (holder == nullptr) return 0;
    FileIdentity held;
    const bool known = file_index(holder, &held);
    CloseHandle(holder);
    if (!known || path == nullptr) return 0;
    const ULONGLONG until = GetTickCount64() + kOlderReaderMs;
    HANDLE file;
    while ((file = open_shared(path, DELETE | FILE_READ_ATTRIBUTES)) == nullptr) {
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= until) return 0;
        Sleep(2);
    }
    FileIdentity named;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool deleted =
        file_index(file, &named) && same_identity(named, held) &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return deleted;
}

// Asking for attributes only takes part in no sharing check: a holder is never disturbed.
int is_file_at(HANDLE file, const char* path) {
    if (file == nullptr || path == nullptr) return 0;
    HANDLE named = open_shared(path, FILE_READ_ATTRIBUTES);
    if (named == nullptr) return 0;
    const bool same = same_file(file, named);
    CloseHandle(named);
    return same;
}

} // namespace tandrel::platform::backend
