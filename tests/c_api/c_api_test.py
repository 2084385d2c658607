"""The C interface driven from Python through ctypes: lock, read the holder, copy, roll back.

Usage: python3 c_api_test.py LIBRARY
"""
import ctypes
import os
import sys
import tempfile

TR_OK, TR_E_FAILED, TR_E_BUFFER = 0, 1, 3
TR_ENTRY_USERNAME, TR_ENTRY_COPYFILE = 0, 2
TR_STATE_NONE, TR_STATE_LIVE = 0, 1
TR_ID_HOLDER_NAME = 0

lib = ctypes.CDLL(sys.argv[1])
lib.TRVersion.restype = ctypes.c_char_p
lib.TRFileOpen.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                           ctypes.POINTER(ctypes.c_void_p)]
for name in ("TRFileLock", "TRFileUnlock", "TRFileRollback", "TRFileClose"):
    getattr(lib, name).argtypes = [ctypes.c_void_p]
lib.TRFileCreateCopy.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.TRFileState.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
lib.TRFileLockEntry.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
lib.TRIdentity.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                           ctypes.POINTER(ctypes.c_int)]


def check(condition, what):
    if not condition:
        sys.exit("failed: " + what)


def entry(file, which):
    text = ctypes.create_string_buffer(512)
    check(lib.TRFileLockEntry(file, which, text, len(text)) == TR_OK, "entry %d" % which)
    return text.value


with tempfile.TemporaryDirectory() as folder:
    guarded = os.path.join(folder, "proj.dat").encode()
    backup = os.path.join(folder, "proj.bak").encode()
    with open(guarded, "wb") as f:
        f.write(b"original")
    file = ctypes.c_void_p()
    check(lib.TRFileOpen(guarded, 0, b"lck", ctypes.byref(file)) == TR_OK, "open")
    check(lib.TRFileLock(file) == TR_OK, "lock")
    state = ctypes.c_int(-1)
    check(lib.TRFileState(file, ctypes.byref(state)) == TR_OK and state.value == TR_STATE_LIVE,
          "the state is live")
    holder = ctypes.create_string_buffer(512)
    check(lib.TRIdentity(TR_ID_HOLDER_NAME, holder, len(holder), None) == TR_OK, "identity")
    check(entry(file, TR_ENTRY_USERNAME) == holder.value, "the lock names this user")
    check(lib.TRIdentity(TR_ID_HOLDER_NAME, holder, 1, None) == TR_E_BUFFER, "a short buffer")
    check(lib.TRFileCreateCopy(file, backup) == TR_OK, "copy")
    check(entry(file, TR_ENTRY_COPYFILE) == backup, "the copy is recorded")
    with open(guarded, "wb") as f:
        f.write(b"changed")
    check(lib.TRFileRollback(file) == TR_OK, "rollback")
    with open(guarded, "rb") as f:
        check(f.read() == b"original", "the rollback put the copy back")
    check(lib.TRFileUnlock(file) == TR_OK, "unlock")
    check(lib.TRFileState(file, ctypes.byref(state)) == TR_OK and state.value == TR_STATE_NONE,
          "no lock is left")
    check(lib.TRFileUnlock(file) == TR_E_FAILED, "a second unlock fails")
    lib.TRFileClose(file)
    check(lib.TRVersion().decode().count(".") == 2, "a version")
print("the C interface works from Python")
