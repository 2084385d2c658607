// The per-thread state of the library on Windows, kept in a Win32 TLS slot of its own: each
// thread's block is made the first time it needs it (it fails, or in the DLL it throws or
// catches) and goes when the thread ends or the DLL is unloaded. A program that links the
// objects has no DllMain of ours: there the slot is taken on first use, and a block stays until
// the process ends.
#include "platform/win32/thread_state.h"
#include "platform/win32/windows_support.h"

#include <atomic>

namespace tandrel::platform::win32 {
namespace {

// One per thread that ever needed it, on a list so that an unload frees those of threads that
// are still running.
struct Block {
    ThreadState state;
    Block* next;
    Block* previous;
};

std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};
SRWLOCK g_list_lock = SRWLOCK_INIT;
Block* g_blocks = nullptr;

DWORD slot(bool take) {
    DWORD current = g_slot.load(std::memory_order_acquire);
    if (current != TLS_OUT_OF_INDEXES || !take) return current;
    const DWORD mine = TlsAlloc();
    if (mine == TLS_OUT_OF_INDEXES) return mine;
    if (!g_slot.compare_exchange_strong(current, mine, std::memory_order_acq_rel)) {
        TlsFree(mine); // another thread took one first
        return current;
    }
    return mine;
}

Block* own_block(DWORD index) {
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<Block*>(TlsGetValue(index));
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

} // namespace

ThreadState* thread_state(bool make) {
    // TlsGetValue sets the last error to success: the host's, and the one a failure point is
    // about to report, must survive.
    const DWORD error = GetLastError();
    const DWORD index = slot(make);
    Block* block = own_block(index);
    if (block == nullptr && make && index != TLS_OUT_OF_INDEXES) {
        block = static_cast<Block*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Block)));
        if (block != nullptr) {
            AcquireSRWLockExclusive(&g_list_lock);
            block->next = g_blocks;
            if (g_blocks != nullptr) g_blocks->previous = block;
            g_blocks = block;
            ReleaseSRWLockExclusive(&g_list_lock);
            TlsSetValue(index, block);
        }
    }
    SetLastError(error);
    return block == nullptr ? nullptr : &block->state;
}

bool thread_state_begin() {
    return slot(true) != TLS_OUT_OF_INDEXES;
}

void thread_state_thread_ends() {
    const DWORD index = slot(false);
    Block* block = own_block(index);
    if (block == nullptr) return;
    TlsSetValue(index, nullptr);
    forget(block);
}

// Called only by FreeLibrary, when no thread runs the DLL's code any more: what the threads that
// still run kept is no longer used by anyone.
void thread_state_end() {
    while (g_blocks != nullptr)
        forget(g_blocks);
    const DWORD index = g_slot.exchange(TLS_OUT_OF_INDEXES);
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

} // namespace tandrel::platform::win32
