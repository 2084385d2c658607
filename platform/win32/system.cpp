// Identity, NetBIOS, the message box and the clock on Windows: the Win32 calls themselves.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include <string.h>
#include <time.h>

namespace tandrel::platform::backend {

int user_name(char* buffer, DWORD* size) {
    return GetUserNameA(buffer, size) != 0;
}

// The name that GetComputerNameA gives is the one the computer started with (a new name takes
// effect at the next start), so it is asked once per process: under Wine the call reads the
// registry through the server, a sixth of a Lock.
int computer_name(char* buffer, DWORD* size) {
    struct Known {
        char name[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD length;
        bool valid;
    };
    static const Known known = [] {
        Known asked = {};
        asked.length = sizeof asked.name;
        asked.valid = GetComputerNameA(asked.name, &asked.length) != 0;
        return asked;
    }();
    if (!known.valid || size == nullptr) return GetComputerNameA(buffer, size) != 0;
    if (buffer == nullptr || *size < known.length + 1) {
        *size = known.length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    memcpy(buffer, known.name, known.length + 1);
    *size = known.length;
    return 1;
}

UCHAR netbios(NCB* ncb) {
    return Netbios(ncb);
}

void message_box(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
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
    if (out == nullptr || _localtime64_s(&parts, &t) != 0) return 0;
    *out = {parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, parts.tm_wday,
            parts.tm_hour,        parts.tm_min, parts.tm_sec};
    return 1;
}

} // namespace tandrel::platform::backend
