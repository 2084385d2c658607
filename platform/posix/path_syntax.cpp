// The path syntax and text of POSIX: no drives, '/' the only separator, and no lead bytes.
#include "platform/backend.h"

namespace tandrel::platform {

const char* backend_name() {
    return "posix";
}

char path_separator() {
    return '/';
}
bool is_path_separator(char c) {
    return c == '/';
}
bool paths_have_drives() {
    return false;
}

// UTF-8 has no lead bytes in the ANSI sense: neither '/' nor '.' occurs inside a character.
int backend::is_lead_byte(unsigned char) {
    return 0;
}

} // namespace tandrel::platform
