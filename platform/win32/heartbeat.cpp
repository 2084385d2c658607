// The heartbeat's facilities on Windows: the modification time renewed through the held handle,
// and the one thread that renews, made with CreateThread (no winpthread in the DLL), which the
// DLL's unload ends.
#include "platform/backend.h"

#include <new>

#include "platform/win32/failure.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {
namespace {

constexpr uint32_t kHeartbeatMs = 10'000;
constexpr DWORD kRetryMs = 50;
// A FILETIME counts 100-nanosecond steps since 1601.
constexpr int64_t kStepsPerSecond = 10'000'000, k1601To1970 = 11'644'473'600;

// A thread of the library, as start_thread gives it out.
struct Thread {
    HANDLE thread;
    HANDLE left; // set as the thread leaves the DLL's code for good
    void (*body)(void*);
    void* context;
    HANDLE started; // set as the thread runs the DLL's code; start_thread's alone
};

// The thread holds no reference to the module, so that a host's FreeLibrary unloads the DLL
// while a renewed lock is held, and the unload can end the thread. It must therefore never run
// the DLL's code once the unload has seen it leave: it sets left and exits in one system call,
// SignalObjectAndWait, whose alertable wait runs the ExitThread queued just before it, so that it
// never returns into the DLL. ExitThread may then wait for the loader lock that an unload holds;
// it waits in the system's code, and the DLL is no longer on the list that it notifies.
DWORD WINAPI run(LPVOID started) {
    Thread* const thread = static_cast<Thread*>(started);
    SetEvent(thread->started);
    thread->body(thread->context);
    const auto exit = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&ExitThread));
    // An APC that could not be queued (no memory) is tried again; left is never set without it.
    for (;;) {
        if (QueueUserAPC(exit, GetCurrentThread(), 0))
            SignalObjectAndWait(thread->left, GetCurrentThread(), INFINITE, TRUE);
        Sleep(kRetryMs);
    }
}

} // namespace

int set_modified(HANDLE file, int64_t seconds) {
    if (file == nullptr) return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    const uint64_t steps = static_cast<uint64_t>(seconds + k1601To1970) * kStepsPerSecond;
    const FILETIME written = {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
    // The access time with it: under Wine a time left as it is reaches the Unix side as one to
    // keep, which a FUSE mirror such as bindfs drops together with the modification time.
    if (!SetFileTime(file, nullptr, &written, &written)) return win32::failed(0, nullptr);
    return 1;
}

int modified_time(HANDLE file, int64_t* seconds, uint32_t* nanoseconds) {
    if (file == nullptr || seconds == nullptr)
        return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    FILETIME written;
    if (!GetFileTime(file, nullptr, nullptr, &written)) return win32::failed(0, nullptr);
    const int64_t steps =
        static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
    *seconds = steps / kStepsPerSecond - k1601To1970;
    if (nanoseconds != nullptr) *nanoseconds = static_cast<uint32_t>(steps % kStepsPerSecond) * 100u;
    return 1;
}

// GetTickCount64 goes on while the computer sleeps.
uint64_t uptime_ms() {
    return GetTickCount64();
}

uint32_t heartbeat_interval() {
    return kHeartbeatMs;
}

// The new thread has started before this returns: one that still waited for the loader lock to
// start could never set left for an unload that holds that lock. For the same reason what a
// renewal looks up in the system's libraries is looked up here, on the caller's thread.
HANDLE start_thread(void (*body)(void*), void* context) {
    win32::look_up_index_query();
    Thread* thread = new (std::nothrow) Thread{nullptr, nullptr, body, context, nullptr};
    if (thread == nullptr)
        return win32::failed_as<HANDLE>(Cause::kOther, nullptr, nullptr, ERROR_OUTOFMEMORY);
    thread->left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (thread->left != nullptr && thread->started != nullptr)
        thread->thread = CreateThread(nullptr, 0, run, thread, 0, nullptr);
    const DWORD error = GetLastError();
    if (thread->thread != nullptr) WaitForSingleObject(thread->started, INFINITE);
    if (thread->started != nullptr) CloseHandle(thread->started);
    thread->started = nullptr;
    if (thread->thread == nullptr) {
        if (thread->left != nullptr) CloseHandle(thread->left);
        delete thread;
        return win32::failed<HANDLE>(nullptr, nullptr, error);
    }
    return reinterpret_cast<HANDLE>(thread);
}

// Its body has returned or is returning, nothing of it waits for the loader lock (a renewal makes
// file calls alone), and so it soon leaves; then the DLL may go. At the end of the process the
// system has ended the thread already, wherever it was, and its handle tells that.
void end_thread(HANDLE handle) {
    if (handle == nullptr) return;
    Thread* thread = reinterpret_cast<Thread*>(handle);
    const HANDLE gone[] = {thread->left, thread->thread};
    WaitForMultipleObjects(2, gone, FALSE, INFINITE);
    CloseHandle(thread->left);
    CloseHandle(thread->thread);
    delete thread;
}

} // namespace tandrel::platform::backend
