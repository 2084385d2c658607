// Whether a lock file's holder is still there, on Windows. There is no call that only tests a
// byte-range lock, so the probe takes the mark and drops it at once; a holder that meets the
// probe's instant waits it out. An older holder without the mark is seen by its handle, which
// refuses delete sharing. And whether a process of this computer, the writer of a partial copy,
// still runs. Under Wine, which calls every drive fixed, the Unix side tells what file system a
// lock file lies on.
#include "platform/backend.h"
#include "platform/posix/file_systems.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>

namespace tandrel::platform::backend {
namespace {

// Wine is told by the export of its own ntdll, which Windows does not have; nothing links to it.
std::atomic<void*> g_wine_version{nullptr};
std::atomic<void*> g_to_dos{nullptr};

bool under_wine() {
    return win32::system_function(&g_wine_version, "ntdll", "wine_get_version") != nullptr;
}

// The Windows name of a Unix path, which Wine maps (its Z: drive is the Unix root); into out.
bool dos_name(const char* unix_path, WCHAR* out, size_t capacity) {
    using ToDos = WCHAR*(CDECL*)(const char*);
    const ToDos to_dos = reinterpret_cast<ToDos>(
        win32::system_function(&g_to_dos, "kernel32", "wine_get_dos_file_name"));
    WCHAR* name = to_dos != nullptr ? to_dos(unix_path) : nullptr;
    if (name == nullptr) return false;
    const size_t length = wcslen(name);
    const bool fits = length < capacity;
    if (fits) wmemcpy(out, name, length + 1);
    HeapFree(GetProcessHeap(), 0, name);
    return fits;
}

// Reads at most capacity - 1 bytes of a small file, terminated; false when it cannot be opened.
bool read_small(const WCHAR* path, char* text, DWORD capacity) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD total = 0, got = 0;
    while (total + 1 < capacity &&
           ReadFile(file, text + total, capacity - 1 - total, &got, nullptr) && got > 0)
        total += got;
    CloseHandle(file);
    text[total] = '\0';
    return true;
}

// The number behind "key:\t" in an fdinfo text; -1 when it is not there.
long long fdinfo_field(const char* text, const char* key) {
    for (const char* at = strstr(text, key); at != nullptr; at = strstr(at + 1, key))
        if (at == text || at[-1] == '\n') return strtoll(at + strlen(key), nullptr, 10);
    return -1;
}

constexpr int kMountsAtMost = 8;

// The mounts (by mountinfo's id) on which the wine server holds a descriptor of the file with
// this index. Every Windows handle has its descriptor in the server, so the handle that asks is
// among them, and the kernel has resolved every link on the way: no path needs to be matched.
// Another file of the same index on another file system can add a mount, never hide one.
int mounts_of(LONGLONG index, long long* mounts) {
    // The server opens the files, so /proc/self read through Wine is the server's; but Wine looks
    // a name up in the calling process first, where the server's descriptors are no names. So the
    // server's own number names its folder.
    WCHAR path[MAX_PATH];
    char stat[512];
    if (!dos_name("/proc/self/stat", path, MAX_PATH) || !read_small(path, stat, sizeof stat))
        return 0;
    const long server = strtol(stat, nullptr, 10);
    char unix_folder[64];
    if (server <= 0 || snprintf(unix_folder, sizeof unix_folder, "/proc/%ld/fdinfo", server) <= 0)
        return 0;
    WCHAR folder[MAX_PATH];
    if (!dos_name(unix_folder, folder, MAX_PATH - 16)) return 0;
    const size_t length = wcslen(folder);
    WCHAR pattern[MAX_PATH];
    wmemcpy(pattern, folder, length);
    wmemcpy(pattern + length, L"\\*", 3);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        const size_t name_length = wcslen(found.cFileName);
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9' ||
            length + 1 + name_length >= MAX_PATH)
            continue;
        wmemcpy(path, folder, length);
        path[length] = L'\\';
        wmemcpy(path + length + 1, found.cFileName, name_length + 1);
        char text[4096];
        if (!read_small(path, text, sizeof text) || fdinfo_field(text, "ino:") != index) continue;
        const long long mount = fdinfo_field(text, "mnt_id:");
        bool known = mount < 0;
        for (int i = 0; i < count && !known; ++i)
            known = mounts[i] == mount;
        if (!known && count == kMountsAtMost) {
            count = 0; // more than can be told apart: nothing is trusted
            break;
        }
        if (!known) mounts[count++] = mount;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// Whether every one of the mounts carries byte-range locks to all of its users, by the rules of
// the Linux back end applied to mountinfo's lines ("36 35 98:0 /root /mnt rw - ext4 /dev/vda rw").
bool mounts_reach_all(const long long* mounts, int count) {
    WCHAR path[MAX_PATH];
    if (!dos_name("/proc/self/mountinfo", path, MAX_PATH)) return false;
    constexpr DWORD kTable = 256 * 1024;
    char* table = new (std::nothrow) char[kTable];
    if (table == nullptr) return false;
    bool seen[kMountsAtMost] = {};
    bool reach = read_small(path, table, kTable) && strlen(table) + 1 < kTable;
    for (char* line = table; reach && *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        const long long id = strtoll(line, nullptr, 10);
        for (int i = 0; i < count; ++i) {
            if (mounts[i] != id) continue;
            char* rest = strstr(line, " - ");
            char* type = rest != nullptr ? rest + 3 : nullptr;
            char* source = type != nullptr ? strchr(type, ' ') : nullptr;
            char* options = source != nullptr ? strchr(source + 1, ' ') : nullptr;
            if (options == nullptr) {
                reach = false;
                break;
            }
            *source = '\0';
            seen[i] = true;
            reach = posix::mount_locks_reach_all(type, options + 1);
            break;
        }
        line = end != nullptr ? end + 1 : line + strlen(line);
    }
    delete[] table;
    for (int i = 0; i < count; ++i)
        reach = reach && seen[i];
    return reach && count > 0;
}

// Wine's file index is the Unix inode; KERNEL32 gives it, so the DLL needs nothing of ntdll.
bool wine_locks_reach_all(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (file == nullptr || !GetFileInformationByHandle(file, &info)) return false;
    long long mounts[kMountsAtMost];
    const int count = mounts_of(
        static_cast<long long>((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                               info.nFileIndexLow),
        mounts);
    return mounts_reach_all(mounts, count);
}

} // namespace

Mark probe_mark(HANDLE file) {
    if (file == nullptr) return Mark::kUnknown;
    if (win32::lock_mark(file)) {
        win32::unlock_mark(file);
        return Mark::kFree;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Mark::kHeld : Mark::kUnknown;
}

int delete_refused(const char* path) {
    if (path == nullptr) return 0;
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), DELETE, win32::kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// A holder that keeps no mark is seen by delete_refused here, under Wine too.
int opened_unseen(HANDLE) {
    return 0;
}

// Disks of this computer, and shares through Windows' own SMB client (UNC paths and mapped
// drives), carry byte-range locks to everyone; a drive of unknown kind is not trusted. Wine calls
// every drive fixed, a FUSE folder too, so there the file system under the file decides. The path
// is taken at its full length, as long as the library's paths go.
int locks_reach_all(HANDLE file, const char* path) {
    if (under_wine()) return wine_locks_reach_all(file);
    if (path == nullptr) return 0;
    wchar_t full[win32::kWideCapacity];
    const DWORD length =
        GetFullPathNameW(win32::WidePath(path).c_str(), win32::kWideCapacity, full, nullptr);
    if (length == 0 || length >= win32::kWideCapacity) return 0;
    const wchar_t* at = full;
    if (at[0] == L'\\' && at[1] == L'\\' && at[2] == L'?' && at[3] == L'\\') {
        at += 4;
        if (at[0] == L'U' && at[1] == L'N' && at[2] == L'C' && at[3] == L'\\') return 1;
    }
    if (at[0] == L'\\' && at[1] == L'\\') return 1;
    if (at[0] == L'\0' || at[1] != L':' || at[2] == L'\0') return 0;
    const wchar_t root[4] = {at[0], L':', L'\\', L'\0'};
    switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOTE:
    case DRIVE_REMOVABLE:
    case DRIVE_RAMDISK:
    case DRIVE_CDROM:
        return 1;
    default:
        return 0;
    }
}

uint32_t process_id() {
    return GetCurrentProcessId();
}

// A process that may not be opened for want of rights exists, and so runs. One whose exit code
// is STILL_ACTIVE counts as running even if it ended with that code: a partial file is left
// alone a while longer, never taken from a writer that still writes it.
int process_alive(uint32_t id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace tandrel::platform::backend
