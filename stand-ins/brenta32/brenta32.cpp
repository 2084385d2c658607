// The archive stand-in: its table of held archives and its record of calls.
#include "brenta32.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../guard.h"

// Keeps the held archives and the call log behind one guard, and serves the exported functions
// from them. The exported functions and the two archive methods take the guard first and then use
// the table's helpers, which take no lock themselves, since the guard is not recursive. An archive
// enters through a successful open or brAddKnownArchive, and its address stays the same until
// ftClearFile or ftHardClose destroys it, after which pointers handed out earlier are dead.
struct FTZipFileTable {
    stand_ins::Guard guard;
    std::map<std::string, std::unique_ptr<FTZipFile>> held; // by path, letter case folded
    std::string record;

    // One table, made as the stand-in loads: not a local static, whose guard under mingw-w64 is
    // winpthread's and takes a TLS slot that an unload never gives back.
    static FTZipFileTable& get();

    // Folds ASCII letters alone, so "Dir/A.QRX" and "dir/a.qrx" share one entry, while other bytes
    // and the separators must match exactly.
    static std::string key_of(const char* path) {
        std::string key = path;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return key;
    }

    void note(const char* call, const char* path = nullptr, const char* tail = nullptr) {
        record += call;
        if (path != nullptr) record += std::string(" ") + path;
        if (tail != nullptr) record += tail;
        record += '\n';
    }

    // Gives the existing object when the key is already held, so a second spelling of a path
    // changes neither the object nor the path it was first stored under.
    FTZipFile* add(const char* path) {
        std::unique_ptr<FTZipFile>& slot = held[key_of(path)];
        if (slot) return slot.get();
        // A plain new, because the constructor is private: this struct is a friend of the class,
        // std::make_unique is not.
        slot.reset(new FTZipFile);
        snprintf(slot->m_szPath, sizeof slot->m_szPath, "%s", path);
        return slot.get();
    }

    // Frees the buffer but leaves the pointer as it was, so each caller must at once replace it or
    // destroy the archive.
    static void drop(FTZipFile* archive) { delete[] archive->m_pPending; }

    void clear() {
        // The buffers go first: FTZipFile has no destructor that frees them, and erasing the
        // entries loses the pointers.
        for (auto& entry : held)
            drop(entry.second.get());
        held.clear();
    }
};

namespace {

FTZipFileTable g_table;

} // namespace

FTZipFileTable& FTZipFileTable::get() {
    return g_table;
}

namespace {

bool is_archive_file(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char head[4] = {};
    // A file shorter than four bytes fails on the count, before its bytes are compared.
    const bool ok = fread(head, 1, 4, file) == 4 && memcmp(head, "PK\3\4", 4) == 0;
    fclose(file);
    return ok;
}

} // namespace

void FTZipFile::Store(bool bFlush, bool bClose) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    // Spells the flags as the log shows them: Store(true, false) adds " 1 0" after the path.
    const char flags[] = {' ', bFlush ? '1' : '0', ' ', bClose ? '1' : '0', '\0'};
    table.note("Store", m_szPath, flags);
    // Without bFlush nothing is written or dropped, even when bClose is true; the call is still
    // logged.
    if (!bFlush || !m_bPending) return;
    if (FILE* file = fopen(m_szPath, "wb")) {
        fwrite(m_pPending, 1, m_nPending, file);
        fclose(file);
    }
    // With bFlush alone the content stays pending, so the next flush writes it again.
    if (bClose) {
        FTZipFileTable::drop(this);
        m_pPending = nullptr;
        m_nPending = 0;
        m_bPending = false;
    }
}

void FTZipFile::SetPendingContent(const void* pData, size_t nSize) {
    std::lock_guard<stand_ins::Guard> hold(FTZipFileTable::get().guard);
    FTZipFileTable::drop(this);
    // At least one byte is allocated, so empty content also has a buffer; m_bPending, not the
    // size, tells that content waits.
    m_pPending = new unsigned char[nSize > 0 ? nSize : 1];
    memcpy(m_pPending, pData, nSize);
    m_nPending = nSize;
    m_bPending = true;
}

extern "C" FTZipFile* ftOpenZipFile(const char* pszPath) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    if (pszPath == nullptr) return nullptr;
    table.note("ftOpenZipFile", pszPath);
    // The table is asked before the disk, so a path from brAddKnownArchive opens although no file
    // is there.
    const auto found = table.held.find(FTZipFileTable::key_of(pszPath));
    if (found != table.held.end()) return found->second.get();
    return is_archive_file(pszPath) ? table.add(pszPath) : nullptr;
}

extern "C" int ftHardClose() {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    table.note("ftHardClose");
    // Counted before clear() empties the table.
    const int count = static_cast<int>(table.held.size());
    table.clear();
    return count;
}

extern "C" int ftClearFile(const char* pszPath) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    if (pszPath == nullptr) return 0;
    table.note("ftClearFile", pszPath);
    const auto found = table.held.find(FTZipFileTable::key_of(pszPath));
    if (found == table.held.end()) return 0;
    FTZipFileTable::drop(found->second.get());
    table.held.erase(found);
    return 1;
}

extern "C" void* ftGetObjectMap(const char* pszPath) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    if (pszPath == nullptr) return nullptr;
    table.note("ftGetObjectMap", pszPath);
    const auto found = table.held.find(FTZipFileTable::key_of(pszPath));
    return found == table.held.end() ? nullptr : found->second.get();
}

extern "C" void brAddKnownArchive(const char* pszPath) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    if (pszPath != nullptr) table.add(pszPath);
}

extern "C" size_t brCallRecord(char* pszOut, size_t nCapacity) {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    // With a capacity of 5 and the record "ftHardClose\n", the caller gets "ftHa" and the result
    // 12; a buffer for the whole needs one byte more than the result.
    if (pszOut != nullptr && nCapacity > 0) snprintf(pszOut, nCapacity, "%s", table.record.c_str());
    return table.record.size();
}

extern "C" void brClearCallRecord() {
    FTZipFileTable& table = FTZipFileTable::get();
    std::lock_guard<stand_ins::Guard> hold(table.guard);
    table.record.clear();
}
