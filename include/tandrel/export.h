// The one export macro of the library, for the Windows DLL and the Linux shared library alike.
// A host that includes the headers imports from the DLL by default, with no define of its own.
//
//   TANDREL_BUILDING_SHARED  defined while the library itself is compiled: it exports
//   TANDREL_STATIC           defined by a program that links the library's objects statically
//   neither                  a host of the DLL or shared library: it imports
//
// TANDREL_USING_SHARED, which older hosts define, means the same as neither.
#ifndef TANDREL_EXPORT_H
#define TANDREL_EXPORT_H

#if defined(TANDREL_STATIC)
#define TANDREL_API
#elif defined(_WIN32)
#if defined(TANDREL_BUILDING_SHARED)
#define TANDREL_API __declspec(dllexport)
#else
#define TANDREL_API __declspec(dllimport)
#endif
#else
#define TANDREL_API __attribute__((visibility("default")))
#endif

// A member of an exported class that only the library itself calls: the steps by which an object
// builds its own state, which a later call would break. The shared library keeps it to itself;
// the DLL exports its classes whole.
#if defined(_WIN32) || defined(TANDREL_STATIC)
#define TANDREL_LOCAL
#else
#define TANDREL_LOCAL __attribute__((visibility("hidden")))
#endif

#endif
