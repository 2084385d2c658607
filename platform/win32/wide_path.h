// Paths of the ANSI code page as the wide calls of Win32 take them. The 8-bit calls stop at
// MAX_PATH characters, and the library keeps paths of up to 511: a path of 248 characters or more
// (CreateDirectory's own limit) is made absolute and given the \\?\ prefix, which only the wide
// calls accept. A shorter absolute path goes through as it is, converted with CP_ACP as the
// 8-bit calls convert it, so nothing changes for it.
#ifndef TANDREL_PLATFORM_WIN32_WIDE_PATH_H
#define TANDREL_PLATFORM_WIN32_WIDE_PATH_H

#include <stdint.h>

#include "platform/win32/windows_support.h"

namespace tandrel::platform::win32 {

// 511 characters of the code page make at most 511 wide ones; with the current folder in front
// (MAX_PATH at most) and the prefix, a made-absolute path fits.
constexpr DWORD kWideCapacity = 1040;

class WidePath {
public:
    explicit WidePath(const char* path);
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    // Never null: an empty path, which every call refuses, when path was null or did not fit.
    const wchar_t* c_str() const { return path_; }

private:
    wchar_t given_[kWideCapacity];
    wchar_t full_[kWideCapacity];
    const wchar_t* path_;
};

// A path that a wide call gave, in the code page, into out of capacity bytes, without the
// prefix that WidePath puts in front (its UNC form becomes two separators again). Its length; 0
// when a character has no form there or it does not fit, and out is then empty.
uint32_t narrow_path(const wchar_t* path, char* out, uint32_t capacity);

} // namespace tandrel::platform::win32

#endif
