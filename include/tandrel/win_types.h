// The Win32 type names that the public declarations use. On Windows they are the real ones; the
// POSIX build declares the same names with the same sizes, so that a declaration reads alike on
// both targets.
#ifndef TANDREL_WIN_TYPES_H
#define TANDREL_WIN_TYPES_H

#if defined(_WIN32)

#include <windows.h>

#include <nb30.h> // needs the types of <windows.h>

#else

#include <stdint.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned char UCHAR;

#define MAX_LANA 254

// The NetBIOS list of LAN adapter numbers: a count, then up to 255 numbers (256 bytes in all).
typedef struct _LANA_ENUM {
    UCHAR length;
    UCHAR lana[MAX_LANA + 1];
} LANA_ENUM;

#endif

#endif
