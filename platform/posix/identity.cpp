// The user and computer names on POSIX: the effective user's name, and the host name as Windows
// derives a NetBIOS name from it (up to the first dot, upper case, at most 15 characters).
#include "platform/backend.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/failure.h"
#include "platform/posix/libc_calls.h"
#include "platform/process_lock.h"

namespace tandrel::platform::backend {
namespace {

// As the Windows calls do: a name that does not fit gives 0 and the size it needs.
int give_name(const char* name, size_t length, char* buffer, DWORD* size) {
    if (size == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (buffer == nullptr || length + 1 > *size) {
        *size = static_cast<DWORD>(length + 1);
        return posix::failed_as(Cause::kNameTooLong, 0, nullptr);
    }
    memcpy(buffer, name, length);
    buffer[length] = '\0';
    *size = static_cast<DWORD>(length + 1);
    return 1;
}

} // namespace

// The name is looked up once per thread and effective user, as Windows keeps a session's user
// name from its logon: every Lock asks for it, and the user database is a file to read and parse.
// Per thread, it needs no lock, so a fork cannot catch one taken; a forked child keeps the forking
// thread's name, which the check of the effective user below keeps right.
int user_name(char* buffer, DWORD* size) {
    struct Known {
        uid_t user = static_cast<uid_t>(-1);
        char name[256] = "";
        size_t length = 0;
    };
    static thread_local Known known;
    const uid_t user = geteuid();
    if (known.length == 0 || known.user != user) {
        char scratch[4096];
        struct passwd entry;
        struct passwd* found = nullptr;
        int error = 0;
        {
            const std::lock_guard<ProcessLock> inside(posix::g_libc_calls);
            error = getpwuid_r(user, &entry, scratch, sizeof scratch, &found);
            if (error != 0) found = nullptr;
        }
        if (found == nullptr)
            return error != 0 ? posix::failed(0, nullptr, error)
                              : posix::failed_as(Cause::kNotFound, 0, nullptr);
        const size_t length = strlen(found->pw_name);
        if (length == 0 || length >= sizeof known.name)
            return give_name(found->pw_name, length, buffer, size);
        memcpy(known.name, found->pw_name, length + 1);
        known.length = length;
        known.user = user;
    }
    return give_name(known.name, known.length, buffer, size);
}

namespace {

// The computer name, asked of the system once per process as Windows keeps it from the start of
// the session: every Lock asks for it. A forked child asks again, since it may be made another
// machine (a UTS namespace of its own) before it locks; the hook runs in the child under the
// lock, so no thread of the parent can be caught filling it in.
void forget_computer_name();

struct ComputerName {
    platform::ProcessLock lock{forget_computer_name};
    bool known = false;
    char name[16] = "";
    size_t length = 0;
};
ComputerName g_computer;

void forget_computer_name() {
    g_computer.known = false;
}

} // namespace

int computer_name(char* buffer, DWORD* size) {
    char name[16];
    size_t length = 0;
    {
        const std::lock_guard<ProcessLock> hold(g_computer.lock);
        if (g_computer.known) {
            length = g_computer.length;
            memcpy(name, g_computer.name, length + 1);
        }
    }
    if (length == 0) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) return posix::failed(0, nullptr);
        length = strcspn(host, ".");
        if (length > 15) length = 15;
        for (size_t i = 0; i < length; ++i)
            name[i] = host[i] >= 'a' && host[i] <= 'z' ? static_cast<char>(host[i] - 'a' + 'A')
                                                       : host[i];
        name[length] = '\0';
        // An empty name is no answer to keep: it is asked again.
        const std::lock_guard<ProcessLock> hold(g_computer.lock);
        if (length != 0) {
            memcpy(g_computer.name, name, length + 1);
            g_computer.length = length;
            g_computer.known = true;
        }
    }
    return give_name(name, length, buffer, size);
}

} // namespace tandrel::platform::backend
