// The lock file on Windows. The holder's handle refuses delete sharing, as older holders' handles
// do, so that nobody deletes a held lock file; every reader shares read, write and delete, so
// that no reader keeps a holder from deleting its own file. The mark is a byte-range lock that
// a prober takes for an instant, which the holder waits out.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include <wchar.h>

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

namespace {

// The directory query of ntdll, which the SDK headers do not declare; looked up once.
using QueryDirectory = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                        PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                        PUNICODE_STRING, BOOLEAN);

QueryDirectory query_directory() {
    static const QueryDirectory query = reinterpret_cast<QueryDirectory>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll"), "NtQueryDirectoryFile")));
    return query;
}

constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);

} // namespace

Listed index_in_folder(const char* path, LONGLONG index) {
    constexpr DWORD kWide = 1024; // paths are at most 511 bytes, and a byte is at most a character
    WCHAR given[kWide], full[kWide];
    const QueryDirectory query = query_directory();
    if (query == nullptr || MultiByteToWideChar(CP_ACP, 0, path, -1, given, kWide) == 0)
        return Listed::kCannotTell;
    const DWORD length = GetFullPathNameW(given, kWide, full, nullptr);
    if (length == 0 || length >= kWide) return Listed::kCannotTell;
    DWORD cut = length;
    while (cut > 0 && full[cut - 1] != L'\\')
        --cut;
    const WCHAR* name = full + cut;
    const size_t name_length = length - cut;
    // A mask with a wildcard in it would match other names; a folder part is needed too.
    if (cut == 0 || name_length == 0 || name_length > 255 || wcspbrk(name, L"*?<>\"") != nullptr)
        return Listed::kCannotTell;
    WCHAR mask_text[256];
    wmemcpy(mask_text, name, name_length);
    // The folder keeps its last separator only where it is a drive's root (C:\).
    full[cut == 3 && full[1] == L':' ? cut : cut - 1] = L'\0';

    HANDLE folder = CreateFileW(full, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Listed::kCannotTell;
    UNICODE_STRING mask;
    mask.Buffer = mask_text;
    mask.Length = static_cast<USHORT>(name_length * sizeof(WCHAR));
    mask.MaximumLength = mask.Length;
    // One entry with a name of up to 255 characters.
    alignas(
        LONGLONG) unsigned char entry[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 256 * sizeof(WCHAR)];
    IO_STATUS_BLOCK status;
    const NTSTATUS result = query(folder, nullptr, nullptr, nullptr, &status, entry, sizeof entry,
                                  FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    CloseHandle(folder);
    if (result == kNoSuchFile || result == kNoMoreFiles) return Listed::kMissing;
    if (result < 0) return Listed::kCannotTell;
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(entry);
    if (info->FileId.QuadPart == 0) return Listed::kCannotTell; // no index in the listing
    return info->FileId.QuadPart == index ? Listed::kSame : Listed::kOther;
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

// The file's index on its volume. Every pair of handles compared here was opened by one name,
// and thus on one volume, so the volume's serial number is not asked for: it is what makes
// GetFileInformationByHandle slow (a quarter of a millisecond under Wine, twice per Unlock).
bool file_index(HANDLE file, LONGLONG* index) {
    IO_STATUS_BLOCK status;
    FILE_INTERNAL_INFORMATION info;
    if (NtQueryInformationFile(file, &status, &info, sizeof info, FileInternalInformation) < 0)
        return false;
    *index = info.IndexNumber.QuadPart;
    return true;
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
    LONGLONG held;
    const bool known = file_index(holder, &held);
    CloseHandle(holder);
    if (!known || path == nullptr) return 0;
    const ULONGLONG until = GetTickCount64() + kOlderReaderMs;
    HANDLE file;
    while ((file = open_shared(path, DELETE | FILE_READ_ATTRIBUTES)) == nullptr) {
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= until) return 0;
        Sleep(2);
    }
    LONGLONG named;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool deleted =
        file_index(file, &named) && named == held &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return deleted;
}

// The holder asks this each time a host polls its lock, so the lock file itself is not opened:
// under Wine every open of a file that somebody has byte-range locked keeps a descriptor of the
// wine server until the lock ends. The name is looked up in its folder instead, whose entry gives
// the same file index; only the folder is opened, and it carries no lock. A name that the folder
// lookup cannot answer (a wildcard character in it, a file system without file indexes in its
// listing) is opened for its attributes, which takes part in no sharing check.
int is_file_at(HANDLE file, const char* path) {
    if (file == nullptr || path == nullptr) return 0;
    LONGLONG held;
    if (!file_index(file, &held)) return 0;
    switch (win32::index_in_folder(path, held)) {
    case win32::Listed::kSame:
        return 1;
    case win32::Listed::kOther:
    case win32::Listed::kMissing:
        return 0;
    case win32::Listed::kCannotTell:
        break;
    }
    HANDLE named = open_shared(path, FILE_READ_ATTRIBUTES);
    if (named == nullptr) return 0;
    LONGLONG index;
    const bool same = file_index(named, &index) && index == held;
    CloseHandle(named);
    return same;
}

} // namespace tandrel::platform::backend
