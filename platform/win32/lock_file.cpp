// The lock file on Windows. The holder's handle refuses delete sharing, as older holders' handles
// do, so that nobody deletes a held lock file; every reader shares read, write and delete, so
// that no reader keeps a holder from deleting its own file. The mark is a byte-range lock that
// a prober takes for an instant, which the holder waits out. A creator that does not get the mark
// of the file it made has lost it to someone who took it over, and leaves it to them.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <stdio.h>
#include <wchar.h>

#include <atomic>

namespace tandrel::platform::win32 {

namespace {

bool lock_byte(HANDLE file, uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_byte(HANDLE file, uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    UnlockFileEx(file, 0, 1, 0, &at);
}

} // namespace

bool lock_mark(HANDLE file) {
    return lock_byte(file, kMarkOffset);
}

void unlock_mark(HANDLE file) {
    unlock_byte(file, kMarkOffset);
}

namespace {

// The directory query of ntdll, which the SDK headers do not declare; looked up once.
using QueryDirectory = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                        PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                        PUNICODE_STRING, BOOLEAN);

std::atomic<void*> g_query_directory{nullptr};

QueryDirectory query_directory() {
    return reinterpret_cast<QueryDirectory>(
        win32::system_function(&g_query_directory, "ntdll", "NtQueryDirectoryFile"));
}

constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);

} // namespace

void look_up_index_query() {
    query_directory();
}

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

using win32::failed;
using win32::failed_as;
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
    return GetFileAttributesW(win32::WidePath(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

// The file's identity: its volume's serial number and its index there. Through
// GetFileInformationByHandle, of KERNEL32, so that the DLL needs nothing of ntdll's own interface.
// Under Wine it costs about a millisecond a call: the volume's serial comes from the mount
// manager, in a process of its own (FileIdInfo asks for it all the same). So the removal asks
// for identities only where the proof byte cannot tell.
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

// The file's index alone, which needs no query of its volume: ntdll's FileInternalInformation, the
// very index that GetFileInformationByHandle gives, looked up rather than linked, and a microsecond
// where the whole identity costs a millisecond under Wine. Where ntdll does not answer, the index
// of the whole identity.
using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                          FILE_INFORMATION_CLASS);
std::atomic<void*> g_query_information{nullptr};

bool index_alone(HANDLE file, LONGLONG* index) {
    struct Internal {
        LARGE_INTEGER index;
    } info;
    constexpr auto kInternal = static_cast<FILE_INFORMATION_CLASS>(6); // FileInternalInformation
    const auto query = reinterpret_cast<QueryInformation>(
        win32::system_function(&g_query_information, "ntdll", "NtQueryInformationFile"));
    IO_STATUS_BLOCK status;
    if (query != nullptr && query(file, &status, &info, sizeof info, kInternal) >= 0) {
        *index = info.index.QuadPart;
        return true;
    }
    FileIdentity identity;
    if (!file_index(file, &identity)) return false;
    *index = static_cast<LONGLONG>((static_cast<ULONGLONG>(identity.high) << 32) | identity.low);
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
    HANDLE file =
        CreateFileW(win32::WidePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

} // namespace

HANDLE create_lock_file(const char* path, const void* text, uint32_t size) {
    if (path == nullptr || (text == nullptr && size != 0))
        return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    if (win32::name_too_long(path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return failed<HANDLE>(nullptr, path, ERROR_FILENAME_EXCED_RANGE);
    }
    const ULONGLONG until = GetTickCount64() + kPendingDeletionMs;
    const win32::WidePath wide(path);
    HANDLE file;
    for (;;) {
        file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kHolderSharing, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED || !deletion_pending(path) || GetTickCount64() >= until) {
            SetLastError(error);
            return failed<HANDLE>(nullptr, path, error);
        }
        Sleep(5);
    }
    // CREATE_NEW shows the name at once, so somebody may have taken the fresh file over before
    // this handle marks it: whoever holds the mark holds the file, and this creator has lost.
    // Without byte-range locks at all the refused deletion still tells.
    if (!take_mark(file, kProbeMs) && GetLastError() == ERROR_LOCK_VIOLATION) {
        CloseHandle(file);
        SetLastError(ERROR_FILE_EXISTS);
        return failed<HANDLE>(nullptr, path, ERROR_FILE_EXISTS);
    }
    DWORD written = 0;
    if (WriteFile(file, text, size, &written, nullptr) && written == size) return file;
    const DWORD error = written == size ? GetLastError() : ERROR_DISK_FULL;
    remove_lock_file(file, path);
    SetLastError(error);
    return failed<HANDLE>(nullptr, path, error);
}

HANDLE adopt_lock_file(const char* path) {
    if (path == nullptr) return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    HANDLE file =
        CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kHolderSharing,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed<HANDLE>(nullptr, path);
    LARGE_INTEGER end = {};
    const bool held_elsewhere =
        !take_mark(file, kProbeMs) && GetLastError() == ERROR_LOCK_VIOLATION;
    const bool plain = !held_elsewhere && is_plain_file(file);
    if (held_elsewhere || !plain || !SetFilePointerEx(file, end, nullptr, FILE_END)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (held_elsewhere) return failed<HANDLE>(nullptr, path, ERROR_LOCK_VIOLATION);
        return plain ? failed<HANDLE>(nullptr, path, error)
                     : failed_as<HANDLE>(Cause::kNotRegularFile, nullptr, path);
    }
    return file;
}

// A link, a folder or a device is never a lock file; nor is a name that cannot be looked at.
Entry lock_entry(const char* path) {
    if (path == nullptr) return Entry::kNone;
    const DWORD attributes = GetFileAttributesW(win32::WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME
                   ? Entry::kNone
                   : failed(Entry::kOther, path, error);
    }
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & kNotAFile) != 0 ? Entry::kOther : Entry::kFile;
}

HANDLE open_to_read(const char* path) {
    if (path == nullptr) return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed<HANDLE>(nullptr, path);
    if (is_plain_file(file)) return file;
    CloseHandle(file);
    return failed_as<HANDLE>(Cause::kNotRegularFile, nullptr, path);
}

namespace {

// The names that Unlock gives a lock file it deletes, so that its name is free at once:
// "<lock>.tandrel-gone", then "<lock>.1.tandrel-gone" to "<lock>.3.tandrel-gone" while a reader
// still has an earlier one open. Few and fixed, so that a later Unlock finds one that a crash left
// behind without listing the folder. As a wide full path for a rename; false when it does not fit.
constexpr int kGoneNames = 4;

bool gone_name(const char* path, int slot, WCHAR* out, DWORD capacity) {
    char name[MAX_PATH + 64];
    const int length = slot == 0 ? snprintf(name, sizeof name, "%s.tandrel-gone", path)
                                 : snprintf(name, sizeof name, "%s.%d.tandrel-gone", path, slot);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof name) return false;
    WCHAR wide[MAX_PATH + 64];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH + 64) == 0)
        return false;
    const DWORD full = GetFullPathNameW(wide, capacity, out, nullptr);
    return full > 0 && full < capacity;
}

constexpr LONGLONG kLongestLockFile = 837; // two lines, the longest holder, one copy entry

// Deletes the file at a gone name when it is one that an Unlock left there and no longer deletes:
// a plain file of a lock file's size whose mark nobody holds (the Unlock that gave the name holds
// it until the file is deleted) and whose deletion is not already pending (which refuses the
// open). Nonzero when it is gone.
bool remove_left_gone(const WCHAR* name) {
    HANDLE file = CreateFileW(name, DELETE | GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    bool removed = is_plain_file(file) && GetFileSizeEx(file, &size) &&
                   size.QuadPart <= kLongestLockFile && lock_mark(file);
    if (removed) {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
        win32::unlock_mark(file);
    }
    CloseHandle(file);
    return removed;
}

// Gives the file that file is open on (with DELETE access) a gone name in its folder, so that its
// name is free at once even while readers still have it open and its deletion waits for them. A
// gone name that a crash left taken is cleared on the way. False when no gone name can be had.
bool rename_away(HANDLE file, const char* path) {
    constexpr DWORD kNameCapacity = MAX_PATH + 64;
    alignas(FILE_RENAME_INFO) unsigned char
        buffer[sizeof(FILE_RENAME_INFO) + kNameCapacity * sizeof(WCHAR)] = {};
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    for (int slot = 0; slot < kGoneNames; ++slot) {
        if (!gone_name(path, slot, rename->FileName, kNameCapacity)) return false;
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(wcslen(rename->FileName) * sizeof(WCHAR));
        for (int tries = 0; tries < 2; ++tries) {
            if (SetFileInformationByHandle(file, FileRenameInfo, rename, sizeof buffer))
                return true;
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
            if (!remove_left_gone(rename->FileName)) break; // in use: the next name
        }
    }
    return false;
}

} // namespace

namespace {

// The byte that proves two handles open on one file: far past the mark, and numbered by this
// process and a count of its removals, so that no other removal anywhere locks it at the same
// time. Byte-range locks belong to the file, so a handle that cannot take the byte while another
// handle holds it is open on that holder's file, and one that takes it is not. The proof costs
// one lock request; the file identities that would tell the same cost a query of the volume each,
// which under Wine goes to the mount manager's process and takes about a millisecond.
std::atomic<uint32_t> g_removals{0};

uint64_t proof_offset() {
    const uint32_t count = g_removals.fetch_add(1, std::memory_order_relaxed) & 0xFFFFFu;
    return (kMarkOffset << 1) + (uint64_t{GetCurrentProcessId()} << 20) + count;
}

enum class Proof {
    kSame,       // the byte is held: that file
    kOther,      // the byte was free: another file
    kCannotTell, // the file system gave another answer (no byte-range locks there)
};

// What a try of the proof byte through file says, while a handle of this removal holds it.
Proof prove(HANDLE file, uint64_t proof) {
    if (win32::lock_byte(file, proof)) {
        win32::unlock_byte(file, proof);
        return Proof::kOther;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Proof::kSame : Proof::kCannotTell;
}

} // namespace

// The holder's own handle refuses delete sharing, and no handle with DELETE access can be open
// beside it: that would refuse every older reader, which opens without sharing deletion. So the
// mark goes over to a second handle that shares everything first, the holder's handle is closed,
// and the name is opened again for deletion. The second handle takes the proof byte: that the
// holder cannot take it shows that the name named the holder's file, and that the handle opened
// for deletion cannot take it shows that the name still names it. Where the file system answers
// neither way, the file identities decide, as the holder's recorded before it was closed. The
// file is renamed away before its deletion, so that the name is free when this returns, though
// readers still have the file open. Only the instant between dropping the mark and taking it again
// through the second handle is unmarked, which readers wait out with a second look. Somebody who
// took the mark in that instant has taken the file over, and keeps it. An older reader that does
// not share deletion is waited out, for a bounded time.
int remove_lock_file(HANDLE holder, const char* path) {
    if (holder == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    const uint64_t proof = proof_offset();
    HANDLE marker = path != nullptr ? open_shared(path, GENERIC_READ | GENERIC_WRITE) : nullptr;
    // proving: the marker holds the proof byte and is open on the holder's file.
    bool proving = marker != nullptr && win32::lock_byte(marker, proof);
    if (proving) {
        const Proof holder_says = prove(holder, proof);
        if (holder_says != Proof::kSame) {
            win32::unlock_byte(marker, proof);
            proving = false;
        }
        if (holder_says == Proof::kOther) {
            CloseHandle(marker);
            marker = nullptr;
        }
    }
    FileIdentity held;
    const bool known = proving || file_index(holder, &held);
    FileIdentity marked;
    if (!proving && marker != nullptr &&
        (!known || !file_index(marker, &marked) || !same_identity(marked, held))) {
        CloseHandle(marker);
        marker = nullptr;
    }
    bool taken_over = false;
    if (marker != nullptr) {
        win32::unlock_mark(holder);
        taken_over = !take_mark(marker, kProbeMs) && GetLastError() == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(holder);
    const auto finish = [&](bool deleted) {
        if (marker != nullptr) CloseHandle(marker);
        return deleted ? 1 : 0;
    };
    if (taken_over) return failed_as(Cause::kLockTakenAway, finish(false), path);
    if (!known || path == nullptr) {
        const DWORD error = path == nullptr ? ERROR_INVALID_PARAMETER : GetLastError();
        return failed(finish(false), path, error);
    }
    const ULONGLONG until = GetTickCount64() + kOlderReaderMs;
    HANDLE file;
    while ((file = open_shared(path, DELETE | FILE_READ_ATTRIBUTES)) == nullptr) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || GetTickCount64() >= until)
            return failed(finish(false), path, error);
        Sleep(2);
    }
    // indexed: whether it could be told that the name holds the holder's file or another.
    bool indexed = true, deleted = false;
    const Proof named = proving ? prove(file, proof) : Proof::kCannotTell;
    if (named != Proof::kCannotTell) {
        deleted = named == Proof::kSame;
    } else {
        // When proving, the marker's identity is the holder's: the proof showed it the same file.
        FileIdentity found;
        indexed = file_index(file, &found) && (!proving || file_index(marker, &held));
        deleted = indexed && same_identity(found, held);
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool own = deleted;
    if (deleted) {
        rename_away(file, path); // where it cannot, the name is free once the readers close it
        deleted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
    }
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (deleted) return finish(true);
    // The name holds another file now: somebody else's lock.
    if (indexed && !own) return failed_as(Cause::kLockTakenAway, finish(false), path);
    return failed(finish(false), path, error);
}

// The holder asks this each time a host polls its lock, so the lock file itself is not opened:
// under Wine every open of a file that somebody has byte-range locked keeps a descriptor of the
// wine server until the lock ends. The name is looked up in its folder instead, whose entry gives
// the same file index; only the folder is opened, and it carries no lock. A name that the folder
// lookup cannot answer (a wildcard character in it, a file system without file indexes in its
// listing) is opened for its attributes, which takes part in no sharing check.
int is_file_at(HANDLE file, const char* path) {
    if (file == nullptr || path == nullptr) return 0;
    // The listing gives the index within the folder's own volume.
    LONGLONG index = 0;
    if (!index_alone(file, &index)) return 0;
    switch (win32::index_in_folder(path, index)) {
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
    FileIdentity held, found;
    const bool same =
        file_index(file, &held) && file_index(named, &found) && same_identity(found, held);
    CloseHandle(named);
    return same;
}

// Windows makes no unnamed files; a name of its own is linked as CreateHardLinkW does.
int link_file(HANDLE, const char* existing, const char* name) {
    if (existing == nullptr || name == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return failed(0, name, ERROR_NOT_SUPPORTED);
    }
    return CreateHardLinkW(win32::WidePath(name).c_str(), win32::WidePath(existing).c_str(),
                           nullptr) != 0
               ? 1
               : failed(0, name);
}

int link_unnamed_in(HANDLE, HANDLE, const char* name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return failed(0, name, ERROR_NOT_SUPPORTED);
}

namespace {

// Wine keeps no creation time of a Unix file system's file: it reports the earlier of the
// modification and the change time, which a time set on the file moves, and so tells nothing of
// its making. A creation time that is either of them to the 100 ns is that stand-in there.
bool stands_in_for_birth(const FILE_BASIC_INFO& info) {
    return (info.CreationTime.QuadPart == info.LastWriteTime.QuadPart ||
            info.CreationTime.QuadPart == info.ChangeTime.QuadPart) &&
           win32::under_wine();
}

} // namespace

// Every Windows file system of note records a creation time; FILETIME counts 100 ns from 1601.
int creation_time(HANDLE file, const char* path, int64_t* seconds) {
    if (seconds == nullptr || (file == nullptr && path == nullptr))
        return failed_as(Cause::kInvalidArgument, 0, path);
    HANDLE opened = file == nullptr ? open_shared(path, FILE_READ_ATTRIBUTES) : nullptr;
    if (file == nullptr && opened == nullptr) return failed(0, path);
    FILE_BASIC_INFO info;
    const bool known = GetFileInformationByHandleEx(file != nullptr ? file : opened, FileBasicInfo,
                                                    &info, sizeof info) != 0;
    const DWORD error = GetLastError();
    if (opened != nullptr) CloseHandle(opened);
    if (!known) return failed(0, path, error);
    if (info.CreationTime.QuadPart <= 0) return failed_as(Cause::kUnsupported, 0, path);
    constexpr int64_t kFrom1601 = 11644473600; // seconds from 1601 to 1970
    if (stands_in_for_birth(info)) {
        *seconds = info.ChangeTime.QuadPart / 10000000 - kFrom1601;
        return 2;
    }
    *seconds = info.CreationTime.QuadPart / 10000000 - kFrom1601;
    return 1;
}

} // namespace tandrel::platform::backend
