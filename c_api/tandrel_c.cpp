// The C interface over the C++ classes. A TRFile is a CzuTandrel; no exception leaves a call.
#include "tandrel/tandrel_c.h"

#include <string.h>

#include <new>

#include "tandrel/tandrel.h"
#include "tandrel/version.h"

// The CzuTandrel sits in the handle by value, so one allocation makes both and deleting the handle
// runs the object's destructor.
struct TRFile {
    CzuTandrel object;
};

namespace {

// Counts the terminating null, so path_fits accepts at most 511 characters.
constexpr size_t kPathCapacity = 512;
constexpr int kEntryCapacity = 1024; // more than a reader ever takes of a lock file

// Copies all of value or none of it: "abcde" needs a size of 6, and with 5 the caller gets an
// empty string and TR_E_BUFFER. A null or zero-sized buffer is refused before anything is written.
TRError put_text(const char* value, char* text, size_t size) {
    if (text == nullptr || size == 0) return TR_E_ARGUMENT;
    const size_t length = strlen(value);
    if (length >= size) {
        text[0] = '\0';
        return TR_E_BUFFER;
    }
    memcpy(text, value, length + 1);
    return TR_OK;
}

TRError result(int done) {
    return done ? TR_OK : TR_E_FAILED;
}

bool path_fits(const char* path) {
    return path != nullptr && strlen(path) < kPathCapacity;
}

// Runs call on the file, turning anything thrown into TR_E_INTERNAL.
template <typename File, typename Call>
TRError guarded(File* file, Call call) {
    // File is deduced as TRFile or const TRFile, so a query that takes a const handle gets a const
    // object. The null check here serves the wrappers, which pass their handle on unchecked.
    if (file == nullptr) return TR_E_ARGUMENT;
    try {
        return call(file->object);
    } catch (const std::bad_alloc&) {
        return TR_E_MEMORY;
    } catch (...) {
        return TR_E_INTERNAL;
    }
}

} // namespace

extern "C" {

const char* TRVersion(void) {
    return TANDREL_VERSION;
}

// The default covers TR_E_INTERNAL and any unknown number, so the result is never null. The texts
// are literals that the caller must not free.
const char* TRErrorText(TRError error) {
    switch (error) {
    case TR_OK:
        return "success";
    case TR_E_FAILED:
        return "the operation did not succeed";
    case TR_E_ARGUMENT:
        return "invalid argument";
    case TR_E_BUFFER:
        return "the buffer is too small";
    case TR_E_MEMORY:
        return "out of memory";
    default:
        return "internal error";
    }
}

// The caller's handle is nulled before the other arguments are checked, so a later error leaves a
// null that TRFileClose accepts.
TRError TRFileOpen(const char* path, int kind, const char* lock_ext, TRFile** file) {
    if (file == nullptr) return TR_E_ARGUMENT;
    *file = nullptr;
    if (!path_fits(path) || !path_fits(lock_ext)) return TR_E_ARGUMENT;
    try {
        *file = new (std::nothrow) TRFile{CzuTandrel(path, static_cast<enumFileType>(kind), lock_ext)};
    } catch (...) {
        return TR_E_INTERNAL;
    }
    // The nothrow new yields null when the handle can't be allocated; an exception from the
    // constructor has already returned above as TR_E_INTERNAL.
    return *file != nullptr ? TR_OK : TR_E_MEMORY;
}

void TRFileClose(TRFile* file) {
    delete file;
}

TRError TRFileLock(TRFile* file) {
    return guarded(file, [](CzuTandrel& f) { return result(f.Lock()); });
}

TRError TRFileUnlock(TRFile* file) {
    return guarded(file, [](CzuTandrel& f) { return result(f.Unlock()); });
}

TRError TRFileTakeOverLock(TRFile* file, int force) {
    return guarded(file, [force](CzuTandrel& f) { return result(f.TakeOverLock(force)); });
}

// A null pointer skips its question altogether. TR_OK says only that the questions were asked; the
// answers come from separate calls, so the lock may change between them.
TRError TRFileLockedBy(const TRFile* file, int* locked, int* mine, int* my_name) {
    return guarded(file, [=](const CzuTandrel& f) {
        if (locked != nullptr) *locked = f.IsLocked();
        if (mine != nullptr) *mine = f.IsLockedByMe();
        if (my_name != nullptr) *my_name = f.IsLockedByMyUsrName();
        return TR_OK;
    });
}

TRError TRFileState(const TRFile* file, int* state) {
    if (state == nullptr) return TR_E_ARGUMENT;
    return guarded(file, [state](const CzuTandrel& f) {
        *state = f.GetLockState();
        return TR_OK;
    });
}

TRError TRFileLockEntry(const TRFile* file, int entry, char* text, size_t size) {
    // The number is cast straight to enumLFEntryType below, so the C constants and that
    // enumeration must keep the same values.
    if (entry < TR_ENTRY_USERNAME || entry > TR_ENTRY_COPYFILE) return TR_E_ARGUMENT;
    return guarded(file, [=](const CzuTandrel& f) {
        char value[kEntryCapacity] = "";
        f.GetLockFileInfo(value, sizeof value, static_cast<enumLFEntryType>(entry));
        // Drops a single leading space from the copy file's entry: " a.dat" becomes "a.dat". Other
        // entries are passed on as read.
        const char* shown = entry == TR_ENTRY_COPYFILE && value[0] == ' ' ? value + 1 : value;
        return put_text(shown, text, size);
    });
}

TRError TRFilePath(const TRFile* file, int which, char* text, size_t size) {
    static void (CzuTandrel::*const kAccessors[])(char*) const = {
        &CzuTandrel::GetFilePath, &CzuTandrel::GetLockFilePath, &CzuTandrel::GetCopyFilePath};
    // Must come before the lookup, since which indexes kAccessors directly; the array's order has
    // to follow the TR_PATH constants.
    if (which < TR_PATH_FILE || which > TR_PATH_COPY) return TR_E_ARGUMENT;
    void (CzuTandrel::*const accessor)(char*) const = kAccessors[which];
    return guarded(file, [=](const CzuTandrel& f) {
        char path[kPathCapacity] = "";
        (f.*accessor)(path);
        return put_text(path, text, size);
    });
}

TRError TRFileCreateCopy(TRFile* file, const char* copy_path) {
    // Null is let through to CreateCopy here, whereas TRFileRollbackFrom refuses it.
    if (copy_path != nullptr && !path_fits(copy_path)) return TR_E_ARGUMENT;
    return guarded(file, [copy_path](CzuTandrel& f) { return result(f.CreateCopy(copy_path)); });
}

TRError TRFileCommit(TRFile* file) {
    return guarded(file, [](CzuTandrel& f) { return result(f.Commit()); });
}

TRError TRFileRollback(TRFile* file) {
    return guarded(file, [](CzuTandrel& f) { return result(f.Rollback()); });
}

TRError TRFileReplacedByCopy(TRFile* file) {
    return guarded(file, [](CzuTandrel& f) { return result(f.ReplacedByCopy()); });
}

TRError TRFileRollbackFrom(TRFile* file, const char* copy_path) {
    if (!path_fits(copy_path)) return TR_E_ARGUMENT;
    return guarded(file, [copy_path](CzuTandrel& f) { return result(TRRollbackFrom(&f, copy_path)); });
}

TRError TRFileInheritLock(TRFile* file, int inherit) {
    return guarded(file, [inherit](CzuTandrel& f) { return result(TRInheritLock(&f, inherit)); });
}

TRError TRIdentity(int which, char* text, size_t size, int* valid) {
    if (which < TR_ID_HOLDER_NAME || which > TR_ID_ADAPTER_ADDRESS) return TR_E_ARGUMENT;
    try {
        const CzuSysUtil me;
        // These pointers come from me, so put_text copies the chosen text before me is destroyed.
        // Both arrays are indexed by which and must stay in the order of the TR_ID constants.
        const char* values[] = {me.GetUsrName(), me.GetUsrID(), me.GetWndUsrName(),
                                me.GetComputerNameA(), me.GetAdapterAddress()};
        const int known[] = {me.IsUserNameValid() && me.IsComputerNameValid(),
                             me.IsUserNameValid() && me.IsAdapterAddressValid(),
                             me.IsUserNameValid(), me.IsComputerNameValid(),
                             me.IsAdapterAddressValid()};
        // Set before the copy, so the caller learns it even when put_text reports TR_E_BUFFER.
        if (valid != nullptr) *valid = known[which];
        return put_text(values[which], text, size);
    } catch (...) {
        return TR_E_INTERNAL;
    }
}

} // extern "C"
