// The user's own folders on Windows (the default copy folder below the user's local application
// data, and folders for the user alone), who may change what lies at a path, and full paths.
//
// Caveat: who may write a file or folder is decided by its access list, which a new folder
// inherits from its parent; ownership answers kOwn for whatever exists.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

#include <string.h>

namespace tandrel::platform::backend {
namespace {

using win32::failed;
using win32::failed_as;

// The user's local application data, into base of MAX_PATH bytes: the environment's LOCALAPPDATA,
// which every logon and every service account has, else what the registry records for the user.
// Not SHGetFolderPathA: SHELL32 is a heavy load for a service, and for a library that a host may
// load and unload many times.
bool local_app_data(char* base) {
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", base, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return true;
    DWORD size = MAX_PATH;
    // RegGetValueA expands the REG_EXPAND_SZ form that "User Shell Folders" keeps.
    if (RegGetValueA(HKEY_CURRENT_USER,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                     "Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, base,
                     &size) != ERROR_SUCCESS)
        return false;
    length = static_cast<DWORD>(strnlen(base, MAX_PATH));
    return length > 0 && length < MAX_PATH;
}

} // namespace

// The user's local application data, Halvex\Copies below it.
uint32_t user_copy_folder(char* out, uint32_t capacity) {
    char base[MAX_PATH];
    if (out == nullptr) return failed_as(Cause::kInvalidArgument, 0u, nullptr);
    if (!local_app_data(base)) return failed_as(Cause::kNotFound, 0u, "LOCALAPPDATA");
    CreateDirectoryA(base, nullptr); // a fresh profile may not have it yet
    const size_t length = strlen(base);
    constexpr const char* kVendor = "\\Halvex";
    constexpr const char* kCopies = "\\Halvex\\Copies";
    if (length + strlen(kCopies) + 1 > capacity) return failed_as(Cause::kNameTooLong, 0u, base);
    memcpy(out, base, length);
    memcpy(out + length, kVendor, strlen(kVendor) + 1);
    CreateDirectoryA(out, nullptr);
    memcpy(out + length, kCopies, strlen(kCopies) + 1);
    CreateDirectoryA(out, nullptr);
    const DWORD attributes = GetFileAttributesA(out);
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed(0u, out);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed_as(Cause::kNotFound, 0u, out, ERROR_DIRECTORY);
    return static_cast<uint32_t>(strlen(out));
}

int private_folder(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    const win32::WidePath wide(path);
    const DWORD made = CreateDirectoryW(wide.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed(0, path, made != ERROR_SUCCESS ? made : GetLastError());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return failed_as(Cause::kLink, 0, path);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed_as(Cause::kNotFound, 0, path, ERROR_DIRECTORY);
    return 1;
}

Ownership ownership(const char* path, int) {
    return path != nullptr &&
                   GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES
               ? Ownership::kOwn
               : Ownership::kNone;
}

uint32_t full_path(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || path[0] == '\0' || capacity == 0)
        return failed_as(Cause::kInvalidArgument, 0u, path);
    wchar_t full[win32::kWideCapacity];
    const DWORD length =
        GetFullPathNameW(win32::WidePath(path).c_str(), win32::kWideCapacity, full, nullptr);
    if (length == 0 || length >= win32::kWideCapacity) {
        out[0] = '\0';
        return length == 0 ? failed(0u, path) : failed_as(Cause::kNameTooLong, 0u, path);
    }
    const uint32_t narrowed = win32::narrow_path(full, out, capacity);
    return narrowed != 0 ? narrowed : failed_as(Cause::kNameTooLong, 0u, path);
}

} // namespace tandrel::platform::backend

namespace tandrel::platform::backend {

// GetFullPathName looks at nothing on the disk: it is the path's own syntax and the current
// folders (the process's, and the one that the environment keeps for each other drive).
uint32_t absolute_path(const char* path, char* out, uint32_t capacity) {
    return full_path(path, out, capacity);
}

} // namespace tandrel::platform::backend
