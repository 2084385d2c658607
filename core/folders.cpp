// The parent of a path, and creating a folder together with its missing parents.
#include <string.h>

#include "core/failure_scope.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

namespace {

constexpr DWORD kBadArgument = 0xFFFFFFFF;

} // namespace

// Only the separator that the library writes counts ('\' on Windows, '/' on POSIX). A path over
// 511 characters is a bad argument.
DWORD CzuTandrel::GetParentDir(const char* pszPath, char* pszParent, DWORD dwSize) {
    if (pszPath == nullptr || pszPath[0] == '\0' || pszParent == nullptr || dwSize == 0)
        return kBadArgument;
    char path[tandrel::kPathCapacity];
    if (!tandrel::copy_text(path, sizeof path, pszPath)) return kBadArgument;
    const char separator = tandrel::platform::path_separator();
    TrimRight(path, separator);

    const char* last = nullptr;
    for (const char* c = path; *c != '\0'; c = tandrel::next_char(c))
        if (*c == separator) last = c;
    if (last == nullptr) return 0;

    size_t length = static_cast<size_t>(last - path);
    if (length > dwSize - 1) length = dwSize - 1;
    memcpy(pszParent, path, length);
    pszParent[length] = '\0';
    return static_cast<DWORD>(length);
}

// Walks up to the deepest folder that exists or can be made, then makes the missing ones on the
// way back down: the folders a\, a\b\ and a\b\c\ are created in that order. Each level is a
// parent of the one before it, so one buffer holds them all.
int CzuTandrel::CreateDir(const char* pszDir) {
    tandrel::FailureScope scope;
    if (pszDir == nullptr) return scope.failed(tandrel::platform::Cause::kInvalidArgument, pszDir);
    char path[tandrel::kPathCapacity];
    if (!tandrel::copy_text(path, sizeof path, pszDir))
        return scope.failed(tandrel::platform::Cause::kNameTooLong, nullptr);
    char level[tandrel::kPathCapacity];
    size_t pending[tandrel::kPathCapacity]; // lengths of the folders still to create, deepest first
    size_t count = 0;
    size_t length = strlen(path);
    for (;;) {
        memcpy(level, path, length);
        level[length] = '\0';
        if (os().exists(level)) break;
        const tandrel::platform::DirResult made = os().create_dir(level);
        if (made == tandrel::platform::DirResult::kCreated) break;
        if (made != tandrel::platform::DirResult::kParentMissing) return scope.failed(level);
        char parent[tandrel::kPathCapacity];
        const DWORD parent_length = GetParentDir(level, parent, sizeof parent);
        if (parent_length == 0 || parent_length == kBadArgument)
            return scope.failed(tandrel::platform::Cause::kNotFound, level);
        pending[count++] = length;
        length = parent_length;
    }
    while (count > 0) {
        length = pending[--count];
        memcpy(level, path, length);
        level[length] = '\0';
        if (os().create_dir(level) != tandrel::platform::DirResult::kCreated)
            return scope.failed(level);
    }
    return scope.succeeded(1);
}
