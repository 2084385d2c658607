// The one export macro of the library, for the Windows DLL and the Linux shared library alike.
//
//   TANDREL_BUILDING_SHARED  defined while the library itself is compiled
//   TANDREL_USING_SHARED     defined by a host that links the DLL or shared library
//   neither                  the library's objects are linked statically (our own tests)
#ifndef TANDREL_EXPORT_H
#define TANDREL_EXPORT_H

#if defined(_WIN32)
#if defined(TANDREL_BUILDING_SHARED)
#define TANDREL_API __declspec(dllexport)
#elif defined(TANDREL_USING_SHARED)
#define TANDREL_API __declspec(dllimport)
#else
#define TANDREL_API
#endif
#elif defined(TANDREL_BUILDING_SHARED) || defined(TANDREL_USING_SHARED)
#define TANDREL_API __attribute__((visibility("default")))
#else
#define TANDREL_API
#endif

#endif
