// Files and folders on Windows, in the 8-bit forms of the Win32 calls.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include <io.h>

namespace tandrel::platform::win32 {

HANDLE duplicate_handle(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(),
                                              &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace tandrel::platform::win32

namespace tandrel::platform::backend {

int exists(const char* path) {
    return path != nullptr && _access(path, 0) == 0;
}

int read_file(HANDLE file, void* buffer, uint32_t size, uint32_t* read_count) {
    DWORD n = 0;
    const BOOL ok = file != nullptr && ReadFile(file, buffer, size, &n, nullptr);
    if (read_count != nullptr) *read_count = ok ? n : 0;
    return ok != 0;
}

int write_file(HANDLE file, const void* data, uint32_t size, uint32_t* written) {
    DWORD n = 0;
    const BOOL ok = file != nullptr && WriteFile(file, data, size, &n, nullptr);
    if (written != nullptr) *written = ok ? n : 0;
    return ok != 0;
}

int truncate_file(HANDLE file, uint64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    return file != nullptr && SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           SetEndOfFile(file);
}

HANDLE duplicate_file(HANDLE file) {
    return win32::duplicate_handle(file);
}

void close_file(HANDLE file) {
    if (file != nullptr) CloseHandle(file);
}

int delete_file(const char* path) {
    return path != nullptr && DeleteFileA(path);
}

// A target that this copy made and could not fill (a full disk) does not stay behind; one that
// existed, the source itself included, is left as CopyFileA left it.
int copy_file(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return 0;
    const bool existed = _access(target, 0) == 0;
    if (CopyFileA(source, target, FALSE)) return 1;
    if (!existed) DeleteFileA(target);
    return 0;
}

DirResult create_dir(const char* path) {
    if (path == nullptr) return DirResult::kFailed;
    if (CreateDirectoryA(path, nullptr)) return DirResult::kCreated;
    return GetLastError() == ERROR_PATH_NOT_FOUND ? DirResult::kParentMissing : DirResult::kFailed;
}

uint32_t long_path(const char* path, char* out, uint32_t capacity) {
    return path == nullptr ? 0 : GetLongPathNameA(path, out, capacity);
}

} // namespace tandrel::platform::backend
