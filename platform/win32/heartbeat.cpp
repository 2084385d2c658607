// The heartbeat's facilities on Windows: the modification time renewed through the held handle,
// and the one thread that renews, made with CreateThread (no winpthread in the DLL).
#include "platform/backend.h"

#include <new>

#include "platform/win32/failure.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {
namespace {

constexpr uint32_t kHeartbeatMs = 10'000;
// A FILETIME counts 100-nanosecond steps since 1601.
constexpr int64_t kStepsPerSecond = 10'000'000, k1601To1970 = 11'644'473'600;

struct Start {
    void (*body)(void*);
    void* context;
    HMODULE module;
};

// The thread holds a reference to the module whose code it runs, and lets go of it only in
// FreeLibraryAndExitThread, which does not return into that code: a host that unloads the DLL
// meanwhile never leaves it running in unmapped code, and nothing in DllMain waits for it.
DWORD WINAPI run(LPVOID started) {
    const Start start = *static_cast<Start*>(started);
    delete static_cast<Start*>(started);
    start.body(start.context);
    FreeLibraryAndExitThread(start.module, 0);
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

int modified_time(HANDLE file, int64_t* seconds) {
    if (file == nullptr || seconds == nullptr)
        return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    FILETIME written;
    if (!GetFileTime(file, nullptr, nullptr, &written)) return win32::failed(0, nullptr);
    const int64_t steps =
        static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
    *seconds = steps / kStepsPerSecond - k1601To1970;
    return 1;
}

// GetTickCount64 goes on while the computer sleeps.
uint64_t uptime_ms() {
    return GetTickCount64();
}

uint32_t heartbeat_interval() {
    return kHeartbeatMs;
}

HANDLE start_thread(void (*body)(void*), void* context) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&run),
                            &module))
        return win32::failed<HANDLE>(nullptr, nullptr);
    Start* start = new (std::nothrow) Start{body, context, module};
    if (start == nullptr) {
        FreeLibrary(module);
        return win32::failed_as<HANDLE>(Cause::kOther, nullptr, nullptr, ERROR_OUTOFMEMORY);
    }
    HANDLE thread = CreateThread(nullptr, 0, run, start, 0, nullptr);
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        delete start;
        FreeLibrary(module);
        return win32::failed<HANDLE>(nullptr, nullptr, error);
    }
    return thread;
}

void end_thread(HANDLE thread) {
    if (thread != nullptr) CloseHandle(thread);
}

} // namespace tandrel::platform::backend
