// Files and folders on Windows, through the wide forms of the Win32 calls (wide_path.h).
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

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

using win32::failed;
using win32::failed_as;

int exists(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    return GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES
               ? 1
               : failed(0, path);
}

int read_file(HANDLE file, void* buffer, uint32_t size, uint32_t* read_count) {
    DWORD n = 0;
    if (read_count != nullptr) *read_count = 0;
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (!ReadFile(file, buffer, size, &n, nullptr)) return failed(0, nullptr);
    if (read_count != nullptr) *read_count = n;
    return 1;
}

// A read at an offset moves the position of a handle opened for synchronous use, so the position
// is put back: the holder's writes go to the end of its lock file.
int read_at(HANDLE file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read_count) {
    if (read_count != nullptr) *read_count = 0;
    LARGE_INTEGER none = {}, position;
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (!SetFilePointerEx(file, none, &position, FILE_CURRENT)) return failed(0, nullptr);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    // Past the end, an offset read fails with ERROR_HANDLE_EOF: that is a read of nothing.
    const BOOL ok = ReadFile(file, buffer, size, &n, &at) || GetLastError() == ERROR_HANDLE_EOF;
    const DWORD error = GetLastError();
    const BOOL back = SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (!ok) return failed(0, nullptr, error);
    if (!back) return failed(0, nullptr);
    if (read_count != nullptr) *read_count = n;
    return 1;
}

int write_file(HANDLE file, const void* data, uint32_t size, uint32_t* written) {
    DWORD n = 0;
    if (written != nullptr) *written = 0;
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (!WriteFile(file, data, size, &n, nullptr)) return failed(0, nullptr);
    if (written != nullptr) *written = n;
    return 1;
}

int truncate_file(HANDLE file, uint64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file)
               ? 1
               : failed(0, nullptr);
}

HANDLE duplicate_file(HANDLE file) {
    if (file == nullptr) return nullptr; // no handle, no copy: nothing failed
    HANDLE copy = win32::duplicate_handle(file);
    return copy != nullptr ? copy : failed<HANDLE>(nullptr, nullptr);
}

// Windows has no fork: every handle of the process is its own.
int own_handle(HANDLE file) {
    return file != nullptr;
}

void close_file(HANDLE file) {
    if (file != nullptr) CloseHandle(file);
}

int delete_file(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    return DeleteFileW(win32::WidePath(path).c_str()) ? 1 : failed(0, path);
}

// The last way to put a file back, for a target that a program holds open so that it cannot be
// replaced: its data is written over in place, and only once it has been extended to the
// source's size, so that a full disk leaves it as it was. It takes the source's modification
// time and is flushed. A missing target is made as a new copy is.
int copy_file(const char* source, const char* target) {
    if (source == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, 0, target);
    if (!exists(target)) return copy_new(source, target, nullptr) == Outcome::kDone;
    HANDLE in = win32::open_source(source);
    if (in == INVALID_HANDLE_VALUE) return 0; // open_source said why
    // Only a plain file is written over: a link in the target's place is opened itself, and
    // refused.
    HANDLE out = CreateFileW(win32::WidePath(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE || !win32::is_plain(out)) {
        const DWORD error = GetLastError();
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        CloseHandle(in);
        return out == INVALID_HANDLE_VALUE ? failed(0, target, error)
                                           : failed_as(Cause::kNotRegularFile, 0, target);
    }
    BY_HANDLE_FILE_INFORMATION from, to;
    LARGE_INTEGER size, old_size, start;
    start.QuadPart = 0;
    bool ok =
        GetFileInformationByHandle(in, &from) && GetFileInformationByHandle(out, &to) &&
        !(from.dwVolumeSerialNumber == to.dwVolumeSerialNumber &&
          from.nFileIndexHigh == to.nFileIndexHigh && from.nFileIndexLow == to.nFileIndexLow) &&
        GetFileSizeEx(in, &size) && GetFileSizeEx(out, &old_size);
    if (ok && size.QuadPart > old_size.QuadPart) {
        ok = SetFilePointerEx(out, size, nullptr, FILE_BEGIN) && SetEndOfFile(out);
        if (!ok && SetFilePointerEx(out, old_size, nullptr, FILE_BEGIN)) SetEndOfFile(out);
    }
    ok = ok && SetFilePointerEx(out, start, nullptr, FILE_BEGIN) && win32::pump(in, out) &&
         SetFilePointerEx(out, size, nullptr, FILE_BEGIN) && SetEndOfFile(out) &&
         SetFileTime(out, nullptr, nullptr, &from.ftLastWriteTime) && FlushFileBuffers(out);
    const DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(in);
    return ok ? 1 : failed(0, target, error);
}

DirResult create_dir(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, DirResult::kFailed, path);
    if (CreateDirectoryW(win32::WidePath(path).c_str(), nullptr)) return DirResult::kCreated;
    return failed(GetLastError() == ERROR_PATH_NOT_FOUND ? DirResult::kParentMissing
                                                         : DirResult::kFailed,
                  path);
}

// The length written, or 0: a long form that does not fit out is none to the library.
uint32_t long_path(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || capacity == 0)
        return failed_as(Cause::kInvalidArgument, 0u, path);
    wchar_t found[win32::kWideCapacity];
    const DWORD length =
        GetLongPathNameW(win32::WidePath(path).c_str(), found, win32::kWideCapacity);
    if (length == 0) return failed(0u, path);
    if (length >= win32::kWideCapacity) return failed_as(Cause::kNameTooLong, 0u, path);
    const uint32_t narrowed = win32::narrow_path(found, out, capacity);
    return narrowed != 0 ? narrowed : failed_as(Cause::kNameTooLong, 0u, path);
}

} // namespace tandrel::platform::backend
