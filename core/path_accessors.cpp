// The twelve path accessors of the guarded file, its lock file and its working copy, and the four
// workers behind them. Every result fits 512 bytes.
#include "core/path_parts.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

// With a null on either side pszOut is left untouched, here and in the other three workers. They
// are given no buffer size and count on kPathCapacity bytes at pszOut.
void CzuTandrel::GetFilePathGeneric(const char* pszPath, char* pszOut) const {
    if (pszPath == nullptr || pszOut == nullptr) return;
    tandrel::copy_text(pszOut, tandrel::kPathCapacity, pszPath);
}

// The result of the split needs no test: a failed split leaves all parts empty, and so the name
// comes out empty. With drive and folder passed as null, D:\data\proj.x gives "proj.x" on Windows.
void CzuTandrel::GetFileNameGeneric(const char* pszPath, char* pszOut) const {
    if (pszPath == nullptr || pszOut == nullptr) return;
    tandrel::PathParts parts;
    tandrel::split_path(pszPath, &parts);
    tandrel::make_path(pszOut, tandrel::kPathCapacity, nullptr, nullptr, parts.name, parts.ext);
}

// Only the last dot begins the extension: "proj.tar.gz" gives "proj.tar", and ".profile", which is
// all extension, gives an empty string.
void CzuTandrel::GetFileNameNoExtGeneric(const char* pszPath, char* pszOut) const {
    if (pszPath == nullptr || pszOut == nullptr) return;
    tandrel::PathParts parts;
    tandrel::split_path(pszPath, &parts);
    tandrel::copy_text(pszOut, tandrel::kPathCapacity, parts.name);
}

// The drive and folder, less one trailing separator of the kind the library writes: "D:\data"
// for D:\data\proj.x, "D:" for D:\proj.x, but "D:/data/" for D:/data/proj.x on Windows.
void CzuTandrel::GetFileDirGeneric(const char* pszPath, char* pszOut) const {
    if (pszPath == nullptr || pszOut == nullptr) return;
    tandrel::PathParts parts;
    tandrel::split_path(pszPath, &parts);
    // The copy has to come first: it starts the string afresh, and append_text needs a terminated
    // string to add to.
    tandrel::copy_text(pszOut, tandrel::kPathCapacity, parts.drive);
    tandrel::append_text(pszOut, tandrel::kPathCapacity, parts.folder);
    // Walking by characters finds where the last one starts, so a trail byte that happens to equal
    // the separator is not cut off. For an empty string last stays null.
    char* last = nullptr;
    for (char* c = pszOut; *c != '\0'; c = const_cast<char*>(tandrel::next_char(c)))
        last = c;
    if (last != nullptr && *last == tandrel::platform::path_separator()) *last = '\0';
}

// This is the path as the host gave it, not the spelling found in the folder.
void CzuTandrel::GetFilePath(char* pszOut) const {
    GetFilePathGeneric(m_szFilePath, pszOut);
}
// An empty result means that Reset kept no lock path, for instance because it would have named a
// guarded file.
void CzuTandrel::GetLockFilePath(char* pszOut) const {
    GetFilePathGeneric(m_szLockFilePath, pszOut);
}
// Reset empties the copy path, so a newly made object gives an empty string here.
void CzuTandrel::GetCopyFilePath(char* pszOut) const {
    GetFilePathGeneric(m_szCopyFilePath, pszOut);
}

void CzuTandrel::GetFileName(char* pszOut) const {
    GetFileNameGeneric(m_szFilePath, pszOut);
}
void CzuTandrel::GetLockFileName(char* pszOut) const {
    GetFileNameGeneric(m_szLockFilePath, pszOut);
}
void CzuTandrel::GetCopyFileName(char* pszOut) const {
    GetFileNameGeneric(m_szCopyFilePath, pszOut);
}

void CzuTandrel::GetFileNameNoExt(char* pszOut) const {
    GetFileNameNoExtGeneric(m_szFilePath, pszOut);
}
// The lock path is formed from the spelling found in the folder, so the letter case can differ
// from GetFileNameNoExt: for a host's "PROJ.DAT" that is proj.dat on Linux, "proj" here and "PROJ"
// there.
void CzuTandrel::GetLockFileNameNoExt(char* pszOut) const {
    GetFileNameNoExtGeneric(m_szLockFilePath, pszOut);
}
void CzuTandrel::GetCopyFileNameNoExt(char* pszOut) const {
    GetFileNameNoExtGeneric(m_szCopyFilePath, pszOut);
}

void CzuTandrel::GetFileDir(char* pszOut) const {
    GetFileDirGeneric(m_szFilePath, pszOut);
}
void CzuTandrel::GetLockFileDir(char* pszOut) const {
    GetFileDirGeneric(m_szLockFilePath, pszOut);
}
void CzuTandrel::GetCopyFileDir(char* pszOut) const {
    GetFileDirGeneric(m_szCopyFilePath, pszOut);
}
