// Loads tandrel.dll, locks, copies, commits and unlocks a file through the C interface, and
// unloads it again, many times over: what one cycle leaks adds up. After a few cycles to settle,
// the TLS slots, the handles and the memory of the process must stay where they were, and the
// DLL must really be gone after each FreeLibrary. Usage: tandrel_unload_cycles [CYCLES]; it
// works in the current folder.
#include <windows.h>

#include <psapi.h> // K32GetProcessMemoryInfo, of KERNEL32

#include <stdio.h>
#include <stdlib.h>

#include "tandrel/tandrel_c.h"

namespace {

struct Interface {
    decltype(&TRFileOpen) open;
    decltype(&TRFileLock) lock;
    decltype(&TRFileCreateCopy) create_copy;
    decltype(&TRFileCommit) commit;
    decltype(&TRFileUnlock) unlock;
    decltype(&TRFileClose) close;
};

template <typename F> bool find(HMODULE dll, const char* name, F* function) {
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return *function != nullptr;
}

// One load and unload, without use: what the system's loader itself keeps of a load.
bool bare_cycle() {
    HMODULE dll = LoadLibraryA("tandrel.dll");
    return dll != nullptr && FreeLibrary(dll) && GetModuleHandleA("tandrel.dll") == nullptr;
}

// One load, use and unload; false, saying why, when any step fails.
bool cycle(const char* guarded, const char* backup) {
    HMODULE dll = LoadLibraryA("tandrel.dll");
    if (dll == nullptr) {
        fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
        return false;
    }
    Interface c = {};
    bool ok = find(dll, "TRFileOpen", &c.open) && find(dll, "TRFileLock", &c.lock) &&
              find(dll, "TRFileCreateCopy", &c.create_copy) &&
              find(dll, "TRFileCommit", &c.commit) && find(dll, "TRFileUnlock", &c.unlock) &&
              find(dll, "TRFileClose", &c.close);
    TRFile* file = nullptr;
    ok = ok && c.open(guarded, TR_KIND_SINGLE, "lck", &file) == TR_OK;
    ok = ok && c.lock(file) == TR_OK && c.create_copy(file, backup) == TR_OK &&
         c.commit(file) == TR_OK && c.unlock(file) == TR_OK;
    if (file != nullptr) c.close(file);
    if (!ok) fprintf(stderr, "lock, copy, commit or unlock failed\n");
    if (!FreeLibrary(dll) || GetModuleHandleA("tandrel.dll") != nullptr) {
        fprintf(stderr, "the DLL is still loaded after FreeLibrary\n");
        return false;
    }
    return ok;
}

struct Measure {
    DWORD tls_slot; // the lowest free slot: it rises with every slot leaked
    DWORD handles;  // the count, where the system keeps one (Wine gives 0)
    // The value of a new handle: the lowest free one on Wine, so it too rises with a leak.
    ULONG_PTR next_handle;
    SIZE_T private_bytes;
};

Measure measure() {
    Measure m = {};
    m.tls_slot = TlsAlloc();
    if (m.tls_slot != TLS_OUT_OF_INDEXES) TlsFree(m.tls_slot);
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

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? atoi(argv[1]) : 10000;
    constexpr int kSettle = 20; // the first loads bring in what the process keeps for good
    char folder[MAX_PATH], guarded[MAX_PATH + 32], backup[MAX_PATH + 32];
    const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return 1;
    snprintf(guarded, sizeof guarded, "%s\\cycles.dat", folder);
    snprintf(backup, sizeof backup, "%s\\cycles.bak", folder);
    DeleteFileA("cycles.lck"); // what a failed run may have left
    DeleteFileA("cycles.bak");
    FILE* data = fopen(guarded, "wb");
    if (data == nullptr) return 1;
    fputs("content", data);
    fclose(data);

    for (int i = 0; i < kSettle; ++i)
        if (!cycle(guarded, backup)) return 1;
    // Wine's loader keeps some kilobytes of every load, of any DLL: that much is the baseline.
    const Measure bare_before = measure();
    for (int i = 0; i < cycles; ++i)
        if (!bare_cycle()) return 1;
    const Measure bare_after = measure();
    const SIZE_T loader_growth = bare_after.private_bytes - bare_before.private_bytes;
    const Measure before = measure();
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < cycles; ++i)
        if (!cycle(guarded, backup)) {
            fprintf(stderr, "cycle %d failed\n", i + 1);
            return 1;
        }
    const ULONGLONG elapsed = GetTickCount64() - start;
    const Measure after = measure();
    DeleteFileA(guarded);

    printf("%d cycles in %llu ms (%.2f ms each); lowest free TLS slot %lu -> %lu, handles %lu -> "
           "%lu, next handle %llu -> %llu, private bytes %zu -> %zu (the loader alone: %zu more)\n",
           cycles, elapsed, cycles > 0 ? static_cast<double>(elapsed) / cycles : 0.0,
           before.tls_slot, after.tls_slot, before.handles, after.handles,
           static_cast<unsigned long long>(before.next_handle),
           static_cast<unsigned long long>(after.next_handle), before.private_bytes,
           after.private_bytes, loader_growth);
    int failures = 0;
    if (after.tls_slot == TLS_OUT_OF_INDEXES || after.tls_slot != before.tls_slot) {
        fprintf(stderr, "TLS slots leaked\n");
        ++failures;
    }
    // A handle or two may come and go with the system's own caches, never one per cycle.
    if (after.handles > before.handles + 4 || after.next_handle > before.next_handle + 4 * 4) {
        fprintf(stderr, "handles leaked\n");
        ++failures;
    }
    // Beyond what the loader keeps for a bare load, a used cycle costs about 1 KB more under Wine
    // (not yet accounted for: the DLLs that the first use loads are loaded again every cycle);
    // 4 KB a cycle, one lost object with its paths, fails.
    if (after.private_bytes > before.private_bytes + loader_growth + SIZE_T{4096} * cycles) {
        fprintf(stderr, "memory leaked\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
