// vizuvor: our stand-in of the maker's settings library. A per-user store of named values,
// grouped by product: the registry under the current user's key on Windows, a small text file in
// the user's configuration folder on POSIX. The environment variable VIZUVOR_STORE moves the
// store (a key below HKEY_CURRENT_USER on Windows, a file on POSIX), for tests and tools.
//
// Reads give nonzero when the value was read; the buffer then holds it, zero-terminated, within
// nCapacity bytes. A value that does not fit is not read.
#ifndef VIZUVOR_H
#define VIZUVOR_H

#if defined(_WIN32)
#if defined(VIZUVOR_BUILDING)
#define VIZUVOR_API __declspec(dllexport)
#else
#define VIZUVOR_API __declspec(dllimport)
#endif
#else
#define VIZUVOR_API __attribute__((visibility("default")))
#endif

#include <stdint.h>

typedef struct HKEY__* HKEY;
// As Windows defines HKEY_CURRENT_USER: the 32-bit value, sign-extended to the pointer's width.
#define VIZUVOR_HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001u)

extern "C" {

// A value of the store's root, such as "Current Product". Only the current user's root is kept;
// pszSubKey must be null.
VIZUVOR_API int ZuRegGetProductInfo(HKEY hRoot, const char* pszSubKey, const char* pszName,
                                    char* pszValue, int nCapacity);
// Selects the product whose values ZuRegGetUserInfo reads.
VIZUVOR_API int ZuRegInitializeProduct(const char* pszProduct, int nFlags);
// A value of the selected product. When ("InstallDir", "ClipboardDir") is not stored, the answer
// is a per-user copy folder that this call creates, so a fresh machine works with no set-up.
VIZUVOR_API int ZuRegGetUserInfo(const char* pszKey, const char* pszName, char* pszValue,
                                 int nCapacity);

// The stand-in's own writers and the product it has selected, for tests and tools.
VIZUVOR_API int ZuRegSetProductInfo(const char* pszName, const char* pszValue);
VIZUVOR_API int ZuRegSetUserInfo(const char* pszKey, const char* pszName, const char* pszValue);
VIZUVOR_API int ZuRegGetSelectedProduct(char* pszValue, int nCapacity);
}

#endif
