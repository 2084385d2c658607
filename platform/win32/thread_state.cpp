// The per-thread state of C++ exceptions in the DLL, kept in a Win32 TLS slot of the DLL's own.
//
// libstdc++ keeps it in a thread_local, which mingw-w64 compiles to emutls over winpthread: the
// TLS slots that those take are never given back, so a host that loads and unloads the DLL again
// and again runs out of them. The two functions below take the place of libstdc++'s own (the
// linker takes the DLL's definition and never looks for them in the archive); the layout is the
// C++ ABI's __cxa_eh_globals. A thread's block is made the first time it throws or catches, and
// goes when the thread ends or the DLL is unloaded.
#include "platform/win32/thread_state.h"
#include "platform/win32/windows_support.h"

#include <cxxabi.h>

#include <exception>

namespace __cxxabiv1 {

struct __cxa_eh_globals {
    __cxa_exception* caughtExceptions;
    unsigned int uncaughtExceptions;
};

} // namespace __cxxabiv1

namespace tandrel::platform::win32 {
namespace {

// One per thread that ever threw or caught in the DLL, on a list so that an unload frees those of
// threads that are still running.
struct Block {
    __cxxabiv1::__cxa_eh_globals globals;
    Block* next;
    Block* previous;
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
SRWLOCK g_list_lock = SRWLOCK_INIT;
Block* g_blocks = nullptr;

Block* own_block() {
    if (g_slot == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<Block*>(TlsGetValue(g_slot));
}

void forget(Block* block) {
    AcquireSRWLockExclusive(&g_list_lock);
    if (block->previous != nullptr)
        block->previous->next = block->next;
    else
        g_blocks = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    ReleaseSRWLockExclusive(&g_list_lock);
    HeapFree(GetProcessHeap(), 0, block);
}

__cxxabiv1::__cxa_eh_globals* globals() {
    // TlsGetValue sets the last error to success: the host's must survive an exception that the
    // library throws and catches itself.
    const DWORD error = GetLastError();
    Block* block = own_block();
    if (block == nullptr && g_slot != TLS_OUT_OF_INDEXES) {
        block = static_cast<Block*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Block)));
        if (block != nullptr) {
            AcquireSRWLockExclusive(&g_list_lock);
            block->next = g_blocks;
            if (g_blocks != nullptr) g_blocks->previous = block;
            g_blocks = block;
            ReleaseSRWLockExclusive(&g_list_lock);
            TlsSetValue(g_slot, block);
        }
    }
    SetLastError(error);
    // As libstdc++ does when it cannot have the state: an exception cannot be handled without it.
    if (block == nullptr) std::terminate();
    return &block->globals;
}

} // namespace

bool thread_state_begin() {
    g_slot = TlsAlloc();
    return g_slot != TLS_OUT_OF_INDEXES;
}

void thread_state_thread_ends() {
    Block* block = own_block();
    if (block == nullptr) return;
    TlsSetValue(g_slot, nullptr);
    forget(block);
}

// Called only by FreeLibrary, when no thread runs the DLL's code any more: what the threads that
// still run kept is no longer used by anyone.
void thread_state_end() {
    while (g_blocks != nullptr)
        forget(g_blocks);
    if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

} // namespace tandrel::platform::win32

extern "C" {

__cxxabiv1::__cxa_eh_globals* __cxa_get_globals() noexcept {
    return tandrel::platform::win32::globals();
}

__cxxabiv1::__cxa_eh_globals* __cxa_get_globals_fast() noexcept {
    return tandrel::platform::win32::globals();
}

} // extern "C"
