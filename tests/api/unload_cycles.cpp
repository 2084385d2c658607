// Loads tandrel.dll, uses it through the C interface and unloads it again, many times over: what
// one cycle leaks adds up. Each kind of use runs its own series of cycles, and so does a peer DLL
// of the test's own (unload_peer.cpp) that makes the same system calls: what the peer keeps of a
// cycle is what Wine's loader and system DLLs keep, and only what tandrel.dll keeps beyond its
// peer is ours. After a few cycles to settle, the TLS slots and the handles must stay where they
// were, the private bytes may grow by no more than the peer's and a bound, and the DLL must
// really be gone after each FreeLibrary. Usage: tandrel_unload_cycles [CYCLES], 500 by default,
// or TANDREL_UNLOAD_CYCLES in the environment; CYCLES is the length of the full series (lock,
// copy, commit, unlock), the others run a fifth of it. It works in the current folder.
#include <windows.h>

#include <psapi.h> // K32GetProcessMemoryInfo, of KERNEL32

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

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
    DeleteFileA(paths.guarded);

    int failures = 0;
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
