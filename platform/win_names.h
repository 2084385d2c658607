// The library's own code names the Win32 types unqualified, as the Windows build has them from
// <windows.h>. On POSIX they come from tandrel::win; this header is the library's own and never
// reaches a host.
#ifndef TANDREL_PLATFORM_WIN_NAMES_H
#define TANDREL_PLATFORM_WIN_NAMES_H

#include "tandrel/win_types.h"

#if !defined(_WIN32)
using tandrel::win::BOOL;
using tandrel::win::DWORD;
using tandrel::win::HANDLE;
using tandrel::win::LANA_ENUM;
using tandrel::win::UCHAR;
constexpr int MAX_LANA = tandrel::win::kMaxLana;
#endif

#endif
