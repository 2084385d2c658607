// Identity, NetBIOS, the message box and the clock on Windows: the Win32 calls themselves.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include <time.h>

namespace tandrel::platform::backend {

int user_name(char* buffer, DWORD* size) {
    return GetUserNameA(buffer, size) != 0;
}

int computer_name(char* buffer, DWORD* size) {
    return GetComputerNameA(buffer, size) != 0;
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
