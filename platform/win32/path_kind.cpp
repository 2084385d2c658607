// What lies at a lock path on Windows, for a report of it: told apart by the attributes of the
// name itself, a reparse point never followed.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <string.h>
#include <wchar.h>

namespace tandrel::platform::backend {
namespace {

constexpr size_t kLongestName = 255; // characters of one name, on every Windows file system

// Whether the last name of the wide path is longer than any file system allows.
bool name_too_long(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at)
        if (*at == L'\\' || *at == L'/' || *at == L':') name = at + 1;
    return wcslen(name) > kLongestName;
}

} // namespace

// Windows finds a name in any letter case itself: the path is what names what was found.
PathKind path_kind(const char* path, char* spelt, uint32_t capacity, int* system_error) {
    int ignored = 0;
    int& error = system_error != nullptr ? *system_error : ignored;
    error = 0;
    if (spelt != nullptr && capacity > 0) {
        const size_t length = path != nullptr ? strlen(path) : 0;
        spelt[0] = '\0';
        if (length < capacity) memcpy(spelt, path != nullptr ? path : "", length + 1);
    }
    if (path == nullptr || path[0] == '\0') return PathKind::kNone;
    const win32::WidePath wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD last = GetLastError();
        // Windows itself answers a name too long with one of these, or as if it were missing.
        if ((last == ERROR_FILENAME_EXCED_RANGE || last == ERROR_INVALID_NAME ||
             last == ERROR_FILE_NOT_FOUND || last == ERROR_PATH_NOT_FOUND) &&
            name_too_long(wide.c_str())) {
            error = static_cast<int>(last);
            return PathKind::kTooLong;
        }
        if (last == ERROR_FILE_NOT_FOUND || last == ERROR_PATH_NOT_FOUND ||
            last == ERROR_INVALID_NAME)
            return PathKind::kNone;
        error = static_cast<int>(last);
        return win32::failed(PathKind::kUnreadable, path, last);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::kLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
    return PathKind::kFile;
}

} // namespace tandrel::platform::backend
