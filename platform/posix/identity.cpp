// The user and computer names on POSIX: the effective user's name, and the host name as Windows
// derives a NetBIOS name from it (up to the first dot, upper case, at most 15 characters).
#include "platform/backend.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

namespace tandrel::platform::backend {
namespace {

// As the Windows calls do: a name that does not fit gives 0 and the size it needs.
int give_name(const char* name, size_t length, char* buffer, DWORD* size) {
    if (size == nullptr) return 0;
    if (buffer == nullptr || length + 1 > *size) {
        *size = static_cast<DWORD>(length + 1);
        return 0;
    }
    memcpy(buffer, name, length);
    buffer[length] = '\0';
    *size = static_cast<DWORD>(length + 1);
    return 1;
}

} // namespace

int user_name(char* buffer, DWORD* size) {
    char scratch[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr)
        return 0;
    return give_name(found->pw_name, strlen(found->pw_name), buffer, size);
}

int computer_name(char* buffer, DWORD* size) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return 0;
    size_t length = strcspn(host, ".");
    if (length > 15) length = 15;
    for (size_t i = 0; i < length; ++i)
        if (host[i] >= 'a' && host[i] <= 'z') host[i] = static_cast<char>(host[i] - 'a' + 'A');
    return give_name(host, length, buffer, size);
}

} // namespace tandrel::platform::backend
