// Durable file steps on Windows: exclusive, flushed copies (CREATE_NEW, FlushFileBuffers);
// renames that never replace and renames that replace in one step, both written through; and
// what the copies need to know of the files around them.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <string.h>

#include <new>

namespace tandrel::platform::backend {
namespace {

using win32::failed;
using win32::failed_as;
using win32::kShareAll;

// Records why for path, and gives the outcome that error stands for.
Outcome failure(DWORD error, const char* path) {
    backend::fail(error, path);
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Outcome::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Outcome::kNoRoom;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return Outcome::kBusy;
    default:
        return Outcome::kFailed;
    }
}

} // namespace
} // namespace tandrel::platform::backend

namespace tandrel::platform::win32 {

bool pump(HANDLE in, HANDLE out) {
    constexpr DWORD kChunk = 1 << 20;
    char* buffer = new (std::nothrow) char[kChunk];
    if (buffer == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
            ok = false;
            break;
        }
    }
    delete[] buffer;
    return ok;
}

bool is_plain(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION about;
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return GetFileInformationByHandle(file, &about) && (about.dwFileAttributes & kNotPlain) == 0;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is_plain then refuses, as the POSIX
// back end refuses what O_NOFOLLOW opens. Its failure is recorded for the source's path.
HANDLE open_source(const char* path) {
    HANDLE in = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (in == INVALID_HANDLE_VALUE) return failed(in, path);
    if (is_plain(in)) return in;
    CloseHandle(in);
    SetLastError(ERROR_INVALID_FUNCTION);
    return failed_as(Cause::kNotRegularFile, INVALID_HANDLE_VALUE, path);
}

} // namespace tandrel::platform::win32

namespace tandrel::platform::backend {

Outcome copy_new(const char* source, const char* target, const FileInfo*) {
    if (source == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, target);
    HANDLE in = win32::open_source(source);
    if (in == INVALID_HANDLE_VALUE) return Outcome::kFailed; // open_source said why
    const win32::WidePath wide_target(target);
    HANDLE out = CreateFileW(wide_target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const Outcome outcome = failure(GetLastError(), target);
        CloseHandle(in);
        return outcome == Outcome::kExists || outcome == Outcome::kNoRoom ? outcome
                                                                          : Outcome::kFailed;
    }
    FILETIME written;
    bool ok = GetFileTime(in, nullptr, nullptr, &written) && win32::pump(in, out) &&
              SetFileTime(out, nullptr, nullptr, &written) && FlushFileBuffers(out);
    const DWORD error = GetLastError();
    ok = CloseHandle(out) && ok;
    CloseHandle(in);
    if (ok) return Outcome::kDone;
    DeleteFileW(wide_target.c_str());
    return failure(error, target) == Outcome::kNoRoom ? Outcome::kNoRoom : Outcome::kFailed;
}

Outcome rename_new(const char* from, const char* to) {
    if (from == nullptr || to == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, to);
    if (MoveFileExW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str(),
                    MOVEFILE_WRITE_THROUGH))
        return Outcome::kDone;
    const Outcome outcome = failure(GetLastError(), to);
    return outcome == Outcome::kExists ? outcome : Outcome::kFailed;
}

// One rename, written through: ReplaceFileA is not one step everywhere (Wine's moves the target
// aside and then the replacement in, and a process killed between the two leaves no file of that
// name at all). What of the replaced file matters to its users passes by hand: its attributes
// (read-only, hidden, system, archive) and its creation time are set on the replacement before
// the rename, so that the name never shows the new data without them. Its own security
// descriptor, alternate streams and short name do not pass; the new file takes the security that
// the folder gives to what is made in it. A read-only file refuses to be replaced, so its
// read-only bit is taken off just before the rename and given back should the rename fail.
Outcome replace_file(const char* replacement, const char* target) {
    if (replacement == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, target);
    const win32::WidePath wide_replacement(replacement), wide_target(target);
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    WIN32_FILE_ATTRIBUTE_DATA old;
    const bool plain_file =
        GetFileAttributesExW(wide_target.c_str(), GetFileExInfoStandard, &old) &&
        (old.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    const DWORD kept = plain_file ? old.dwFileAttributes & kKept : 0;
    if (plain_file) {
        HANDLE staged = CreateFileW(wide_replacement.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (staged != INVALID_HANDLE_VALUE) {
            SetFileTime(staged, &old.ftCreationTime, nullptr, nullptr);
            CloseHandle(staged);
        }
        if (!SetFileAttributesW(wide_replacement.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL))
            return failure(GetLastError(), replacement) == Outcome::kBusy ? Outcome::kBusy
                                                                          : Outcome::kFailed;
    }
    const bool unprotected =
        (kept & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(wide_target.c_str(),
                           old.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (MoveFileExW(wide_replacement.c_str(), wide_target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Outcome::kDone;
    const DWORD error = GetLastError();
    if (unprotected) SetFileAttributesW(wide_target.c_str(), old.dwFileAttributes);
    // The caller removes the replacement, which a read-only file would refuse.
    if (kept != 0) SetFileAttributesW(wide_replacement.c_str(), FILE_ATTRIBUTE_NORMAL);
    const Outcome outcome = failure(error, target);
    return outcome == Outcome::kExists ? Outcome::kFailed : outcome;
}

int file_info(const char* path, FileInfo* info) {
    if (path == nullptr || info == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(0, path);
    BY_HANDLE_FILE_INFORMATION about;
    const BOOL ok = GetFileInformationByHandle(file, &about);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return failed(0, path, error);
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    info->regular = (about.dwFileAttributes & kNotPlain) == 0;
    info->size = (static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    info->modified =
        static_cast<int64_t>((static_cast<uint64_t>(about.ftLastWriteTime.dwHighDateTime) << 32) |
                             about.ftLastWriteTime.dwLowDateTime);
    info->volume = about.dwVolumeSerialNumber;
    info->index = (static_cast<uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    info->mode = 0;
    info->owner = 0;
    info->group = 0;
    // From 100 ns since 1601 to seconds since 1970.
    const uint64_t created = (static_cast<uint64_t>(about.ftCreationTime.dwHighDateTime) << 32) |
                             about.ftCreationTime.dwLowDateTime;
    info->changed = static_cast<int64_t>(created / 10000000) - 11644473600LL;
    return 1;
}

// Windows keeps no map of a file's blocks that a process may compare (ReFS clones, but tells no
// one which blocks two files share): only one file under two names is known to hold the same bytes.
int shares_data(const char* a, const char* b) {
    FileInfo first, second;
    return file_info(a, &first) && file_info(b, &second) && first.regular && second.regular &&
                   first.volume == second.volume && first.index == second.index
               ? 1
               : 0;
}

// NTFS journals its folders, and every name this library makes durable is moved with
// MOVEFILE_WRITE_THROUGH, which returns only once the move is on the disk.
int flush_folder(const char* folder) {
    return folder != nullptr ? 1 : failed_as(Cause::kInvalidArgument, 0, folder);
}

int flush_file(HANDLE file) {
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    return FlushFileBuffers(file) ? 1 : failed(0, nullptr);
}

// FlushFileBuffers needs a handle that may write; the file itself is not written.
int flush_path(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(0, path);
    const bool plain = win32::is_plain(file);
    const bool ok = plain && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (ok) return 1;
    return plain ? failed(0, path, error) : failed_as(Cause::kNotRegularFile, 0, path);
}

int list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
    if (folder == nullptr || each == nullptr) return failed_as(Cause::kInvalidArgument, 0, folder);
    char pattern[512 + 2];
    const size_t length = strlen(folder);
    if (length + 3 > sizeof pattern) return failed_as(Cause::kNameTooLong, 0, folder);
    memcpy(pattern, folder, length);
    memcpy(pattern + length, "\\*", 3);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(win32::WidePath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return failed(0, folder);
    // A name that the code page cannot write is one that no 8-bit path of the library names.
    char name[MAX_PATH * 2];
    do
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0 &&
            win32::narrow_path(found.cFileName, name, sizeof name) != 0)
            each(name, context);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return 1;
}

namespace {

// A new file of that name for writing, or why not: it exists, there is no room, or it failed.
HANDLE open_new(const win32::WidePath& wide, const char* path, Outcome* refused) {
    HANDLE out = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) return out;
    const Outcome outcome = failure(GetLastError(), path);
    *refused = outcome == Outcome::kExists || outcome == Outcome::kNoRoom ? outcome
                                                                          : Outcome::kFailed;
    return nullptr;
}

} // namespace

Outcome write_new(const char* path, const void* data, uint32_t size) {
    if (path == nullptr || (data == nullptr && size > 0))
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, path);
    const win32::WidePath wide(path);
    Outcome refused = Outcome::kFailed;
    HANDLE out = open_new(wide, path, &refused);
    if (out == nullptr) return refused;
    DWORD put = 0;
    bool ok = WriteFile(out, data, size, &put, nullptr) && put == size && FlushFileBuffers(out);
    const DWORD error = GetLastError();
    ok = CloseHandle(out) && ok;
    if (ok) return Outcome::kDone;
    DeleteFileW(wide.c_str());
    return failure(error, path) == Outcome::kNoRoom ? Outcome::kNoRoom : Outcome::kFailed;
}

Outcome create_new(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, Outcome::kFailed, path);
    Outcome refused = Outcome::kFailed;
    HANDLE out = open_new(win32::WidePath(path), path, &refused);
    if (out == nullptr) return refused;
    CloseHandle(out);
    return Outcome::kDone;
}

} // namespace tandrel::platform::backend
