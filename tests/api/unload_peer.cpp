// The peer of the unload cycles: a DLL of the test's own that imports the system DLLs that
// tandrel.dll imports and makes the system calls that its uses make, and nothing else. What a
// load and use of it keeps after its unload is what Wine keeps of those calls; what tandrel.dll
// keeps beyond that is ours.
#include <windows.h>

#include <nb30.h>

extern "C" {

// The identity of CzuSysUtil: the user's and the computer's names, and the adapters through
// NetBIOS (enumerate, then reset and ask each LANA's status).
__declspec(dllexport) int peer_identity() {
    char name[256];
    DWORD size = sizeof name;
    int ok = GetUserNameA(name, &size) != 0;
    size = sizeof name;
    ok &= GetComputerNameA(name, &size) != 0;
    LANA_ENUM lanas = {};
    NCB ncb = {};
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
    ncb.ncb_length = sizeof lanas;
    if (Netbios(&ncb) != NRC_GOODRET) return 0;
    for (UCHAR i = 0; i < lanas.length; ++i) {
        NCB reset = {};
        reset.ncb_command = NCBRESET;
        reset.ncb_lana_num = lanas.lana[i];
        if (Netbios(&reset) != NRC_GOODRET) break;
        UCHAR reply[sizeof(ADAPTER_STATUS) + 30 * sizeof(NAME_BUFFER)] = {};
        NCB status = {};
        status.ncb_command = NCBASTAT;
        status.ncb_lana_num = lanas.lana[i];
        CopyMemory(status.ncb_callname, "*               ", NCBNAMSZ);
        status.ncb_buffer = reply;
        status.ncb_length = sizeof reply;
        if (Netbios(&status) != NRC_GOODRET) break;
    }
    return ok;
}

// The user's local application data, as the copy folder and the journal find it (the environment,
// else the registry), and the station that a message box would be shown on.
__declspec(dllexport) int peer_folders() {
    char base[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    DWORD size = sizeof base;
    RegGetValueA(HKEY_CURRENT_USER,
                 "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                 "Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, base, &size);
    USEROBJECTFLAGS flags = {};
    GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr);
    return length > 0;
}

// A lock file as Lock and Unlock make it: created new, written, flushed, the mark taken at 2^40
// and given back, closed and deleted.
__declspec(dllexport) int peer_lock(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    int ok = WriteFile(file, "UserName:peer\n", 14, &written, nullptr) && FlushFileBuffers(file);
    OVERLAPPED at = {};
    at.OffsetHigh = 1 << 8; // 2^40
    ok &= LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    ok &= UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    return ok && DeleteFileA(path);
}

// A file copied under another name and renamed into place, then deleted, as a copy and its commit.
__declspec(dllexport) int peer_copy(const char* source, const char* partial, const char* target) {
    const int ok =
        CopyFileA(source, partial, TRUE) && MoveFileExA(partial, target, MOVEFILE_WRITE_THROUGH);
    return ok && DeleteFileA(target);
}

} // extern "C"
