// Whether a lock file's holder is still there, on Windows. There is no call that only tests a
// byte-range lock, so the probe takes the mark and drops it at once; a holder that meets the
// probe's instant waits it out. An older holder without the mark is seen by its handle, which
// refuses delete sharing. And whether a process of this computer, the writer of a partial copy,
// still runs. Under Wine, which calls every drive fixed, the Unix side tells what file system a
// lock file lies on.
#include "platform/backend.h"
#include "platform/posix/file_systems.h"
#include "platform/process_lock.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <mutex>
#include <new>

namespace tandrel::platform::win32 {
namespace {
std::atomic<void*> g_wine_version{nullptr};
} // namespace

bool under_wine() {
    return system_function(&g_wine_version, "ntdll", "wine_get_version") != nullptr;
}

} // namespace tandrel::platform::win32

namespace tandrel::platform::backend {
namespace {

using win32::under_wine;

std::atomic<void*> g_to_dos{nullptr};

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

// One line of the wine server's /proc/self/mountinfo, cut into its fields in place:
// "36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/root rw,errors=continue".
struct Mount {
    long long id;
    long long parent;
    const char* point; // where it is mounted, its escapes (\040 for a blank) undone
    const char* mount_options;
    const char* type;
    const char* source;
    const char* options; // the file system's own
};

// The mount table of the wine server, which opens every file and so also /proc/self/mountinfo
// when a Windows program asks for it; its text and its lines.
class MountTable {
public:
    ~MountTable() {
        delete[] mounts_;
        delete[] text_;
    }

    bool read() {
        WCHAR path[MAX_PATH];
        if (!dos_name("/proc/self/mountinfo", path, MAX_PATH)) return false;
        // Wine checks the whole buffer of a read, and a large fresh one costs more than the read
        // itself: a small one first, which holds the table of most machines.
        for (DWORD capacity : {kFirstText, kText}) {
            delete[] text_;
            text_ = new (std::nothrow) char[capacity];
            if (text_ == nullptr || !read_small(path, text_, capacity)) return false;
            if (strlen(text_) + 1 < capacity) break;
            if (capacity == kText) return false;
        }
        // FNV-1a of the whole table: a verdict found for a folder holds while it is the same.
        for (const char* c = text_; *c != '\0'; ++c)
            digest_ = (digest_ ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
        int lines = 0;
        for (const char* c = text_; *c != '\0'; ++c)
            lines += *c == '\n';
        mounts_ = new (std::nothrow) Mount[lines + 1];
        if (mounts_ == nullptr) return false;
        for (char* line = text_; *line != '\0';) {
            char* end = strchr(line, '\n');
            if (end != nullptr) *end = '\0';
            if (!cut(line, &mounts_[count_])) return false;
            ++count_;
            line = end != nullptr ? end + 1 : line + strlen(line);
        }
        return count_ > 0;
    }

    unsigned long long digest() const { return digest_; }

    const Mount* by_id(long long id) const {
        for (int i = 0; i < count_; ++i)
            if (mounts_[i].id == id) return &mounts_[i];
        return nullptr;
    }

    // The mount that path (from the root, every link on the way resolved) lies on, as the kernel
    // finds it: from the root mount down the path, at each folder on the way the mount that was
    // mounted there last on top of the one the walk is on. A mount that a later one hides (one
    // at /a/b beneath a later one at /a) has the hidden mount as its parent, so it is passed by.
    const Mount* under(const char* path) const {
        const Mount* at = nullptr;
        for (int i = 0; i < count_ && at == nullptr; ++i)
            if (strcmp(mounts_[i].point, "/") == 0 && by_id(mounts_[i].parent) == nullptr)
                at = &mounts_[i];
        if (at == nullptr || path[0] != '/') return nullptr;
        for (size_t length = 1;;) {
            // Each step goes to a mount later in the table, so this ends.
            for (int moves = 0; moves < count_; ++moves) {
                const Mount* above = nullptr;
                for (int i = 0; i < count_; ++i)
                    if (&mounts_[i] != at && mounts_[i].parent == at->id &&
                        strlen(mounts_[i].point) == length &&
                        strncmp(mounts_[i].point, path, length) == 0)
                        above = &mounts_[i];
                if (above == nullptr) break;
                at = above;
            }
            if (path[length] == '\0') return at;
            const char* next = strchr(path + length + 1, '/');
            length = next != nullptr ? static_cast<size_t>(next - path) : strlen(path);
        }
    }

private:
    static constexpr DWORD kFirstText = 16 * 1024;
    static constexpr DWORD kText = 256 * 1024;

    // Cuts line into mount: fields 1, 2, 5 and 6, and the three behind " - ".
    static bool cut(char* line, Mount* mount) {
        char* fields[6];
        char* at = line;
        for (char*& field : fields) {
            field = at;
            at = strchr(at, ' ');
            if (at == nullptr) return false;
            *at++ = '\0';
        }
        char* rest = strstr(at, "- ");
        if (rest == nullptr || (rest != at && rest[-1] != ' ')) return false;
        char* type = rest + 2;
        char* source = strchr(type, ' ');
        char* options = source != nullptr ? strchr(source + 1, ' ') : nullptr;
        if (options == nullptr) return false;
        *source = '\0';
        *options++ = '\0';
        mount->id = strtoll(fields[0], nullptr, 10);
        mount->parent = strtoll(fields[1], nullptr, 10);
        // The kernel writes a blank, a tab, a line feed and a backslash in octal, as \040.
        char* out = fields[4];
        for (const char* in = fields[4]; *in != '\0'; ++out) {
            if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
                in[3] >= '0' && in[3] <= '7') {
                *out = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
                in += 4;
            } else {
                *out = *in++;
            }
        }
        *out = '\0';
        mount->point = fields[4];
        mount->mount_options = fields[5];
        mount->type = type;
        mount->source = source + 1;
        mount->options = options;
        return true;
    }

    char* text_ = nullptr;
    Mount* mounts_ = nullptr;
    int count_ = 0;
    unsigned long long digest_ = 0xCBF29CE484222325ull;
};

constexpr int kMountsAtMost = 8;

// The mounts (by mountinfo's id) on which the wine server holds a descriptor of the file with
// this index. Every Windows handle has its descriptor in the server, so the handle that asks is
// among them, and the kernel has resolved every link on the way: no path needs to be matched.
// Another file of the same index on another file system can add a mount, never hide one. It
// reads the fdinfo of every descriptor of the server, which costs 60 ms to 0.7 s.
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

// The facts of a mount of the table, by the rules of the Linux back end.
void describe(const Mount& mount, FileSystemFacts* out) {
    posix::put_text(out->type, mount.type);
    char source[sizeof out->source];
    posix::unescape_field(mount.source, strlen(mount.source), source, sizeof source);
    posix::put_text(out->source, source);
    posix::put_text(out->mount_point, mount.point);
    posix::put_text(out->options, mount.mount_options);
    posix::append_text(out->options, sizeof out->options, ",");
    posix::append_text(out->options, sizeof out->options, mount.options);
    posix::judge_mount(out->type, out->options, out);
}

// The facts of the mounts that a file was found on: the first one's, with every fact that
// another of them does not share left unknown.
bool describe_mounts(const MountTable& table, const long long* mounts, int count,
                     FileSystemFacts* out) {
    for (int i = 0; i < count; ++i) {
        const Mount* mount = table.by_id(mounts[i]);
        if (mount == nullptr) {
            *out = FileSystemFacts{};
            return false;
        }
        if (i == 0) {
            describe(*mount, out);
            continue;
        }
        FileSystemFacts other{};
        describe(*mount, &other);
        if (other.marks_reach_all != out->marks_reach_all) out->marks_reach_all = Fact::kUnknown;
        if (other.exclusive_create != out->exclusive_create) out->exclusive_create = Fact::kUnknown;
        out->local_disk = out->local_disk && other.local_disk;
        out->index_trusted = out->index_trusted && other.index_trusted;
    }
    return count > 0;
}

std::atomic<void*> g_to_unix{nullptr};

// The Unix name of the file that the handle is open on. The wine server names an open file as it
// found it, every link on the way resolved, and gives it under the drive whose folder holds it;
// under Z:, the Unix root, that is the Unix name itself. A drive of its own (C:, or one made for
// a share) is a link in the prefix's dosdevices folder, which Windows programs cannot read: that
// name is not resolved, and false.
bool resolved_unix_name(HANDLE file, char* out, size_t capacity) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const ToUnix to_unix = reinterpret_cast<ToUnix>(
        win32::system_function(&g_to_unix, "kernel32", "wine_get_unix_file_name"));
    WCHAR final_name[win32::kWideCapacity];
    const DWORD length = GetFinalPathNameByHandleW(file, final_name, win32::kWideCapacity,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (to_unix == nullptr || length == 0 || length >= win32::kWideCapacity) return false;
    char* name = to_unix(final_name);
    if (name == nullptr) return false;
    const size_t name_length = strlen(name);
    const bool fits = name_length < capacity && name[0] == '/';
    if (fits) memcpy(out, name, name_length + 1);
    HeapFree(GetProcessHeap(), 0, name);
    return fits && strstr(out, "/dosdevices/") == nullptr;
}

// Verdicts of the slow search, by the folder of the lock file (as the wine server names it) and
// the mount table that they were found under: while neither changes, the folder lies on the same
// mount. Shared by the threads of the process.
struct Verdict {
    WCHAR folder[win32::kWideCapacity];
    unsigned long long mounts;
    FileSystemFacts facts;
    bool used;
};
constexpr int kVerdicts = 16;
Verdict g_verdicts[kVerdicts];
int g_next_verdict = 0;
ProcessLock g_verdicts_lock;

// The folder part of the name that the wine server gives the open file; false when there is none.
bool folder_of(HANDLE file, WCHAR* folder) {
    const DWORD length = GetFinalPathNameByHandleW(file, folder, win32::kWideCapacity,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= win32::kWideCapacity) return false;
    WCHAR* cut = wcsrchr(folder, L'\\');
    if (cut == nullptr) return false;
    *cut = L'\0';
    return true;
}

// Wine's file index is the Unix inode; KERNEL32 gives it, so the DLL needs nothing of ntdll. The
// mount table is read each time, a third of a millisecond: a name under Z: is found in it
// directly, and any other folder's facts are kept for as long as the table stays the same.
bool wine_facts(HANDLE file, FileSystemFacts* out) {
    *out = FileSystemFacts{};
    if (file == nullptr) return false;
    MountTable table;
    if (!table.read()) return false;
    char unix_name[4 * win32::kWideCapacity];
    if (resolved_unix_name(file, unix_name, sizeof unix_name)) {
        const Mount* mount = table.under(unix_name);
        if (mount == nullptr) return false;
        describe(*mount, out);
        return true;
    }
    WCHAR folder[win32::kWideCapacity];
    const bool named = folder_of(file, folder);
    if (named) {
        std::lock_guard<ProcessLock> hold(g_verdicts_lock);
        for (const Verdict& verdict : g_verdicts)
            if (verdict.used && verdict.mounts == table.digest() &&
                wcscmp(verdict.folder, folder) == 0) {
                *out = verdict.facts;
                return true;
            }
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    long long mounts[kMountsAtMost];
    const int count = mounts_of(
        static_cast<long long>((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                               info.nFileIndexLow),
        mounts);
    if (!describe_mounts(table, mounts, count, out)) return false;
    if (named) {
        std::lock_guard<ProcessLock> hold(g_verdicts_lock);
        Verdict& verdict = g_verdicts[g_next_verdict];
        g_next_verdict = (g_next_verdict + 1) % kVerdicts;
        wmemcpy(verdict.folder, folder, wcslen(folder) + 1);
        verdict.mounts = table.digest();
        verdict.facts = *out;
        verdict.used = true;
    }
    return true;
}

// The facts of a drive or share of Windows itself, from the full form of its path: disks of this
// computer, and shares through Windows' own SMB client (UNC paths and mapped drives), carry
// byte-range locks and exclusive creations to everyone; a drive of unknown kind is not trusted.
bool windows_facts(const wchar_t* full, FileSystemFacts* out) {
    *out = FileSystemFacts{};
    const wchar_t* at = full;
    bool unc = false;
    if (at[0] == L'\\' && at[1] == L'\\' && at[2] == L'?' && at[3] == L'\\') {
        at += 4;
        unc = at[0] == L'U' && at[1] == L'N' && at[2] == L'C' && at[3] == L'\\';
    } else {
        unc = at[0] == L'\\' && at[1] == L'\\';
    }
    WCHAR root[win32::kWideCapacity];
    UINT drive = DRIVE_UNKNOWN;
    if (unc) {
        drive = DRIVE_REMOTE;
    } else if (at[0] != L'\0' && at[1] == L':' && at[2] != L'\0') {
        const wchar_t letter[4] = {at[0], L':', L'\\', L'\0'};
        drive = GetDriveTypeW(letter);
    } else {
        return false;
    }
    // The volume only describes; the drive's type decides.
    DWORD flags = 0;
    if (GetVolumePathNameW(full, root, win32::kWideCapacity)) {
        WCHAR label[MAX_PATH + 1] = L"", type[MAX_PATH + 1] = L"";
        DWORD serial = 0, longest = 0;
        if (GetVolumeInformationW(root, label, MAX_PATH + 1, &serial, &longest, &flags, type,
                                  MAX_PATH + 1)) {
            win32::narrow_path(type, out->type, sizeof out->type);
            win32::narrow_path(label, out->source, sizeof out->source);
        }
        win32::narrow_path(root, out->mount_point, sizeof out->mount_point);
    }
    posix::put_text(out->options, drive == DRIVE_REMOTE ? "remote" : "local");
    if (flags & FILE_CASE_SENSITIVE_SEARCH)
        posix::append_text(out->options, sizeof out->options, ",case_sensitive_search");
    if (flags & FILE_PERSISTENT_ACLS)
        posix::append_text(out->options, sizeof out->options, ",persistent_acls");
    switch (drive) {
    case DRIVE_REMOTE:
        out->network_drive = true;
        break;
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_RAMDISK:
    case DRIVE_CDROM:
        out->local_disk = true;
        break;
    default:
        posix::put_text(out->why, "the kind of this drive is not known: keep shared files on a "
                                  "disk of this computer or a share of Windows' own SMB client");
        out->marks_reach_all = Fact::kUnknown;
        out->exclusive_create = Fact::kUnknown;
        return true;
    }
    out->marks_reach_all = Fact::kYes;
    out->exclusive_create = Fact::kYes;
    out->index_trusted = out->local_disk;
    return true;
}

} // namespace

Mark probe_mark(HANDLE file) {
    if (file == nullptr) return Mark::kUnknown;
    if (win32::lock_mark(file)) {
        win32::unlock_mark(file);
        return Mark::kFree;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION ? Mark::kHeld
                                         : win32::failed(Mark::kUnknown, nullptr, error);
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

// As the file system's facts have it. The path is taken at its full length, as long as the
// library's paths go; under Wine the open file decides.
int locks_reach_all(HANDLE file, const char* path) {
    if (file == nullptr && (path == nullptr || under_wine())) return 0;
    FileSystemFacts facts;
    return os().file_system_facts(file, under_wine() ? nullptr : path, &facts) != 0 &&
           facts.marks_reach_all == Fact::kYes;
}

// Wine calls every drive fixed, a FUSE folder too, so there the Unix mount under the file decides,
// found through a handle of the file (or, for a path, of what it names, a folder too). Elsewhere
// the drive's type and its volume.
int file_system_facts(HANDLE file, const char* path, FileSystemFacts* out) {
    if (out == nullptr) return 0;
    *out = FileSystemFacts{};
    if (file == nullptr && (path == nullptr || path[0] == '\0'))
        return win32::failed_as(Cause::kInvalidArgument, 0, path);
    if (under_wine()) {
        HANDLE opened = nullptr;
        if (file == nullptr) {
            opened = CreateFileW(win32::WidePath(path).c_str(), 0, win32::kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (opened == INVALID_HANDLE_VALUE) return win32::failed(0, path);
        }
        const bool found = wine_facts(file != nullptr ? file : opened, out);
        if (opened != nullptr) CloseHandle(opened);
        return found ? 1 : -1;
    }
    wchar_t full[win32::kWideCapacity];
    DWORD length = 0;
    if (path != nullptr) {
        const win32::WidePath wide(path);
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            return win32::failed(0, path);
        length = GetFullPathNameW(wide.c_str(), win32::kWideCapacity, full, nullptr);
    } else {
        length = GetFinalPathNameByHandleW(file, full, win32::kWideCapacity,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= win32::kWideCapacity) return -1;
    return windows_facts(full, out) ? 1 : -1;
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
