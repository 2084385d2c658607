// Loads tandrel.dll, uses it through the C interface and unloads it again, many times over: what
// one cycle leaks adds up. Each kind of use runs its own series of cycles, and so does a peer DLL
// of the test's own (unload_peer.cpp) that makes the same system calls: what the peer keeps of a
// cycle is what Wine's loader and system DLLs keep, and only what tandrel.dll keeps beyond its
// peer is ours. After a few cycles to settle, the TLS slots and the handles must stay where they
// were, the private bytes may grow by no more than the peer's and a bound, and the DLL must
// really be gone after each FreeLibrary. Last, a host unloads the DLL while it holds a lock that
// the library's thread renews, which the unload must end. Usage: tandrel_unload_cycles [CYCLES],
// 500 by default, or TANDREL_UNLOAD_CYCLES in the environment; CYCLES is the length of the full
// series (lock, copy, commit, unlock), the others run a fifth of it. It works in the current
// folder.
#include <windows.h>

#include <psapi.h> // K32GetProcessMemoryInfo, of KERNEL32

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <utility>

#include "tandrel/tandrel_c.h"

namespace {

struct Paths {
    char guarded[MAX_PATH + 32];
    char backup[MAX_PATH + 32];
    char lock[MAX_PATH + 32];
    char partial[MAX_PATH + 32];
};

template <typename F> bool find(HMODULE dll, const char* name, F* function) {
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (*function == nullptr) fprintf(stderr, "%s is not exported\n", name);
    return *function != nullptr;
}

bool nothing(HMODULE, const Paths&) {
    return true;
}

// Opens the file and closes it again, touching nothing.
bool object(HMODULE dll, const Paths& paths) {
    decltype(&TRFileOpen) open;
    decltype(&TRFileClose) close;
    TRFile* file = nullptr;
    if (!find(dll, "TRFileOpen", &open) || !find(dll, "TRFileClose", &close) ||
        open(paths.guarded, TR_KIND_SINGLE, "lck", &file) != TR_OK)
        return false;
    close(file);
    return true;
}

// Asks every identity string: user and computer names, and the adapters through NetBIOS.
bool identity(HMODULE dll, const Paths&) {
    decltype(&TRIdentity) ask;
    if (!find(dll, "TRIdentity", &ask)) return false;
    for (int which = TR_ID_HOLDER_NAME; which <= TR_ID_ADAPTER_ADDRESS; ++which) {
        char text[512];
        if (ask(which, text, sizeof text, nullptr) != TR_OK) return false;
    }
    return true;
}

// Locks and unlocks, or with backup also copies and commits in between.
bool use(HMODULE dll, const Paths& paths, bool copy) {
    decltype(&TRFileOpen) open;
    decltype(&TRFileLock) lock;
    decltype(&TRFileCreateCopy) create_copy;
    decltype(&TRFileCommit) commit;
    decltype(&TRFileUnlock) unlock;
    decltype(&TRFileClose) close;
    if (!find(dll, "TRFileOpen", &open) || !find(dll, "TRFileLock", &lock) ||
        !find(dll, "TRFileCreateCopy", &create_copy) || !find(dll, "TRFileCommit", &commit) ||
        !find(dll, "TRFileUnlock", &unlock) || !find(dll, "TRFileClose", &close))
        return false;
    TRFile* file = nullptr;
    if (open(paths.guarded, TR_KIND_SINGLE, "lck", &file) != TR_OK) return false;
    bool ok = lock(file) == TR_OK;
    if (copy) ok = ok && create_copy(file, paths.backup) == TR_OK && commit(file) == TR_OK;
    ok = ok && unlock(file) == TR_OK;
    close(file);
    return ok;
}
bool lock_only(HMODULE dll, const Paths& paths) {
    return use(dll, paths, false);
}
bool copy_and_commit(HMODULE dll, const Paths& paths) {
    return use(dll, paths, true);
}

// The peer's calls: the identity, the folders, a lock file and a copy. The identity as often as
// identity() asks it: each TRIdentity asks the system for everything.
bool peer_identity(HMODULE dll, const Paths&) {
    int (*call)();
    if (!find(dll, "peer_identity", &call)) return false;
    for (int which = TR_ID_HOLDER_NAME; which <= TR_ID_ADAPTER_ADDRESS; ++which)
        if (call() == 0) return false;
    return true;
}
bool peer_everything(HMODULE dll, const Paths& paths) {
    int (*identity)(), (*folders)(), (*lock)(const char*);
    int (*copy)(const char*, const char*, const char*);
    return find(dll, "peer_identity", &identity) && find(dll, "peer_folders", &folders) &&
           find(dll, "peer_lock", &lock) && find(dll, "peer_copy", &copy) && identity() != 0 &&
           folders() != 0 && lock(paths.lock) != 0 &&
           copy(paths.guarded, paths.partial, paths.backup) != 0;
}

struct Series {
    const char* name;
    const char* dll;
    bool (*use)(HMODULE, const Paths&);
    bool full; // the long series; the others run a fifth of its cycles
    int peer;  // the series of the peer that makes its system calls; -1 for the peer's own
};

// The peer's series first, each before tandrel.dll's that are measured against it. The stand-ins
// of the maker's libraries, which tandrel.dll imports, are loaded alone too.
const Series kSeries[] = {
    {"peer: load and unload", "tandrel_unload_peer.dll", nothing, false, -1},
    {"settings stand-in: load and unload", "vizuvor.dll", nothing, false, 0},
    {"archive stand-in: load and unload", "Brenta32.dll", nothing, false, 0},
    {"load and unload", "tandrel.dll", nothing, false, 0},
    {"open and close", "tandrel.dll", object, false, 0},
    {"lock and unlock", "tandrel.dll", lock_only, false, 0},
    {"peer: identity", "tandrel_unload_peer.dll", peer_identity, false, -1},
    {"identity", "tandrel.dll", identity, false, 6},
    {"peer: identity, folders, lock, copy", "tandrel_unload_peer.dll", peer_everything, true, -1},
    {"lock, copy, commit, unlock", "tandrel.dll", copy_and_commit, true, 8},
};
constexpr int kSeriesCount = sizeof kSeries / sizeof kSeries[0];

// One load, use and unload; false, saying why, when any step fails.
bool cycle(const Series& series, const Paths& paths) {
    HMODULE dll = LoadLibraryA(series.dll);
    if (dll == nullptr) {
        fprintf(stderr, "LoadLibrary %s failed: %lu\n", series.dll, GetLastError());
        return false;
    }
    const bool ok = series.use(dll, paths);
    if (!ok) fprintf(stderr, "%s failed\n", series.name);
    if (!FreeLibrary(dll) || GetModuleHandleA(series.dll) != nullptr) {
        fprintf(stderr, "%s is still loaded after FreeLibrary\n", series.dll);
        return false;
    }
    return ok;
}

struct Measure {
    // The free TLS slots, all of them counted: the lowest free one alone stays where it is when
    // a slot is taken and given back below one that is leaked.
    DWORD tls_free;
    DWORD handles; // the count, where the system keeps one (Wine gives 0)
    // The value of a new handle: the lowest free one on Wine, so it too rises with a leak.
    ULONG_PTR next_handle;
    SIZE_T private_bytes;
};

Measure measure() {
    Measure m = {};
    static DWORD taken[2048]; // Windows has 1088 slots
    DWORD count = 0;
    while (count < sizeof taken / sizeof taken[0] &&
           (taken[count] = TlsAlloc()) != TLS_OUT_OF_INDEXES)
        ++count;
    m.tls_free = count;
    while (count > 0)
        TlsFree(taken[--count]);
    GetProcessHandleCount(GetCurrentProcess(), &m.handles);
    HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m.next_handle = reinterpret_cast<ULONG_PTR>(probe);
    if (probe != nullptr) CloseHandle(probe);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
        m.private_bytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
    return m;
}

struct Result {
    Measure before, after;
    int cycles;
    ULONGLONG ms;
    double bytes_per_cycle() const {
        return (static_cast<double>(after.private_bytes) -
                static_cast<double>(before.private_bytes)) /
               cycles;
    }
};

// Where the run is, for a process that ends without a word: an abort or a fault says where.
const char* volatile g_series = "";
volatile int g_cycle = 0;

void say_where(const char* what) {
    fprintf(stderr, "%s in cycle %d of %s\n", what, g_cycle, g_series);
    fflush(stderr);
}
void on_abort(int) {
    say_where("aborted");
}
LONG WINAPI on_fault(EXCEPTION_POINTERS* fault) {
    char what[64];
    snprintf(what, sizeof what, "exception %08lx",
             static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode));
    say_where(what);
    return EXCEPTION_CONTINUE_SEARCH;
}

bool run(const Series& series, const Paths& paths, int cycles, Result* result) {
    constexpr int kSettle = 20; // the first loads bring in what the process keeps for good
    g_series = series.name;
    for (int i = 0; i < kSettle; ++i)
        if (!cycle(series, paths)) return false;
    result->cycles = cycles;
    result->before = measure();
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < cycles; ++i) {
        g_cycle = i + 1;
        if (!cycle(series, paths)) {
            fprintf(stderr, "cycle %d of %s failed\n", i + 1, series.name);
            return false;
        }
    }
    result->ms = GetTickCount64() - start;
    result->after = measure();
    printf(
        "%-36s %6d cycles %8.2f ms each; private bytes %+9.1f a cycle; free TLS slots %lu -> %lu, "
        "handles %lu -> %lu, next handle %llu -> %llu\n",
        series.name, cycles, static_cast<double>(result->ms) / cycles, result->bytes_per_cycle(),
        result->before.tls_free, result->after.tls_free, result->before.handles,
        result->after.handles, static_cast<unsigned long long>(result->before.next_handle),
        static_cast<unsigned long long>(result->after.next_handle));
    fflush(stdout);
    return true;
}

bool in_folder(char* out, size_t size, const char* folder, const char* name) {
    const int written = snprintf(out, size, "%s\\%s", folder, name);
    return written > 0 && static_cast<size_t>(written) < size;
}

// Runs a command line (a Unix path starts a Linux program under Wine) and waits at most ms for its
// end.
void run_command(const char* line, DWORD ms) {
    char command[3 * MAX_PATH];
    snprintf(command, sizeof command, "%s", line);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    WaitForSingleObject(process.hProcess, ms);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// The modification and change times of a file, in seconds; false when it cannot be read.
bool times_of(const char* path, LONGLONG* modified, LONGLONG* changed) {
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO info;
    const bool known = GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) != 0;
    CloseHandle(file);
    if (!known) return false;
    *modified = info.LastWriteTime.QuadPart / 10000000;
    *changed = info.ChangeTime.QuadPart / 10000000;
    return true;
}

// A host that unloads the DLL while it holds a lock on a share whose marks stay on this computer:
// a FUSE mirror (bindfs, run by Wine as the Linux program it is), which the DLL's own facts tell
// for one, and so the lock is renewed on the library's thread. The unload ends that thread: the
// DLL is gone after FreeLibrary, the lock file's modification time moves no more, and the process
// goes on to load and use the DLL again. Skipped, saying why, where no mirror can be had.
bool unloaded_while_renewing(const char* folder, const Series& use, const Paths& paths) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) {
        printf("unload while renewing: skipped, the FUSE mirror needs Wine\n");
        return true;
    }
    if (GetFileAttributesA("Z:\\usr\\bin\\bindfs") == INVALID_FILE_ATTRIBUTES) {
        printf("unload while renewing: skipped, no bindfs (it is in the setup's packages)\n");
        return true;
    }
    char data[MAX_PATH + 32], mirror[MAX_PATH + 32], guarded[MAX_PATH + 48], lock[MAX_PATH + 48];
    if (!in_folder(data, sizeof data, folder, "renewed") ||
        !in_folder(mirror, sizeof mirror, folder, "renewed-mirror") ||
        !in_folder(guarded, sizeof guarded, mirror, "renewed.dat") ||
        !in_folder(lock, sizeof lock, mirror, "renewed.lck"))
        return false;
    CreateDirectoryA(data, nullptr);
    CreateDirectoryA(mirror, nullptr);
    WCHAR wide[MAX_PATH + 32];
    char unix_data[2 * MAX_PATH] = "", unix_mirror[2 * MAX_PATH] = "";
    for (const auto& [from, to] : {std::pair{data, unix_data}, std::pair{mirror, unix_mirror}}) {
        MultiByteToWideChar(CP_ACP, 0, from, -1, wide, MAX_PATH + 32);
        char* found = to_unix(wide);
        if (found == nullptr) return false;
        snprintf(to, sizeof unix_data, "%s", found);
        HeapFree(GetProcessHeap(), 0, found);
    }
    char line[3 * MAX_PATH];
    snprintf(line, sizeof line, "/usr/bin/bindfs --no-allow-other \"%s\" \"%s\"", unix_data,
             unix_mirror);
    char on_disk[MAX_PATH + 48], left[MAX_PATH + 48];
    in_folder(on_disk, sizeof on_disk, data, "renewed.dat");
    in_folder(left, sizeof left, data, "renewed.lck");
    DeleteFileA(left); // what a failed run may have left
    FILE* made = fopen(on_disk, "wb");
    if (made != nullptr) fclose(made);
    // bindfs puts itself in the background once the mount is in place.
    run_command(line, 10000);
    bool ok = false;
    for (int look = 0; look < 500 && !ok; ++look, Sleep(20))
        ok = GetFileAttributesA(guarded) != INVALID_FILE_ATTRIBUTES;
    if (!ok) {
        printf("unload while renewing: skipped, bindfs cannot mount (it needs root and FUSE)\n");
        DeleteFileA(on_disk);
        RemoveDirectoryA(data);
        RemoveDirectoryA(mirror);
        return true;
    }

    HMODULE dll = LoadLibraryA("tandrel.dll");
    decltype(&TRFileOpen) open;
    decltype(&TRFileLock) take;
    TRFile* file = nullptr;
    ok = dll != nullptr && find(dll, "TRFileOpen", &open) && find(dll, "TRFileLock", &take) &&
         open(guarded, TR_KIND_SINGLE, "lck", &file) == TR_OK && take(file) == TR_OK;
    if (dll != nullptr && !ok) fprintf(stderr, "unload while renewing: no lock on the mirror\n");
    // The Lock stamps its sign, 3 s before the server's time; the renewal after an interval (10 s)
    // moves it on.
    LONGLONG signed_at = 0, changed = 0, renewed = 0, after = 0;
    if (ok && (!times_of(lock, &signed_at, &changed) || changed - signed_at < 2)) {
        fprintf(stderr, "unload while renewing: the lock is not renewed (no sign)\n");
        ok = false;
    }
    if (ok) Sleep(11000);
    if (ok && (!times_of(lock, &renewed, &changed) || renewed <= signed_at)) {
        fprintf(stderr, "unload while renewing: the lock was not renewed\n");
        ok = false;
    }
    if (dll != nullptr && (!FreeLibrary(dll) || GetModuleHandleA("tandrel.dll") != nullptr)) {
        fprintf(stderr, "unload while renewing: tandrel.dll is still loaded after FreeLibrary\n");
        ok = false;
    }
    if (ok) Sleep(11000);
    if (ok && (!times_of(lock, &after, &changed) || after != renewed)) {
        fprintf(stderr, "unload while renewing: renewed after the unload\n");
        ok = false;
    }
    ok = ok && cycle(use, paths);

    // The host's lock stays open until the process ends: the mount goes as soon as it is free.
    snprintf(line, sizeof line, "/usr/bin/fusermount -u -z \"%s\"", unix_mirror);
    run_command(line, 10000);
    DeleteFileA(left);
    DeleteFileA(on_disk);
    RemoveDirectoryA(data);
    for (int look = 0; look < 250 && !RemoveDirectoryA(mirror); ++look)
        Sleep(20); // free once the mount has gone
    printf("unload while renewing: %s\n", ok ? "the thread ended with the unload" : "failed");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGABRT, on_abort);
    SetUnhandledExceptionFilter(on_fault);
    const char* given = getenv("TANDREL_UNLOAD_CYCLES");
    if (given == nullptr || *given == '\0') given = argc > 1 ? argv[1] : "500";
    const int cycles = atoi(given);
    if (cycles < 5) return 1;
    char folder[MAX_PATH];
    Paths paths;
    const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder ||
        !in_folder(paths.guarded, sizeof paths.guarded, folder, "cycles.dat") ||
        !in_folder(paths.backup, sizeof paths.backup, folder, "cycles.bak") ||
        !in_folder(paths.lock, sizeof paths.lock, folder, "peer.lck") ||
        !in_folder(paths.partial, sizeof paths.partial, folder, "peer.partial"))
        return 1;
    // What a failed run may have left.
    const char* const left[] = {"cycles.lck", "cycles.bak", "peer.lck", "peer.partial"};
    for (const char* name : left)
        DeleteFileA(name);
    FILE* data = fopen(paths.guarded, "wb");
    if (data == nullptr) return 1;
    fputs("content", data);
    fclose(data);

    Result results[kSeriesCount];
    for (int i = 0; i < kSeriesCount; ++i)
        if (!run(kSeries[i], paths, kSeries[i].full ? cycles : cycles / 5, &results[i])) return 1;
    g_series = "unload while renewing";
    int failures = unloaded_while_renewing(folder, kSeries[5], paths) ? 0 : 1;
    DeleteFileA(paths.guarded);

    for (int i = 0; i < kSeriesCount; ++i) {
        const Result& r = results[i];
        if (r.after.tls_free != r.before.tls_free) {
            fprintf(stderr, "%s: TLS slots leaked\n", kSeries[i].name);
            ++failures;
        }
        // A handle or two may come and go with the system's own caches, never one per cycle.
        if (r.after.handles > r.before.handles + 4 ||
            r.after.next_handle > r.before.next_handle + 4 * 4) {
            fprintf(stderr, "%s: handles leaked\n", kSeries[i].name);
            ++failures;
        }
    }
    for (int i = 0; i < kSeriesCount; ++i) {
        if (kSeries[i].peer < 0) continue;
        const Result& r = results[i];
        const Result& peer = results[kSeries[i].peer];
        const double excess = (r.bytes_per_cycle() - peer.bytes_per_cycle()) * r.cycles;
        printf("%-36s keeps %+.1f bytes a cycle beyond its peer\n", kSeries[i].name,
               excess / r.cycles);
        // The heap grows and shrinks in steps of its own, some tens of KB either way over a
        // series; beyond those, 64 bytes a cycle is less than the least that a use of ours could
        // lose (one object of the C interface carries paths of 512 bytes, a path alone is more
        // than 64).
        if (excess > 128.0 * 1024 + 64.0 * r.cycles) {
            fprintf(stderr, "%s: memory leaked\n", kSeries[i].name);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
