// Identity, NetBIOS, the message box and the clock on Windows: the Win32 calls themselves.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/windows_support.h"

#include <string.h>
#include <time.h>

namespace tandrel::platform::backend {

int user_name(char* buffer, DWORD* size) {
    return GetUserNameA(buffer, size) != 0 ? 1 : win32::failed(0, nullptr);
}

// The name that GetComputerNameA gives is the one the computer started with (a new name takes
// effect at the next start), so it is asked once per process: under Wine the call reads the
// registry through the server, a sixth of a Lock. Once through INIT_ONCE, not the guard of a local
// static, which under mingw-w64 is winpthread's and would bring its thread-local state into the
// DLL.
namespace {

struct Known {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length;
    bool valid;
};

INIT_ONCE g_asked = INIT_ONCE_STATIC_INIT;
Known g_known;

BOOL CALLBACK ask_computer_name(PINIT_ONCE, PVOID, PVOID*) {
    g_known.length = sizeof g_known.name;
    g_known.valid = GetComputerNameA(g_known.name, &g_known.length) != 0;
    return TRUE;
}

} // namespace

int computer_name(char* buffer, DWORD* size) {
    InitOnceExecuteOnce(&g_asked, ask_computer_name, nullptr, nullptr);
    const Known& known = g_known;
    if (!known.valid || size == nullptr)
        return GetComputerNameA(buffer, size) != 0 ? 1 : win32::failed(0, nullptr);
    if (buffer == nullptr || *size < known.length + 1) {
        *size = known.length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return win32::failed(0, nullptr, ERROR_BUFFER_OVERFLOW);
    }
    memcpy(buffer, known.name, known.length + 1);
    *size = known.length;
    return 1;
}

UCHAR netbios(NCB* ncb) {
    return Netbios(ncb);
}

// A message box shows only on a window station that a user sees. A service's station in session 0
// is not one: there the box would wait for a click that nobody can give, and Lock with it. So
// there the report goes to the debugger's output instead, as "caption: text".
int visible_desktop() {
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation(); // not to be closed
    return station != nullptr &&
           GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

void message_box(const char* text, const char* caption) {
    if (visible_desktop()) {
        MessageBoxA(nullptr, text, caption, MB_OK);
        return;
    }
    char line[4096];
    size_t length = 0;
    const char* const parts[] = {caption, ": ", text, "\n"};
    for (const char* part : parts)
        for (; part != nullptr && *part != '\0' && length + 1 < sizeof line; ++part)
            line[length++] = *part;
    line[length] = '\0';
    OutputDebugStringA(line);
}

int64_t now() {
    return static_cast<int64_t>(_time64(nullptr));
}

void pause(uint32_t milliseconds) {
    Sleep(milliseconds);
}

int local_time(int64_t seconds, LocalTime* out) {
    const __time64_t t = static_cast<__time64_t>(seconds);
    struct tm parts;
    if (out == nullptr) return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (_localtime64_s(&parts, &t) != 0)
        return win32::failed_as(Cause::kInvalidArgument, 0, nullptr, ERROR_INVALID_PARAMETER);
    *out = {parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, parts.tm_wday,
            parts.tm_hour,        parts.tm_min, parts.tm_sec};
    return 1;
}

} // namespace tandrel::platform::backend
