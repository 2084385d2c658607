// Brenta32: our stand-in of the maker's archive library. It keeps a table of the archives it
// holds open, by path. An archive is an existing file that begins with the ZIP local-header
// signature "PK\3\4"; anything else cannot be opened. A held archive may carry pending content,
// which Store(true, true) writes to disk. Every call is recorded, in order, for tests.
#ifndef BRENTA32_H
#define BRENTA32_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(BRENTA32_BUILDING)
#define BRENTA32_API __declspec(dllexport)
#else
#define BRENTA32_API __declspec(dllimport)
#endif
#else
#define BRENTA32_API __attribute__((visibility("default")))
#endif

// An archive held open. It belongs to the library: callers never free it.
class BRENTA32_API FTZipFile {
public:
    // Brings the archive's file on disk up to date; with both flags true, also closes its
    // pending changes.
    void Store(bool bFlush, bool bClose);

    // The stand-in's own: content that the next Store writes to the archive's file.
    void SetPendingContent(const void* pData, size_t nSize);

private:
    friend struct FTZipFileTable;
    FTZipFile() = default;
    char m_szPath[1024] = {};
    bool m_bPending = false;
    unsigned char* m_pPending = nullptr;
    size_t m_nPending = 0;
};

extern "C" {

BRENTA32_API FTZipFile* ftOpenZipFile(const char* pszPath);
// Closes every held archive; gives their number.
BRENTA32_API int ftHardClose();
// Drops what the table holds of one archive; gives 1 when it held it.
BRENTA32_API int ftClearFile(const char* pszPath);
// Whether the table holds the path: its object, or null.
BRENTA32_API void* ftGetObjectMap(const char* pszPath);

// The stand-in's own, for tests and tools: a path that the table holds without a file on disk,
// and the record of calls, one line each ("ftOpenZipFile <path>", "Store <path> 1 1",
// "ftHardClose", "ftClearFile <path>", "ftGetObjectMap <path>"). brCallRecord gives the length of
// the whole record and copies what fits, terminated.
BRENTA32_API void brAddKnownArchive(const char* pszPath);
BRENTA32_API size_t brCallRecord(char* pszOut, size_t nCapacity);
BRENTA32_API void brClearCallRecord();
}

#endif
