// The Win32 type names that the public declarations use, in the namespace tandrel::win, so that
// they never clash with the global names of a host's other headers. On Windows they are the real
// ones of <windows.h>; the POSIX build declares the same names with the same sizes, so that a
// declaration reads alike on both targets.
#ifndef TANDREL_WIN_TYPES_H
#define TANDREL_WIN_TYPES_H

#if defined(_WIN32)

#include <windows.h>

#include <nb30.h> // needs the types of <windows.h>

namespace tandrel::win {
using ::BOOL;
using ::DWORD;
using ::HANDLE;
using ::LANA_ENUM;
using ::UCHAR;
} // namespace tandrel::win

#else

#include <stdint.h>

namespace tandrel::win {

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned char UCHAR;

constexpr int kMaxLana = 254;

// The NetBIOS list of LAN adapter numbers: a count, then up to 255 numbers (256 bytes in all).
struct LANA_ENUM {
    UCHAR length;
    UCHAR lana[kMaxLana + 1];
};

} // namespace tandrel::win

#endif

#endif
