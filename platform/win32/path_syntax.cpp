// The path syntax and text of Windows: drive letters, '\' and '/' both separate and '\' is the
// one the library writes; the lead bytes are those of the ANSI code page.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform {

const char* backend_name() {
    return "win32";
}

char path_separator() {
    return '\\';
}
bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
bool paths_have_drives() {
    return true;
}

int backend::is_lead_byte(unsigned char c) {
    return IsDBCSLeadByteEx(CP_ACP, c) != 0;
}

} // namespace tandrel::platform
